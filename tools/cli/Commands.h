// tools/cli/Commands.h -- `pdbprep send`, `show` and `info`.
//
//   pdbprep send PATH... [-r] [--dry-run] [--json] [--title TEXT | --title-from-name]
//                [--title-charset NAME] [--flag N] [--plugin PATH] [--sync-dir DIR]
//   pdbprep show PATH... [-r] [--list] [--json] [--all] [--charset NAME]
//   pdbprep info [--plugin PATH] [--sync-dir DIR]
//
// `send` and `info` load the plug-in by path and call its exports by name,
// exactly as a sync host does; `show` reads the database with the library's
// own layout code and changes nothing. Each reads its own arguments (argv[1]
// is the command) and answers the program's exit status
// (tools/run/ExitStatus.h).
#ifndef MORVATCH_TOOLS_CLI_COMMANDS_H
#define MORVATCH_TOOLS_CLI_COMMANDS_H

int RunSend(int argc, char** argv);
int RunShow(int argc, char** argv);
int RunInfo(int argc, char** argv);

#endif  // MORVATCH_TOOLS_CLI_COMMANDS_H
