// tools/cli/ShowShelf.cpp -- `pdbprep show` of one file or of a shelf of them.
//
// Divisions:
//   1. Reading one file: its journals, then the database
//   2. The listing form
//   3. ShowTargets
#include "tools/cli/ShowShelf.h"

#include <cstdio>

#include "journal/JournalRecovery.h"
#include "pdb/TitledLayout.h"
#include "toolkit/JournalLook.h"
#include "toolkit/JournalWords.h"
#include "tools/cli/CallName.h"
#include "tools/cli/Recover.h"
#include "tools/inspect/DbInspect.h"
#include "tools/run/ExitStatus.h"
#include "tools/run/StatusWords.h"
#include "tools/text/Charset.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TerminalText.h"
#include "tools/text/TextFormat.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Reading one file
// ---------------------------------------------------------------------------

// What show learned of one file.
struct Shown {
    HStatus status = 0;  // the read's failure, or 0
    DatabaseView view;
    std::vector<JournalNote> journals;
    bool interrupted = false;                // a journal of an interrupted preparation lies there
    std::string kept;                        // the journals kept aside for it, in words
    std::vector<KeptJournalNote> keptNotes;  // and as notes, for the JSON report

    bool Damaged() const { return status == 0 && !view.faults.empty(); }
    bool Failed() const { return status != 0 || Damaged() || interrupted; }
};

Shown ReadTarget(const ShowTarget& target) {
    Shown shown;
    if (target.folderFailure != 0) {
        shown.status = target.folderFailure;
        return shown;
    }
    // A path too long for the library is read by the file's own name, with
    // its folder made the current one meanwhile.
    const CallName call(target.path);
    if (call.Status() != 0) {
        shown.status = call.Status();
        return shown;
    }
    JournalLook looks[kJournalPlaces];
    LookForJournals(call.Name().c_str(), looks);
    for (std::uint32_t place = 0; place < kJournalPlaces; ++place) {
        const JournalLook& look = looks[place];
        if (look.finding == JournalFinding::None) continue;
        shown.journals.push_back(JournalNote{JournalPlaceText(place), look.path, look.finding});
        shown.interrupted = shown.interrupted || IsInterruptedPreparation(look.finding);
    }
    shown.kept = KeptJournalsText(call.Name(), target.shownPath);
    shown.keptNotes = KeptJournalNotes(call.Name());
    shown.status = InspectDatabase(call.Name(), &shown.view);
    shown.view.path = target.shownPath;
    return shown;
}

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// What goes to standard error of a file that cannot be read, is damaged,
// or has an interrupted preparation.
void SayWhatIsWrong(const ShowTarget& target, const Shown& shown) {
    const std::string path = TerminalUtf8Text(target.shownPath);
    if (shown.status != 0) {
        std::fprintf(stderr, "pdbprep: cannot read %s: %s\n", path.c_str(),
                     DescribeStatus(shown.status).c_str());
        return;
    }
    // A book left half rewritten looks damaged; the journal says why.
    if (shown.interrupted)
        std::fprintf(stderr, "pdbprep: %s: a preparation of it was interrupted\n", path.c_str());
    if (shown.Damaged())
        std::fprintf(stderr, "pdbprep: %s is damaged: %s\n", path.c_str(),
                     TerminalUtf8Text(shown.view.faults.front()).c_str());
}

// The full report of one file, in words or as one JSON document.
void Report(const ShowTarget& target, const Shown& shown, const ShowSettings& settings) {
    ReportOptions options = settings.report;
    options.journals = shown.journals;
    options.keptJournals = shown.keptNotes;
    if (shown.status != 0) {
        // A program reading --json still gets a document, naming the failure.
        if (!settings.json) return;
        std::string report = JsonReadFailure(target.shownPath, shown.status, options);
        if (options.compactJson && (report.empty() || report.back() != '\n')) report += '\n';
        Print(report);
        return;
    }
    std::string report =
        settings.json ? JsonReport(shown.view, options) : TextReport(shown.view, options);
    if (options.compactJson && (report.empty() || report.back() != '\n')) report += '\n';
    // The journals kept aside, each with the command that applies or
    // removes it.
    if (!settings.json) report += shown.kept;
    Print(report);
}

// ---------------------------------------------------------------------------
// 2. The listing form
// ---------------------------------------------------------------------------

// A send would change nothing of a PalmDOC book: it has its size table and
// no bookmarks to add.
bool BookPrepared(const PalmDocView& doc) { return SendLeavesAsIs(doc); }

// "path: PalmDOC book, prepared, 23456 bytes of text, 12 bookmarks, "Name"".
std::string ListLine(const Shown& shown, const ShowSettings& settings) {
    const DatabaseView& view = shown.view;
    const DeviceCharset charset = settings.report.charset;
    std::string line = TerminalUtf8Text(view.path) + ": ";
    if (shown.status != 0) return line + "cannot be read: " + DescribeStatus(shown.status);
    switch (view.kind) {
        case DatabaseKind::PalmDoc: {
            const PalmDocView& doc = view.doc;
            line += "PalmDOC book";
            if (shown.interrupted)
                line += ", a preparation of it was interrupted";
            else if (shown.Damaged())
                line += ", damaged: " + TerminalUtf8Text(view.faults.front());
            else
                line += BookPrepared(doc) ? ", prepared" : ", not prepared";
            if (doc.textComplete)
                line += ", " + CountOf(doc.textSize, "byte", "bytes") + " of text";
            line += ", " + CountOf(doc.bookmarks.size(), "bookmark", "bookmarks");
            if (doc.outlook.sendAdds)
                line += " (a send adds " + std::to_string(doc.outlook.adds) + ")";
            line += ", " + QuotedDeviceText(view.name, charset);
            break;
        }
        case DatabaseKind::Titled: {
            const TitledView& t = view.titled;
            line += "titled document";
            if (shown.interrupted)
                line += ", a preparation of it was interrupted";
            else if (shown.Damaged())
                line += ", damaged: " + TerminalUtf8Text(view.faults.front());
            line += ", title " + QuotedDeviceText(t.titleRecord0, charset);
            if (t.flagPresent)
                line += (t.flagWord & kTitledFlagBit) ? ", flag set" : ", flag clear";
            break;
        }
        case DatabaseKind::Other:
            line +=
                "not a PalmDOC book or titled document, " + QuotedDeviceText(view.name, charset);
            break;
    }
    return line;
}

const char* KindName(const Shown& shown) {
    if (shown.status != 0) return nullptr;
    switch (shown.view.kind) {
        case DatabaseKind::PalmDoc:
            return "palmdoc";
        case DatabaseKind::Titled:
            return "titled";
        case DatabaseKind::Other:
            return "other";
    }
    return "other";
}

std::string ListJson(const Shown& shown, const ShowSettings& settings) {
    const DatabaseView& view = shown.view;
    const DeviceCharset charset = settings.report.charset;
    const bool read = shown.status == 0;
    const bool book = read && view.kind == DatabaseKind::PalmDoc;
    const bool titled = read && view.kind == DatabaseKind::Titled;
    JsonWriter json(true);
    json.BeginObject();
    json.Key("path");
    json.String(view.path);
    json.Key("error");
    if (read)
        json.Null();
    else
        json.String(DescribeStatus(shown.status));
    json.Key("name");
    if (read)
        json.String(DeviceTextToUtf8(charset, view.name));
    else
        json.Null();
    json.Key("kind");
    if (read)
        json.String(KindName(shown));
    else
        json.Null();
    json.Key("damaged");
    json.Bool(shown.Damaged());
    json.Key("interrupted");
    json.Bool(shown.interrupted);
    json.Key("prepared");
    json.BoolOrNull(book && view.doc.textComplete, BookPrepared(view.doc));
    json.Key("textSize");
    if (book && view.doc.textComplete)
        json.Number(view.doc.textSize);
    else
        json.Null();
    json.Key("bookmarks");
    if (book)
        json.Number(std::int64_t(view.doc.bookmarks.size()));
    else
        json.Null();
    json.Key("sendAdds");
    if (book)
        json.Number(view.doc.outlook.sendAdds ? view.doc.outlook.adds : 0);
    else
        json.Null();
    json.Key("title");
    if (titled)
        json.String(DeviceTextToUtf8(charset, view.titled.titleRecord0));
    else
        json.Null();
    json.Key("flag");
    json.BoolOrNull(titled && view.titled.flagPresent,
                    (view.titled.flagWord & kTitledFlagBit) != 0);
    json.EndObject();
    return json.Text();
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. ShowTargets
// ---------------------------------------------------------------------------

int ShowTargets(const std::vector<ShowTarget>& targets, const ShowSettings& settings) {
    ShowSettings each = settings;
    // Several documents go one per line, each a JSON Lines record.
    each.report.compactJson = settings.json && targets.size() > 1;
    bool anyFailed = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Shown shown = ReadTarget(targets[i]);
        if (settings.list) {
            // A compact JSON document ends its own line.
            Print(settings.json ? ListJson(shown, each) : ListLine(shown, each) + "\n");
        } else {
            // Reports in words stand apart by a blank line.
            if (i > 0 && !settings.json) Print("\n");
            Report(targets[i], shown, each);
        }
        SayWhatIsWrong(targets[i], shown);
        anyFailed = anyFailed || shown.Failed();
    }
    return anyFailed ? kExitFailure : kExitSuccess;
}
