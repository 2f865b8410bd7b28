// tools/book/TextCommand.h -- `pdbprep text`.
//
//   pdbprep text BOOK... [-o OUT] [--force] [--charset NAME] [--raw] [--bookmarks]
//
// Reads its own arguments (argv[1] is the command) and answers the
// program's exit status (tools/run/ExitStatus.h): 0 when every book was
// read whole, 1 when any could not be, 2 for bad usage, and the stopping
// request's when one stopped the run between books.
#ifndef MORVATCH_TOOLS_BOOK_TEXTCOMMAND_H
#define MORVATCH_TOOLS_BOOK_TEXTCOMMAND_H

extern const char kTextUsage[];

int RunText(int argc, char** argv);

#endif  // MORVATCH_TOOLS_BOOK_TEXTCOMMAND_H
