// tools/run/Arguments.h -- the one reader of a command's arguments.
//
// Each command lists what it takes -- its options, with a value or
// without, and its FILE arguments -- and the reader reads argv[2..] by that
// list, the same way for every command:
//
//   - an argument that does not start with '-', or is "-", is a FILE;
//     after "--" every argument is one;
//   - a long option's value follows it ("--title TEXT") or is joined to it
//     by '=' ("--title=TEXT"); an option without a value takes none;
//   - --help or -h asks for the command's help, whatever else is given;
//   - anything else is a usage error (tools/run/Usage.h), the first one
//     met, which ends the reading.
//
// Values and FILE arguments are kept both as argv holds them and as the
// user typed them (the system's UTF-8 form of the command line: on Windows
// argv holds the ANSI form, which has lost what the code page cannot hold).
#ifndef MORVATCH_TOOLS_RUN_ARGUMENTS_H
#define MORVATCH_TOOLS_RUN_ARGUMENTS_H

#include <string>
#include <vector>

class CommandArguments {
public:
    // The reader of the command whose usage text is `usage` (its synopsis
    // goes with every usage error).
    explicit CommandArguments(const char* usage) : usage(usage) {}

    // Which form of a value an option keeps.
    enum class Form { AsGiven, AsTyped };

    // An option without a value, by its names (`alias` may be null):
    // *given becomes true when it is there.
    void Flag(const char* name, const char* alias, bool* given);

    // An option with a value. *given (when not null) becomes true when it
    // is there; a repeated option keeps its last value.
    void Value(const char* name, const char* alias, std::string* value, bool* given = nullptr,
               Form form = Form::AsGiven);

    // The command takes FILE arguments; without any, the usage error is
    // the command's name and `missing` ("needs a PATH"). A command that
    // never says so takes none.
    void Files(const char* missing);

    // Reads argv[2..] (argv[1] is the command). False after a usage error.
    bool Read(int argc, char** argv);

    bool Help() const { return help; }
    // The FILE arguments as argv holds them, and as typed.
    const std::vector<std::string>& FilesGiven() const { return files; }
    const std::vector<std::string>& FilesTyped() const { return filesTyped; }
    // The typed forms came from the system (false: they are argv's).
    bool TypedKnown() const { return typedKnown; }

private:
    struct Option {
        const char* name;
        const char* alias;
        bool takesValue;
        Form form;
        bool* given;
        std::string* value;
    };

    const Option* Find(const std::string& arg) const;
    bool TakeOption(int argc, char** argv, const std::vector<std::string>& typed, int* i);
    bool CheckFiles(const std::string& command) const;

    const char* usage;
    std::vector<Option> options;
    const char* missingFiles = nullptr;
    bool takesFiles = false;
    bool help = false;
    bool typedKnown = false;
    std::vector<std::string> files;
    std::vector<std::string> filesTyped;
};

#endif  // MORVATCH_TOOLS_RUN_ARGUMENTS_H
