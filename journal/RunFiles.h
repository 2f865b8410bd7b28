// journal/RunFiles.h -- the files of a run that a processor fault may abandon.
//
// A fault abandons a preparation without running its clean-up: its journal
// and scratch files stay open, and on Windows an open file can be neither
// deleted nor, here, opened again without sharing. The journalled writer
// notes each such file as it opens it; only the handles are kept, never the
// objects, which the fault may have left in any state. The dispatcher's
// recovery after a fault closes what is left before it opens the book.
#ifndef MORVATCH_JOURNAL_RUNFILES_H
#define MORVATCH_JOURNAL_RUNFILES_H

class HFile;

// Notes `file` (open) as one of the run's files.
void NoteRunFile(const HFile& file);
// The run's files were closed by their owners: nothing is left to close.
void ForgetRunFiles();
// Closes every file noted and not forgotten since.
void CloseAbandonedRunFiles();

#endif  // MORVATCH_JOURNAL_RUNFILES_H
