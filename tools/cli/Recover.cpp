// tools/cli/Recover.cpp -- `pdbprep recover` and the words for a journal
// kept aside (see the header).
//
// Divisions:
//   1. What a kept journal holds, in words
//   2. The command
#include "tools/cli/Recover.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error/Status.h"
#include "journal/JournalRecovery.h"
#include "platform/program.h"
#include "toolkit/JournalLook.h"
#include "toolkit/JournalWords.h"
#include "toolkit/KeptJournals.h"
#include "tools/inspect/DbInspect.h"
#include "tools/inspect/DbReport.h"
#include "tools/run/Arguments.h"
#include "tools/run/ExitStatus.h"
#include "tools/run/Paths.h"
#include "tools/run/StatusWords.h"
#include "tools/run/Usage.h"
#include "tools/text/TerminalText.h"

namespace {

// Lists, applies or removes the journals kept aside for one book, and turns what the journal code
// finds into sentences for the terminal and short words for report notes. Both lists come from one
// walk over the kept journals, with a callback that appends each journal to its caller's context.
// The command checks its arguments in full before it looks at a journal, then does one of three
// things: list, apply or discard. Applying and discarding are left to the journal code; what
// stands here picks the rule and words the outcome.
const char kRecoverUsage[] =
    "usage: pdbprep recover FILE\n"
    "       pdbprep recover --apply N [--force] FILE\n"
    "       pdbprep recover --discard N FILE\n"
    "\n"
    "A journal that a send may not apply -- one your key did not seal (another\n"
    "user's, the other build's, one made before your key was lost, or one of the\n"
    "first layout on Windows), or one of another book than the file now there --\n"
    "is kept aside as <journal>.kept-N and never deleted. With the file alone,\n"
    "recover lists them, what each holds and what the file now is against it, and\n"
    "says what the next send does about a journal an interrupted send left.\n"
    "--apply N puts the original that journal N holds back into FILE (whoever made\n"
    "it: only do this for a journal you know to be of this book) and removes the\n"
    "journal; when FILE is not that original, its result or what its send left\n"
    "half done, it is refused, and --force applies it after saving FILE as it is\n"
    "beside it as FILE.saved-N. --discard N removes journal N.\n"
    "\n"
    "Exit status: 0 done, 1 when it could not be done or was refused, 2 for bad\n"
    "usage.\n";

// ---------------------------------------------------------------------------
// 1. What a kept journal holds, in words
// ---------------------------------------------------------------------------

const char* WhoseText(const KeptJournal& kept) {
    // Own and Foreign are settled by the key alone. An unsealed journal leaves the switch, because
    // its layout decides between the two sentences below it.
    switch (kept.owner) {
        case JournalOwner::Own:
            return "sealed with your key";
        case JournalOwner::Foreign:
            return "not sealed with your key: another user's, the other build's, or made "
                   "before your key was lost";
        case JournalOwner::Unsealed:
            break;
    }
    return kept.layout == 1 ? "of the first layout, which carries no seal"
                            : "made with no key, so nothing says whose it is";
}

// The checks run from the outside in: whether the journal could be read, then whether its form is
// whole, and only then the seal's fields. Keep that order, as the sizes and extents are used only
// for a journal found Sealed.
std::string HoldsText(const KeptJournal& kept) {
    if (!kept.readable) return "it cannot be read now";
    if (kept.form != JournalForm::Sealed) {
        return "it is incomplete or damaged: nothing in it can be put back";
    }
    // Room for either sentence with two numbers of ten digits; snprintf would cut a longer one
    // short and not write past the end.
    char text[200];
    if (kept.seal.coverage == JournalCoverage::WholeFile) {
        std::snprintf(text, sizeof text,
                      "the whole original, %u bytes, of a preparation whose result is %u bytes",
                      unsigned(kept.seal.originalSize), unsigned(kept.seal.resultSize));
    } else {
        // A titled update's journal holds separate extents, so the amount shown is their sum:
        // lengths of 78, 40 and 16 are reported as 134 bytes, beside the size of the whole
        // original.
        std::uint32_t bytes = 0;
        for (std::uint32_t i = 0; i < kept.seal.extentCount; ++i) {
            bytes += kept.seal.extents[i].length;
        }
        std::snprintf(text, sizeof text,
                      "the %u bytes a titled update changes in a file of %u bytes", unsigned(bytes),
                      unsigned(kept.seal.originalSize));
    }
    return text;
}

// What the file now at the book's path is against the journal, by the
// examination a send makes of a journal it finds.
std::string FileAgainstText(const KeptJournal& kept) {
    // Each sentence says what applying would do to the file as it is now, so the user can choose
    // before running anything. Only OtherBook mentions --force.
    switch (kept.fit) {
        case KeptFileFit::Original:
            return "the file now there is that original: applying changes nothing";
        case KeptFileFit::Result:
            return "the file now there is that preparation's result: applying puts the "
                   "original back";
        case KeptFileFit::RunsFile:
            return "the file now there is what that preparation left half done: applying puts "
                   "the original back";
        case KeptFileFit::OtherBook:
            return "the file now there (" + std::to_string(kept.fileSize) +
                   " bytes) is another book: applying would replace it, so --apply needs "
                   "--force, which saves it beside it first";
        case KeptFileFit::NoFile:
            return "there is no file at its path now";
        case KeptFileFit::Unknown:
            break;
    }
    // An unknown fit has two readings. With a journal that is whole, it is the file that could not
    // be read. With one that is not, HoldsText has already said that the journal is no use, so the
    // answer is empty and AddKept leaves the line out.
    return kept.readable && kept.form == JournalForm::Sealed ? "the file now there cannot be read"
                                                             : "";
}

// The short fixed word for a note's `file` field, next to the full sentence of FileAgainstText. A
// value without a case of its own comes out as "unknown".
const char* FitName(KeptFileFit fit) {
    switch (fit) {
        case KeptFileFit::Original:
            return "original";
        case KeptFileFit::Result:
            return "result";
        case KeptFileFit::RunsFile:
            return "left-by-its-send";
        case KeptFileFit::OtherBook:
            return "another-book";
        case KeptFileFit::NoFile:
            return "no-file";
        case KeptFileFit::Unknown:
            break;
    }
    return "unknown";
}

// Decides whether --apply is offered, by the same two tests HoldsText makes first: a journal that
// passes is one whose contents HoldsText can describe. The fit plays no part here; it only decides
// whether --force is needed.
bool Applicable(const KeptJournal& kept) {
    return kept.readable && kept.form == JournalForm::Sealed;
}

// What AddKept gets through its untyped context: the path to show in the suggested commands, and
// the text that grows by one entry for each journal.
struct Listing {
    std::string shownPath;
    std::string text;
};

// Every entry starts with a line break, which puts a blank line between entries. ListCommand
// counts on it when it drops the first character of the whole text.
void AddKept(void* context, const KeptJournal& kept) {
    Listing& listing = *static_cast<Listing*>(context);
    char number[16];
    std::snprintf(number, sizeof number, "%u", unsigned(kept.number));
    listing.text += "\nkept journal " + std::string(number) + ": " +
                    TerminalUtf8Text(PathInUtf8(kept.path)) + "\n";
    listing.text += "  " + std::string(WhoseText(kept)) + "\n";
    listing.text += "  it holds " + HoldsText(kept) + "\n";
    const std::string against = FileAgainstText(kept);
    if (!against.empty()) listing.text += "  " + against + "\n";
    const std::string file = TerminalUtf8Text(listing.shownPath);
    if (Applicable(kept)) {
        // The suggested command carries --force exactly when applying would not keep the file now
        // there, so that it can be typed as shown without being refused for want of it.
        const char* force = ApplyingKeepsTheFile(kept.fit) ? "" : " --force";
        listing.text += "  `pdbprep recover --apply " + std::string(number) + force + " " + file +
                        "` puts that original back;\n";
    }
    // Offered for a damaged or unreadable journal too: removing one does not depend on what it
    // holds.
    listing.text +=
        "  `pdbprep recover --discard " + std::string(number) + " " + file + "` removes it\n";
}

const char* OwnerName(JournalOwner owner) {
    switch (owner) {
        case JournalOwner::Own:
            return "own";
        case JournalOwner::Foreign:
            return "foreign";
        case JournalOwner::Unsealed:
            break;
    }
    return "unsealed";
}

// The counterpart of AddKept for reports. The context is cast unchecked, so this callback may only
// be passed together with a vector of KeptJournalNote.
void AddKeptNote(void* context, const KeptJournal& kept) {
    KeptJournalNote note;
    note.number = unsigned(kept.number);
    note.path = PathInUtf8(kept.path);
    note.owner = OwnerName(kept.owner);
    note.whose = WhoseText(kept);
    note.holds = HoldsText(kept);
    note.applicable = Applicable(kept);
    note.file = FitName(kept.fit);
    note.fileText = FileAgainstText(kept);
    static_cast<std::vector<KeptJournalNote>*>(context)->push_back(note);
}

// Wants plain decimal digits from the first character on. strtoull by itself would skip leading
// spaces and accept a sign, turning "-1" into a huge value. `number` is written only on success.
bool ReadNumber(const char* text, std::uint32_t* number) {
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // "3x" stops before the end of the text, "0" is no journal's number, and 4294967296 is one
    // more than 32 bits hold. A value too large even for strtoull shows only in errno, which is
    // why that is cleared before the call.
    if (end == text || *end != 0 || errno != 0 || value == 0 || value > 0xFFFFFFFFull) {
        return false;
    }
    *number = std::uint32_t(value);
    return true;
}

}  // namespace

// `path` finds the journals and `shownPath` only appears in the suggested commands. The result is
// "" when there are none, and ListCommand tests for that.
std::string KeptJournalsText(const std::string& path, const std::string& shownPath) {
    Listing listing{shownPath, std::string()};
    ListKeptJournals(path.c_str(), AddKept, &listing);
    return listing.text;
}

std::vector<KeptJournalNote> KeptJournalNotes(const std::string& path) {
    std::vector<KeptJournalNote> notes;
    ListKeptJournals(path.c_str(), AddKeptNote, &notes);
    return notes;
}

// ---------------------------------------------------------------------------
// 2. The command
// ---------------------------------------------------------------------------

namespace {

// The journals an interrupted send left at the book's journal places, and
// what the next send does about each: "" for none.
std::string FoundJournalsText(const std::string& file) {
    // One slot for each journal place, so the index names the place in the text as well.
    JournalLook looks[kJournalPlaces];
    LookForJournals(file.c_str(), looks);
    std::string text;
    for (std::uint32_t place = 0; place < kJournalPlaces; ++place) {
        const JournalLook& look = looks[place];
        // Places without a journal add nothing, so an empty result means that none was found at
        // any of them.
        if (look.finding == JournalFinding::None) continue;
        text += std::string("\njournal ") + JournalPlaceText(place) + ": " +
                TerminalUtf8Text(PathInUtf8(look.path)) + "\n";
        text += std::string("  ") + JournalFindingText(look.finding) + "\n";
        text += std::string("  the next send ") + JournalNextSendText(look.finding) + "\n";
    }
    return text;
}

int ListCommand(const std::string& file) {
    std::string text = FoundJournalsText(file);
    const std::string kept = KeptJournalsText(file, PathInUtf8(file));
    if (kept.empty()) {
        text += "\nno journal is kept aside for " + TerminalUtf8Text(file) + "\n";
    } else {
        text += kept;
    }
    // Skips the line break that opens the text. Both parts begin their entries with one, and the
    // "no journal" sentence does too, so the text has at least that character and size() - 1
    // cannot wrap below zero.
    std::fwrite(text.data() + 1, 1, text.size() - 1, stdout);
    return kExitSuccess;
}

// What the file is now, for a refusal: "a prepared PalmDOC book of 1634 bytes".
std::string FileNowText(const std::string& file, std::uint32_t size) {
    // A file that cannot be inspected is still described by its size, which the caller passes in
    // from the examination that led to the refusal.
    DatabaseView view;
    const std::string bytes = std::to_string(size) + " bytes";
    if (InspectDatabase(file, &view) != 0) return "a file of " + bytes;
    switch (view.kind) {
        case DatabaseKind::PalmDoc: {
            // "Prepared" here means that a send would leave the book as it is.
            const bool prepared = SendLeavesAsIs(view.doc);
            return std::string(prepared ? "a prepared" : "an unprepared") + " PalmDOC book of " +
                   bytes;
        }
        case DatabaseKind::Titled:
            return "a titled document of " + bytes;
        case DatabaseKind::Other:
            break;
    }
    return "a file of " + bytes + " that is not a book a send prepares";
}

// Without --force the rule is to keep a file the journal does not fit, and the answer may be
// FileRefused; with it, the file is saved first. Of the outcomes only Applied exits with success.
// Failed leaves the switch for the last message, the one that prints a status.
int ApplyCommand(const std::string& file, std::uint32_t number, bool force) {
    const std::string shown = TerminalUtf8Text(file);
    const KeptApplication applied = ApplyKeptJournal(
        file.c_str(), number, force ? ApplyRule::SaveTheFileFirst : ApplyRule::KeepTheFile);
    switch (applied.outcome) {
        case KeptOutcome::Applied:
            // An empty saved path means no copy to report. When there is one, it is named before
            // the success line, so the user learns where the replaced file went.
            if (applied.savedPath[0] != 0) {
                std::printf("%s as it was is saved as %s\n", shown.c_str(),
                            TerminalUtf8Text(PathInUtf8(applied.savedPath)).c_str());
            }
            std::printf("kept journal %u applied: %s is its original again\n", unsigned(number),
                        shown.c_str());
            return kExitSuccess;
        case KeptOutcome::NoSuch:
            std::fprintf(stderr,
                         "pdbprep recover: no journal numbered %u is kept aside for %s "
                         "(`pdbprep recover %s` lists them)\n",
                         unsigned(number), shown.c_str(), shown.c_str());
            return kExitFailure;
        case KeptOutcome::NotWhole:
            // Readability is tested before form, so a journal that could not be read is not called
            // damaged.
            std::fprintf(stderr,
                         "pdbprep recover: kept journal %u of %s %s: nothing in it can "
                         "be put back\n",
                         unsigned(number), shown.c_str(),
                         !applied.kept.readable ? "cannot be read"
                         : applied.kept.form == JournalForm::NotAJournal
                             ? "is not a journal"
                             : "is incomplete or damaged");
            return kExitFailure;
        // Names both sides of the choice, the file as it is now and the size of the original that
        // would replace it, and gives the command that goes ahead.
        case KeptOutcome::FileRefused:
            std::fprintf(stderr,
                         "pdbprep recover: %s is now %s, not what kept journal %u's send left: "
                         "applying it would replace it with the original of %u bytes. Nothing "
                         "was written; `pdbprep recover --apply %u --force %s` saves the file "
                         "beside it first, then applies it.\n",
                         shown.c_str(), FileNowText(file, applied.kept.fileSize).c_str(),
                         unsigned(number), unsigned(applied.kept.seal.originalSize),
                         unsigned(number), shown.c_str());
            return kExitFailure;
        case KeptOutcome::Failed:
            break;
    }
    std::fprintf(stderr, "pdbprep recover: applying journal %u of %s failed: %s\n",
                 unsigned(number), shown.c_str(), DescribeStatus(applied.status).c_str());
    return kExitFailure;
}

// Has no wording of its own for a number that is not kept: any failure is reported through its
// status.
int DiscardCommand(const std::string& file, std::uint32_t number) {
    const std::string shown = TerminalUtf8Text(file);
    const HStatus status = DiscardKeptJournal(file.c_str(), number);
    if (status != HERR_OK) {
        std::fprintf(stderr, "pdbprep recover: discarding journal %u of %s failed: %s\n",
                     unsigned(number), shown.c_str(), DescribeStatus(status).c_str());
        return kExitFailure;
    }
    std::printf("kept journal %u of %s removed\n", unsigned(number), shown.c_str());
    return kExitSuccess;
}

}  // namespace

// Wrong usage returns before any journal or book is looked at, with its own exit status, apart
// from a request that was understood but failed or was refused.
int RecoverCommand(int argc, char** argv) {
    std::string applyText;
    std::string discardText;
    bool apply = false;
    bool discard = false;
    bool force = false;
    CommandArguments reader(kRecoverUsage);
    reader.Files("needs a FILE");
    reader.Value("--apply", nullptr, &applyText, &apply);
    reader.Value("--discard", nullptr, &discardText, &discard);
    reader.Flag("--force", nullptr, &force);
    if (!reader.Read(argc, argv)) return kExitUsage;
    if (reader.Help()) {
        std::fputs(kRecoverUsage, stdout);
        return kExitSuccess;
    }
    if (reader.FilesGiven().size() != 1 || (apply && discard)) {
        UsageError(kRecoverUsage, "give a file, or --apply N [--force] or --discard N and a file");
        return kExitUsage;
    }
    // Catches --force with --discard as well as with the file alone, since neither sets `apply`.
    if (force && !apply) {
        UsageError(kRecoverUsage, "--force goes with --apply");
        return kExitUsage;
    }
    const std::string& file = reader.FilesGiven().front();
    if (!apply && !discard) return ListCommand(file);
    std::uint32_t number = 0;
    // Exactly one of the two options was given by this point, so the text not chosen is the unused
    // one. An empty N fails at the first character.
    if (!ReadNumber(apply ? applyText.c_str() : discardText.c_str(), &number)) {
        UsageError(kRecoverUsage,
                   "N is the number of a kept journal, as `pdbprep recover FILE` lists it");
        return kExitUsage;
    }
    return apply ? ApplyCommand(file, number, force) : DiscardCommand(file, number);
}
