// tools/book/BookCommands.h -- `pdbprep make` and `pdbprep text`.
//
//   pdbprep make TEXT... [-o OUT] [--name NAME] [--fast] [--force] [--json]
//                [--input-charset NAME] [--charset NAME] [--keep-line-ends]
//                [--mark PATTERN] [--marker TEXT]
//   pdbprep text BOOK... [-o OUT] [--force] [--charset NAME] [--raw] [--bookmarks]
//
// Both read their own arguments (argv[1] is the command) and answer the
// program's exit status: 0 when every file went well, 1 when any failed or
// was refused, 2 for bad usage, and as send's when Ctrl-C (130), a request
// to end (143) or a lost terminal (129) stopped them between files.
#ifndef MORVATCH_TOOLS_BOOK_BOOKCOMMANDS_H
#define MORVATCH_TOOLS_BOOK_BOOKCOMMANDS_H

extern const char kMakeUsage[];
extern const char kTextUsage[];

int RunMake(int argc, char** argv);
int RunText(int argc, char** argv);

#endif  // MORVATCH_TOOLS_BOOK_BOOKCOMMANDS_H
