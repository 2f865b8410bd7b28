// tools/cli/Recover.cpp -- `pdbprep recover` and the words for a journal
// kept aside (see the header).
//
// Divisions:
//   1. What a kept journal holds, in words
//   2. The command
#include "tools/cli/Recover.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error/Status.h"
#include "journal/JournalRecovery.h"
#include "platform/program.h"
#include "tools/inspect/DbReport.h"
#include "tools/run/Arguments.h"
#include "tools/run/ExitStatus.h"
#include "tools/run/Paths.h"
#include "tools/run/StatusWords.h"
#include "tools/run/Usage.h"
#include "tools/text/TerminalText.h"

namespace {

const char kRecoverUsage[] =
    "usage: pdbprep recover FILE\n"
    "       pdbprep recover --apply N FILE\n"
    "       pdbprep recover --discard N FILE\n"
    "\n"
    "A journal that a send may not apply -- one your key did not seal (another\n"
    "user's, the other build's, one made before your key was lost, or one of the\n"
    "first layout on Windows), or one of another book than the file now there --\n"
    "is kept aside as <journal>.kept-N and never deleted. With the file alone,\n"
    "recover lists them and what each holds. --apply N puts the original that\n"
    "journal N holds back into FILE (whoever made it: only do this for a journal\n"
    "you know to be of this book) and removes the journal; --discard N removes it.\n"
    "\n"
    "Exit status: 0 done, 1 when it could not be done, 2 for bad usage.\n";

// ---------------------------------------------------------------------------
// 1. What a kept journal holds, in words
// ---------------------------------------------------------------------------

const char* WhoseText(const KeptJournal& kept) {
    switch (kept.owner) {
        case JournalOwner::Own:
            return "sealed with your key: a preparation of another book than the file now "
                   "there";
        case JournalOwner::Foreign:
            return "not sealed with your key: another user's, the other build's, or made "
                   "before your key was lost";
        case JournalOwner::Unsealed:
            break;
    }
    return kept.layout == 1 ? "of the first layout, which carries no seal"
                            : "made with no key, so nothing says whose it is";
}

std::string HoldsText(const KeptJournal& kept) {
    if (!kept.readable) return "it cannot be read now";
    if (kept.form != JournalForm::Sealed) {
        return "it is incomplete or damaged: nothing in it can be put back";
    }
    char text[200];
    if (kept.seal.coverage == JournalCoverage::WholeFile) {
        std::snprintf(text, sizeof text,
                      "the whole original, %u bytes, of a preparation whose result is %u bytes",
                      unsigned(kept.seal.originalSize), unsigned(kept.seal.resultSize));
    } else {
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

struct Listing {
    std::string shownPath;
    std::string text;
};

void AddKept(void* context, const KeptJournal& kept) {
    Listing& listing = *static_cast<Listing*>(context);
    char number[16];
    std::snprintf(number, sizeof number, "%u", unsigned(kept.number));
    listing.text += "\nkept journal " + std::string(number) + ": " +
                    TerminalUtf8Text(PathInUtf8(kept.path)) + "\n";
    listing.text += "  " + std::string(WhoseText(kept)) + "\n";
    listing.text += "  it holds " + HoldsText(kept) + "\n";
    const std::string file = TerminalUtf8Text(listing.shownPath);
    if (kept.readable && kept.form == JournalForm::Sealed) {
        listing.text += "  `pdbprep recover --apply " + std::string(number) + " " + file +
                        "` puts that original back;\n";
    }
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

void AddKeptNote(void* context, const KeptJournal& kept) {
    KeptJournalNote note;
    note.number = unsigned(kept.number);
    note.path = PathInUtf8(kept.path);
    note.owner = OwnerName(kept.owner);
    note.whose = WhoseText(kept);
    note.holds = HoldsText(kept);
    note.applicable = kept.readable && kept.form == JournalForm::Sealed;
    static_cast<std::vector<KeptJournalNote>*>(context)->push_back(note);
}

bool ReadNumber(const char* text, std::uint32_t* number) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != 0 || value == 0 || value > 999) return false;
    *number = std::uint32_t(value);
    return true;
}

}  // namespace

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

int RecoverCommand(int argc, char** argv) {
    std::string applyText;
    std::string discardText;
    bool apply = false;
    bool discard = false;
    CommandArguments reader(kRecoverUsage);
    reader.Files("needs a FILE");
    reader.Value("--apply", nullptr, &applyText, &apply);
    reader.Value("--discard", nullptr, &discardText, &discard);
    if (!reader.Read(argc, argv)) return kExitUsage;
    if (reader.Help()) {
        std::fputs(kRecoverUsage, stdout);
        return kExitSuccess;
    }
    if (reader.FilesGiven().size() != 1 || (apply && discard)) {
        UsageError(kRecoverUsage, "give a file, or --apply N or --discard N and a file");
        return kExitUsage;
    }
    const std::string& file = reader.FilesGiven().front();
    if (!apply && !discard) {
        const std::string text = KeptJournalsText(file, PathInUtf8(file));
        if (text.empty()) {
            std::printf("no journal is kept aside for %s\n", TerminalUtf8Text(file).c_str());
        } else {
            std::fwrite(text.data() + 1, 1, text.size() - 1, stdout);
        }
        return kExitSuccess;
    }
    std::uint32_t number = 0;
    if (!ReadNumber(apply ? applyText.c_str() : discardText.c_str(), &number)) {
        UsageError(kRecoverUsage,
                   "N is the number of a kept journal, as `pdbprep recover FILE` lists it");
        return kExitUsage;
    }
    const HStatus status =
        apply ? ApplyKeptJournal(file.c_str(), number) : DiscardKeptJournal(file.c_str(), number);
    if (status != HERR_OK) {
        std::fprintf(stderr, "pdbprep recover: %s journal %u of %s failed: %s\n",
                     apply ? "applying" : "discarding", unsigned(number),
                     TerminalUtf8Text(file).c_str(), DescribeStatus(status).c_str());
        return kExitFailure;
    }
    std::printf(apply ? "kept journal %u applied: %s is its original again\n"
                      : "kept journal %u of %s removed\n",
                unsigned(number), TerminalUtf8Text(file).c_str());
    return kExitSuccess;
}
