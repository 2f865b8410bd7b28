// tools/cli/TitledSend.h -- what `pdbprep send` hands the plug-in for a
// titled document, and what it says the send did to the title and the flag.
//
// A send keeps what the user does not change: a titled document goes to the
// plug-in with its own title (record 0's, up to its terminator, at most 63
// bytes) and its own flag bit, so that a plain send changes only what the
// preparation adds; --title replaces only the title, --flag only the flag.
// What the line says is read off the file before and after the send.
#ifndef MORVATCH_TOOLS_CLI_TITLEDSEND_H
#define MORVATCH_TOOLS_CLI_TITLEDSEND_H

#include <cstdint>
#include <string>

#include "error/Status.h"
#include "tools/text/Charset.h"

// A titled document's title and flag, as the file holds them.
struct TitledFacts {
    bool read = false;         // the file could be read as a titled document
    std::string titleRecord0;  // record 0's title up to its terminator, at most 63 bytes
    bool blockTitlePresent = false;
    std::string titleBlock;  // the application-info block's title
    // Why the flag cannot be set, or "" when the block holds the flag word.
    std::string noFlagReason;
    bool flag = false;  // the flag bit, when there is a flag word
};

// Reads the facts of the titled document at `path`; `read` stays false when
// it cannot be read (the send then says only what the plug-in answered).
TitledFacts ReadTitledFacts(const std::string& path);

// What the user asked of titled documents.
struct TitledRequest {
    bool hasTitle = false;  // --title, or --title-from-name with `title` its name
    std::string title;      // in the handheld's character set
    bool hasFlag = false;
    std::uint16_t flag = 0;
};

// The title and the flag value the send descriptor carries.
std::string TitleToSend(const TitledRequest& request, const TitledFacts& before);
std::uint16_t FlagToSend(const TitledRequest& request, const TitledFacts& before);

enum class TitleOutcome { Kept, Set, Cleared };
enum class FlagOutcome { Kept, Set, Cleared, CannotBeSet };

// What became of the title and the flag, from the file before and after.
struct TitledOutcome {
    bool known = false;  // both reads succeeded
    TitleOutcome title = TitleOutcome::Kept;
    std::string newTitle;  // Set: the title now
    // The block's title differed from record 0's before the send, and is
    // the same now: the old one, for the line.
    bool blockMadeEqual = false;
    std::string oldBlockTitle;
    FlagOutcome flag = FlagOutcome::Kept;
    bool flagNow = false;      // Kept: whether it is set
    std::string noFlagReason;  // CannotBeSet: why
};

TitledOutcome CompareTitled(const TitledFacts& before, const TitledFacts& after);

// "title kept, flag set", "title set to "Harbour", the flag cannot be set:
// the block holds no flag word"; titles are decoded from `charset`.
std::string DescribeTitled(const TitledOutcome& outcome, DeviceCharset charset);

// The JSON words: "kept", "set", "cleared", "cannot-be-set".
const char* TitleOutcomeName(TitleOutcome outcome);
const char* FlagOutcomeName(FlagOutcome outcome);

#endif  // MORVATCH_TOOLS_CLI_TITLEDSEND_H
