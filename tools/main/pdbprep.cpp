// tools/main/pdbprep.cpp -- pdbprep's main: which command, and nothing else.
//
//   pdbprep send | show | info    tools/cli/Commands.h
//   pdbprep recover               tools/cli/Recover.h
//   pdbprep make | text           tools/book/MakeCommand.h, TextCommand.h
//   pdbprep --version | -V | version, pdbprep help [COMMAND]
//
// Each command reads its own arguments and answers the exit status
// (tools/run/ExitStatus.h); what every command shares lives in tools/run/.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/program.h"
#include "tools/book/MakeCommand.h"
#include "tools/book/TextCommand.h"
#include "tools/cli/Commands.h"
#include "tools/cli/Recover.h"
#include "tools/run/ExitStatus.h"

namespace {

#if !defined(MORVATCH_VERSION)
#define MORVATCH_VERSION "unknown"
#endif

const char kMainUsage[] =
    "usage: pdbprep COMMAND [ARGUMENTS]\n"
    "\n"
    "Prepares Palm database files for sending, as a sync host does, and shows\n"
    "what a database holds.\n"
    "\n"
    "commands:\n"
    "  send PATH... [-r] [--dry-run] [--json] [--title TEXT | --title-from-name]\n"
    "       [--title-charset NAME] [--flag N] [--plugin PATH] [--sync-dir DIR]\n"
    "               prepare files, and the databases in folders, in place through\n"
    "               the plug-in\n"
    "  show PATH... [-r] [--list] [--json] [--all] [--charset NAME]\n"
    "               show the header, record list, size table, marker, bookmarks\n"
    "  info [--plugin PATH] [--sync-dir DIR]\n"
    "               show the format the plug-in stands for\n"
    "  make TEXT... [-o OUT] [--name NAME] [--fast] [--mark PATTERN] ...\n"
    "               make a prepared PalmDOC book of each text file\n"
    "  text BOOK... [-o OUT] [--charset NAME] [--raw] [--bookmarks]\n"
    "               write the text of each book as the device shows it\n"
    "  recover FILE | recover --apply N [--force] FILE | recover --discard N FILE\n"
    "               list the journals kept aside for a file, apply one, or remove it\n"
    "\n"
    "`pdbprep COMMAND --help` (or `pdbprep help COMMAND`) tells more of each;\n"
    "`pdbprep --version` (-V, version) the version.\n";

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"send", RunSend}, {"show", RunShow}, {"info", RunInfo},
    {"make", RunMake}, {"text", RunText}, {"recover", RecoverCommand},
};

const Command* FindCommand(const char* name) {
    for (const Command& command : kCommands)
        if (std::strcmp(command.name, name) == 0) return &command;
    return nullptr;
}

// The command, with no exception let out: one that escapes is a fault of
// pdbprep's, said as such.
int Run(const Command& command, int argc, char** argv) {
    try {
        return command.run(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "pdbprep: internal error\n");
        return kExitFailure;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit reached mid-rewrite must fail the write, so that the
    // rewrite puts the file back, rather than end the program half-way.
    prog::IgnoreFileSizeSignal();
    // Nothing this program loads is ever looked for in the folder it was
    // started in, which may be a shelf of files from anywhere. (Loading the
    // plug-in asks again, and fails if the system refuses.)
    prog::KeepCurrentFolderOutOfModuleSearch();
    if (argc < 2) {
        std::fputs(kMainUsage, stderr);
        return kExitUsage;
    }
    // "pdbprep help send" is "pdbprep send --help".
    const std::string word = argv[1];
    const bool help = word == "help" && argc > 2;
    const std::string name = help ? argv[2] : word;
    if (!help && (word == "--help" || word == "-h" || word == "help")) {
        std::fputs(kMainUsage, stdout);
        return kExitSuccess;
    }
    if (name == "--version" || name == "-V" || name == "version") {
        std::printf("pdbprep %s\n", MORVATCH_VERSION);
        return kExitSuccess;
    }
    const Command* command = FindCommand(name.c_str());
    if (!command) {
        std::fprintf(stderr, "pdbprep: unknown command \"%s\"\n\n%s", name.c_str(), kMainUsage);
        return kExitUsage;
    }
    if (help) {
        char* helpArguments[] = {argv[0], argv[2], const_cast<char*>("--help"), nullptr};
        return Run(*command, 3, helpArguments);
    }
    return Run(*command, argc, argv);
}
