// tools/cli/Recover.h -- `pdbprep recover`: the journals kept aside for a
// file, and the user's word on each.
//
// A journal a send may not apply (not sealed by the user's key, or a
// journal of another book than the file now there) is kept aside, never
// deleted (journal/JournalRecovery.h). `pdbprep recover FILE` lists them
// with what each holds and what the file is against it
// (toolkit/KeptJournals.h), and what the next send does about a journal an
// interrupted run left; `--apply N` puts back the original that number N
// holds (refused over another book unless `--force`, which saves it first),
// `--discard N` removes it. `pdbprep show` names them too.
#ifndef MORVATCH_TOOLS_CLI_RECOVER_H
#define MORVATCH_TOOLS_CLI_RECOVER_H

#include <string>
#include <vector>

#include "tools/inspect/DbReport.h"

// The text `show` and `recover` give for the journals kept aside for the
// file at `path` (shown as `shownPath`): a paragraph for each, or "" for
// none.
std::string KeptJournalsText(const std::string& path, const std::string& shownPath);

// The same journals as notes, for show's JSON report.
std::vector<KeptJournalNote> KeptJournalNotes(const std::string& path);

// `pdbprep recover ...`: argv[1] is "recover". Answers the exit status: 0
// done, 1 failed, 2 bad usage.
int RecoverCommand(int argc, char** argv);

#endif  // MORVATCH_TOOLS_CLI_RECOVER_H
