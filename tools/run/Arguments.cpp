// tools/run/Arguments.cpp -- reading a command's arguments by its list.
#include "tools/run/Arguments.h"

#include "platform/program.h"
#include "tools/run/Usage.h"

namespace {

// Reads a command's arguments against a list the command builds first. Flag, Value and Files
// record what is accepted and where results go; Read then walks argv from index 2, keeps FILE
// arguments and hands options to TakeOption, which writes through the recorded pointers. Each
// argument is carried in two forms, argv's and the typed one, under the same index. The FILE count
// is checked last, once the whole line is read.
void KeepArgument(void* context, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

bool IsFileArgument(const std::string& arg) { return arg.empty() || arg[0] != '-' || arg == "-"; }

}  // namespace

void CommandArguments::Flag(const char* name, const char* alias, bool* given) {
    // Only the pointers are stored, so the names and *given must outlive Read. Nothing sets *given
    // to false here: the caller gives it its starting value.
    options.push_back(Option{name, alias, false, Form::AsGiven, given, nullptr});
}

void CommandArguments::Value(const char* name, const char* alias, std::string* value, bool* given,
                             Form form) {
    options.push_back(Option{name, alias, true, form, given, value});
}

void CommandArguments::Files(const char* missing) {
    takesFiles = true;
    missingFiles = missing;
}

const CommandArguments::Option* CommandArguments::Find(const std::string& arg) const {
    for (const Option& option : options)
        if (arg == option.name || (option.alias && arg == option.alias)) return &option;
    return nullptr;
}

// The option at argv[*i], and its value, which may be the next argument.
bool CommandArguments::TakeOption(int argc, char** argv, const std::vector<std::string>& typed,
                                  int* i) {
    std::string arg = argv[*i];
    const std::string& typedArg = typed[std::size_t(*i)];
    std::string inlineValue;
    std::string inlineTyped;
    bool hasInline = false;
    if (arg.compare(0, 2, "--") == 0) {
        const std::string::size_type eq = arg.find('=');
        if (eq != std::string::npos) {
            // The two forms can differ in byte length, so the typed one is searched for its own
            // '='. The first '=' splits: "--title=a=b" gives "--title" and "a=b".
            const std::string::size_type typedEq = typedArg.find('=');
            inlineValue = arg.substr(eq + 1);
            inlineTyped = typedEq == std::string::npos ? inlineValue : typedArg.substr(typedEq + 1);
            arg.resize(eq);
            hasInline = true;
        }
    }
    if (arg == "--help" || arg == "-h") {
        // Reading goes on after this, so a later unknown option is still an error.
        help = true;
        return true;
    }
    const Option* option = Find(arg);
    if (!option) {
        UsageError(usage, "unknown option " + typedArg + " for " + argv[1]);
        return false;
    }
    if (!option->takesValue) {
        if (hasInline) {
            UsageError(usage, arg + " takes no value");
            return false;
        }
        *option->given = true;
        return true;
    }
    const bool asTyped = option->form == Form::AsTyped;
    if (hasInline) {
        *option->value = asTyped ? inlineTyped : inlineValue;
    } else {
        if (*i + 1 >= argc) {
            UsageError(usage, arg + " needs a value");
            return false;
        }
        // Moves Read's own index, so its loop skips the value. The next argument is taken whatever
        // it looks like: "--title --help" sets the title to "--help".
        ++*i;
        *option->value = asTyped ? typed[std::size_t(*i)] : std::string(argv[*i]);
    }
    if (option->given) *option->given = true;
    return true;
}

bool CommandArguments::CheckFiles(const std::string& command) const {
    if (!takesFiles && !files.empty()) {
        UsageError(usage, command + " takes no FILE");
        return false;
    }
    if (takesFiles && files.empty()) {
        UsageError(usage, command + " " + missingFiles);
        return false;
    }
    return true;
}

bool CommandArguments::Read(int argc, char** argv) {
    std::vector<std::string> typed;
    // A count other than argc would pair the wrong arguments by index, so argv's form then stands
    // in for all of them.
    typedKnown = prog::GetArgumentsUtf8(KeepArgument, &typed) && typed.size() == std::size_t(argc);
    if (!typedKnown) typed.assign(argv, argv + argc);
    bool onlyFiles = false;
    for (int i = 2; i < argc; ++i) {
        if (onlyFiles || IsFileArgument(argv[i])) {
            files.push_back(argv[i]);
            filesTyped.push_back(typed[std::size_t(i)]);
        } else if (std::string(argv[i]) == "--") {
            // Only the first "--" gets here; a second one is a FILE.
            onlyFiles = true;
        } else if (!TakeOption(argc, argv, typed, &i)) {
            return false;
        }
    }
    return help || CheckFiles(argv[1]);
}
