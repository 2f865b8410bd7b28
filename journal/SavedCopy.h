// journal/SavedCopy.h -- the file as it is, saved beside it before a
// journal's original is put back over it.
//
// Putting back an original over a file that is neither that original nor
// the run's result replaces bytes the user may want: a book copied over a
// killed one, or what another program wrote. Whatever does so -- a send
// applying a kept journal to a file its run could have left, `pdbprep
// recover --apply --force` -- first saves the file whole under a name of its
// own beside it: the file's name + kSavedCopyMark + a number ("book.pdb.saved-1"),
// never a name a host sends as a database (it never ends ".pdb" or ".prc"),
// never over an existing file or through a link, made its user's alone, and
// flushed with its folder before the first byte of the file is written.
#ifndef MORVATCH_JOURNAL_SAVEDCOPY_H
#define MORVATCH_JOURNAL_SAVEDCOPY_H

#include "error/Status.h"
#include "file/HFile.h"

constexpr char kSavedCopyMark[] = ".saved-";

// Saves the whole of `file` (open for reading; its position is left
// anywhere) beside it, under the first free saved name; `savedPath`
// (kPathSize bytes) receives that name. 0, or the failure's status (nothing
// raised), with no partial copy left behind.
HStatus SaveFileAsItIs(HFile& file, char* savedPath);

#endif  // MORVATCH_JOURNAL_SAVEDCOPY_H
