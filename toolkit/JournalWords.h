// toolkit/JournalWords.h -- what `pdbprep show` says of a journal it found.
//
// The finding itself comes from the one examination recovery acts on
// (file/JournalRecovery.h); these are only its words.
#ifndef MORVATCH_TOOLS_INSPECT_JOURNALWORDS_H
#define MORVATCH_TOOLS_INSPECT_JOURNALWORDS_H

#include "journal/JournalRecovery.h"

// "an interrupted preparation; the file is neither the original nor the
// prepared one" and the like: what was found, in a few words.
const char* JournalFindingText(JournalFinding finding);
// The finding as one word for programs: "none", "not-a-journal", "not-own",
// "unreadable", "cut-off", "other-file", "original", "result", "in-between".
const char* JournalFindingName(JournalFinding finding);
// Where a journal place is, in words ("beside the file"), by
// JournalPlace's order.
const char* JournalPlaceText(std::uint32_t place);
// What the next send does about it ("puts the original back, then
// prepares it"), or null for None.
const char* JournalNextSendText(JournalFinding finding);

#endif  // MORVATCH_TOOLS_INSPECT_JOURNALWORDS_H
