// tools/cli/TitledSend.cpp -- the title and flag a titled document is sent
// with, and what the send did to them.
#include "tools/cli/TitledSend.h"

#include "pdb/TitledLayout.h"
#include "tools/inspect/DbInspect.h"
#include "tools/text/TerminalText.h"

namespace {

// Record 0's title as the descriptor can carry it: at most 63 bytes.
std::string FitTitle(const std::string& title) { return title.substr(0, kMaxTitleLength); }

}  // namespace

// A file of another kind, or one whose record 0 could not be read, also returns the defaults:
// `read` false, empty titles, flag clear.
TitledFacts ReadTitledFacts(const std::string& path) {
    TitledFacts facts;
    DatabaseView view;
    if (InspectDatabase(path, &view) != 0 || view.kind != DatabaseKind::Titled) return facts;
    const TitledView& t = view.titled;
    if (!t.record0Read) return facts;
    facts.read = true;
    // Both sides of a comparison are cut alike: a 70-byte title is held as its first 63 bytes, so
    // a change past them does not count in CompareTitled.
    facts.titleRecord0 = FitTitle(t.titleRecord0);
    facts.blockTitlePresent = t.appInfoTitlePresent;
    facts.titleBlock = t.titleAppInfo;
    // The first thing found absent gives the reason. An empty reason is what tells CompareTitled
    // that the flag word is there.
    if (!t.appInfoPresent)
        facts.noFlagReason = "the database has no application-info block";
    else if (!t.flagPresent)
        facts.noFlagReason = "the block holds no flag word";
    facts.flag = t.flagPresent && (t.flagWord & kTitledFlagBit) != 0;
    return facts;
}

// `hasTitle` decides, not the text, so an empty requested title empties the document's. `read` is
// not looked at here: unread facts give an empty title.
std::string TitleToSend(const TitledRequest& request, const TitledFacts& before) {
    return request.hasTitle ? request.title : before.titleRecord0;
}

// A requested value passes through unchanged, 256 as 256; a kept flag becomes 1 or 0, never the
// stored word.
std::uint16_t FlagToSend(const TitledRequest& request, const TitledFacts& before) {
    if (request.hasFlag) return request.flag;
    return before.flag ? 1 : 0;
}

TitledOutcome CompareTitled(const TitledFacts& before, const TitledFacts& after) {
    TitledOutcome outcome;
    outcome.known = before.read && after.read;
    // The defaults left here would read as "title kept, flag kept (clear)", so test `known` before
    // describing the outcome.
    if (!outcome.known) return outcome;
    // Equality comes first, so a title that was empty and still is counts as kept, not cleared.
    if (after.titleRecord0 == before.titleRecord0)
        outcome.title = TitleOutcome::Kept;
    else if (after.titleRecord0.empty())
        outcome.title = TitleOutcome::Cleared;
    else
        outcome.title = TitleOutcome::Set;
    outcome.newTitle = after.titleRecord0;
    // A block that held no title before the send is not reported, even if it holds one now.
    if (before.blockTitlePresent && before.titleBlock != before.titleRecord0 &&
        after.blockTitlePresent && after.titleBlock == after.titleRecord0) {
        outcome.blockMadeEqual = true;
        outcome.oldBlockTitle = before.titleBlock;
    }
    // Only the file after the send decides this. If the flag word is new, the flag counts as clear
    // before: set now gives Set, clear now gives Kept.
    if (!after.noFlagReason.empty()) {
        outcome.flag = FlagOutcome::CannotBeSet;
        outcome.noFlagReason = after.noFlagReason;
    } else if (after.flag == before.flag) {
        outcome.flag = FlagOutcome::Kept;
        outcome.flagNow = after.flag;
    } else {
        outcome.flag = after.flag ? FlagOutcome::Set : FlagOutcome::Cleared;
    }
    return outcome;
}

std::string DescribeTitled(const TitledOutcome& outcome, DeviceCharset charset) {
    auto quote = [charset](const std::string& title) { return QuotedDeviceText(title, charset); };
    std::string text;
    switch (outcome.title) {
        case TitleOutcome::Kept:
            text = "title kept";
            break;
        case TitleOutcome::Set:
            text = "title set to " + quote(outcome.newTitle);
            break;
        case TitleOutcome::Cleared:
            text = "title emptied";
            break;
    }
    // With a kept title this reads: title kept (the block's title was "Old", now the same as
    // record 0's), flag set.
    if (outcome.blockMadeEqual)
        text += " (the block's title was " + quote(outcome.oldBlockTitle) +
                ", now the same as record 0's)";
    switch (outcome.flag) {
        case FlagOutcome::Kept:
            text += outcome.flagNow ? ", flag kept (set)" : ", flag kept (clear)";
            break;
        case FlagOutcome::Set:
            text += ", flag set";
            break;
        case FlagOutcome::Cleared:
            text += ", flag cleared";
            break;
        case FlagOutcome::CannotBeSet:
            text += ", the flag cannot be set: " + outcome.noFlagReason;
            break;
    }
    return text;
}

const char* TitleOutcomeName(TitleOutcome outcome) {
    switch (outcome) {
        case TitleOutcome::Kept:
            return "kept";
        case TitleOutcome::Set:
            return "set";
        case TitleOutcome::Cleared:
            return "cleared";
    }
    // Reached only by a value outside the enumerators.
    return "kept";
}

const char* FlagOutcomeName(FlagOutcome outcome) {
    switch (outcome) {
        case FlagOutcome::Kept:
            return "kept";
        case FlagOutcome::Set:
            return "set";
        case FlagOutcome::Cleared:
            return "cleared";
        case FlagOutcome::CannotBeSet:
            return "cannot-be-set";
    }
    return "kept";
}
