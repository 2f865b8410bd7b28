// tools/book/MakeCommand.h -- `pdbprep make`.
//
//   pdbprep make TEXT... [-o OUT] [--name NAME] [--fast] [--force] [--json]
//                [--input-charset NAME] [--charset NAME] [--keep-line-ends]
//                [--mark PATTERN] [--marker TEXT]
//
// Reads its own arguments (argv[1] is the command) and answers the
// program's exit status (tools/run/ExitStatus.h): 0 when every book was
// made, 1 when any failed or was refused, 2 for bad usage, and the stopping
// request's when one stopped the run between files.
#ifndef MORVATCH_TOOLS_BOOK_MAKECOMMAND_H
#define MORVATCH_TOOLS_BOOK_MAKECOMMAND_H

extern const char kMakeUsage[];

int RunMake(int argc, char** argv);

#endif  // MORVATCH_TOOLS_BOOK_MAKECOMMAND_H
