// tools/cli/SendBatch.cpp -- the send loop: each file of a shelf to the plug-in, in turn.
//
// Divisions:
//   1. Before the send: the path's words, warnings, a found journal
//   2. The plug-in's call, and what a failure has to do with the file's name
//   3. What the send did, read off the file
//   4. SendFile and SendShelf
//
// What a send did is read off the file, not guessed from the status
// (tools/cli/FileSummary.h); a refused file's fault is named as `show`
// names it; the words are tools/cli/SendReport.h's.
#include "tools/cli/SendBatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file/HFile.h"
#include "journal/JournalPlaces.h"
#include "journal/JournalRecovery.h"
#include "pdb/PdbLayout.h"
#include "platform/os.h"
#include "platform/program.h"
#include "plugin/SendPrepInfo.h"
#include "toolkit/JournalLook.h"
#include "toolkit/KeptJournals.h"
#include "toolkit/PalmDocWords.h"
#include "tools/cli/CallName.h"
#include "tools/cli/FileSummary.h"
#include "tools/cli/SendReport.h"
#include "tools/inspect/DbInspect.h"
#include "tools/inspect/DbReport.h"
#include "tools/run/Paths.h"
#include "tools/run/Progress.h"
#include "tools/run/StatusWords.h"
#include "tools/run/Stops.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Before the send: the path's words, warnings, a found journal
// ---------------------------------------------------------------------------

std::string JoinedOptions(const SendSettings& settings) {
    std::string options;
    auto add = [&options](const char* option) {
        options += options.empty() ? "" : ", ";
        options += option;
    };
    if (settings.hasTitle) add("--title");
    if (settings.titleFromName) add("--title-from-name");
    if (settings.hasFlag) add("--flag");
    return options;
}

// A journal goes beside the file when its folder takes a new file, else
// into the user's private folder. A send that failed for the very reason
// that folder cannot be had says which folder and why; the status alone
// ("path not found") names neither.
void WarnWhenNoJournalPlace(const SendSettings& settings, std::uint32_t type, FileReport* report) {
    if (settings.dryRun || report->status == 0) return;
    if (type != kTypeTEXt && type != kTypeRCH1) return;
    char folder[kPathSize];
    const HStatus aside = JournalFolderAside(folder);
    if (aside == HERR_OK || aside != report->status) return;
    const std::string named = folder[0] != 0
                                  ? "the private folder " + PathInUtf8(folder)
                                  : std::string("a private folder (no home folder is known)");
    // The seam's one reason for "not supported" here (platform/os.h).
    const bool volatileFolder = aside == HERR_FROM_OS(os::kErrorNotSupported);
    Warn(report,
         report->shownPath +
             ": its journal could be made neither beside it, where its folder takes "
             "no new file, nor in " +
             named +
             (volatileFolder ? ", which is on a tmpfs or RAM disk that a power cut empties" : "") +
             ": " + DescribeStatus(report->status));
}

// No journal of the file lies in any place this user's sends look in, nor
// kept aside there.
bool NoJournalOfItFound(const std::string& path) {
    JournalLook looks[kJournalPlaces];
    LookForJournals(path.c_str(), looks);
    for (const JournalLook& look : looks) {
        if (look.finding != JournalFinding::None) return false;
    }
    return ListKeptJournals(
               path.c_str(), [](void*, const KeptJournal&) {}, nullptr) == 0;
}

// A book refused as damaged may be one a send left half written under
// another state folder (another XDG_STATE_HOME or HOME, another profile, the
// other build's), whose journal this send cannot see: said where nothing of
// a journal was found here.
void WarnOfJournalsElsewhere(const SendSettings& settings, FileReport* report) {
    if (settings.dryRun || report->result != SendResult::Damaged) return;
    if (!NoJournalOfItFound(report->path)) return;
    char folder[kPathSize];
    const bool named = JournalFolderAside(folder) == HERR_OK && folder[0] != 0;
    Warn(report, report->shownPath + ": no journal of it was found beside it" +
                     (named ? " or in the private folder " + PathInUtf8(folder) : "") +
                     "; if a send of it was stopped under another state folder (another "
                     "XDG_STATE_HOME or HOME, another user profile, or by the other build), its "
                     "journal lies there, and a send with that setting puts its original back");
}

// What the send is about to do that the user may not expect, said before
// it is done.
void WarnBeforeSending(const SendSettings& settings, std::uint32_t type, FileReport* report) {
    if (type != kTypeRCH1 && settings.single && settings.Descriptor()) {
        const std::string options = JoinedOptions(settings);
        const bool several = options.find(',') != std::string::npos;
        Warn(report, report->shownPath + " is not a titled document: " + options +
                         (several ? " change" : " changes") + " only titled documents");
    }
}

// The number of a journal kept aside for the file at `path` now that was
// not kept before the send (`before`), or 0. The plug-in keeps its own
// journal aside at once when another program changed the file while it
// rewrote it; nothing else the send does keeps one and then answers that
// the file is held.
std::uint32_t KeptBySend(const std::string& path, const KeptNumbers& before) {
    KeptNumbers after;
    ListKeptNumbersOfBook(path.c_str(), &after, true);
    for (std::uint32_t n = kMaxKeptNumber; n >= 1; --n) {
        if (after.held[n] && !before.held[n]) return n;
    }
    return 0;
}

// Another program wrote to the file during the send: the plug-in stopped,
// wrote nothing over that program's bytes and kept the original in the
// journal numbered `kept`. The file is neither the book as it was nor its
// preparation, so the user must hear how to have the original back.
void WarnOfAnotherWriter(std::uint32_t kept, FileReport* report) {
    const std::string number = std::to_string(kept);
    Warn(report, report->shownPath +
                     ": another program changed the file while the send rewrote it; the send "
                     "stopped and kept its journal, which holds the book as it was, aside as "
                     "number " +
                     number + ". `pdbprep recover " + report->shownPath +
                     "` tells what the file now is; `pdbprep recover --apply " + number +
                     " --force " + report->shownPath +
                     "` puts the book back, after saving the file now there beside it");
}

// A preparation of this file was cut off half-way, and the journal it left
// will have the plug-in put the original back before it prepares it.
bool InterruptedPreparationFound(const std::string& path, bool* keepsAside = nullptr) {
    JournalLook looks[kJournalPlaces];
    LookForJournals(path.c_str(), looks);
    bool found = false;
    for (const JournalLook& look : looks) {
        if (PutsTheOriginalBack(look.finding)) found = true;
        if (keepsAside != nullptr && KeepsItAside(look.finding)) *keepsAside = true;
    }
    return found;
}

// ---------------------------------------------------------------------------
// 2. The plug-in's call, and what a failure has to do with the file's name
// ---------------------------------------------------------------------------

HStatus CallWithDescriptor(const std::string& path, const std::string& title, std::uint16_t flag,
                           const PreparationCalls& calls) {
    SendPrepInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = kSendPrepInfoSize;
    std::memcpy(info.title, title.data(), std::min(title.size(), kTitleSize - 1));
    info.flag = flag;
    return calls.prepareEx(path.c_str(), &info);
}

// What the user asked of a titled document's title and flag.
TitledRequest RequestOf(const SendSettings& settings, const std::string& name) {
    TitledRequest request;
    request.hasTitle = settings.hasTitle || settings.titleFromName;
    request.title = settings.titleFromName ? name : settings.title;
    request.hasFlag = settings.hasFlag;
    request.flag = settings.flag;
    return request;
}

// A titled document always goes with a descriptor that carries its own
// title and flag where the user changes neither, so that a send keeps them;
// any other file with one only when the user gave a title or a flag, and
// otherwise through PrepFileForSending, as a host without one calls it.
HStatus CallPlugin(const std::string& path, const SendSettings& settings, const std::string& name,
                   const TitledFacts* titled, const PreparationCalls& calls) {
    const TitledRequest request = RequestOf(settings, name);
    if (titled != nullptr)
        return CallWithDescriptor(path, TitleToSend(request, *titled), FlagToSend(request, *titled),
                                  calls);
    if (!settings.Descriptor()) return calls.prepare(path.c_str(), 0, "");
    return CallWithDescriptor(path, request.title, request.flag, calls);
}

// A folder listing hands out a name the ANSI code page cannot hold, and
// that has no short 8.3 alias, with '?' for what it lost; the system then
// calls it an invalid name. Where a file name may hold '?' (POSIX) the
// system never answers so.
std::string NameNote(HStatus status, const std::string& path) {
    if (status != HERR_FROM_OS(os::kErrorInvalidName) || path.find('?') == std::string::npos)
        return "";
    return ": the name cannot be written in the system's code page, and its volume keeps no "
           "short 8.3 name for it";
}

// ---------------------------------------------------------------------------
// 3. What the send did, read off the file
// ---------------------------------------------------------------------------

// The first fault of a database the plug-in refused as damaged, as `show`
// names it.
std::string FirstFault(const std::string& path) {
    DatabaseView view;
    if (InspectDatabase(path, &view) != 0 || view.faults.empty()) return std::string();
    return view.faults.front();
}

// The type the send went by: the file's before it, or after it when it could
// not be read before.
std::uint32_t TypeSent(const FileSummary& before, const FileSummary& after) {
    return before.Read() ? before.Type() : after.Type();
}

bool IsPalmDoc(const FileSummary& before, const FileSummary& after) {
    return TypeSent(before, after) == kTypeTEXt;
}

// The file's directory entry: its size and when it was last written, which
// the system hands out even while another program holds the file without
// sharing.
struct EntryFacts {
    bool found = false;
    os::DirEntry entry{};
};

EntryFacts EntryOf(const std::string& path) {
    EntryFacts facts;
    facts.found = os::FindEntry(path.c_str(), &facts.entry);
    return facts;
}

// Whether the directory entries before and after a send show the file as
// it was: a PalmDOC preparation that finishes changes the file's size (or
// its byte 3 in place, where the table it adds is empty) and so its time of
// last writing.
bool EntriesTheSame(const EntryFacts& before, const EntryFacts& after) {
    const os::DirEntry& a = before.entry;
    const os::DirEntry& b = after.entry;
    return a.sizeHigh == b.sizeHigh && a.sizeLow == b.sizeLow &&
           a.lastWriteTime.low == b.lastWriteTime.low &&
           a.lastWriteTime.high == b.lastWriteTime.high;
}

// Sorts out what the send did from the file before and after it, and
// whether a journal that puts the original back was there before it or
// stayed after it. Where the file could be read on one side only (another
// program held it at the look before the send and let go before the
// plug-in opened it), its directory entries on both sides tell instead,
// when both could be had.
void Classify(const FileSummary& before, const FileSummary& after, bool journalBefore,
              bool journalAfter, const std::string& target, const EntryFacts& entryBefore,
              FileReport* report) {
    report->unchangedKnown = (before.Read() && after.Read()) || (!before.Read() && !after.Read());
    report->unchanged =
        report->unchangedKnown && SendLeftUnchanged(before, after, journalBefore, journalAfter);
    if (!report->unchangedKnown && !before.Read() && entryBefore.found) {
        const EntryFacts entryAfter = EntryOf(target);
        if (entryAfter.found) {
            report->unchangedKnown = true;
            report->unchanged =
                !journalBefore && !journalAfter && EntriesTheSame(entryBefore, entryAfter);
        }
    }
    if (report->status != 0) {
        bool damaged = report->status == HERR_BAD_DATABASE;
        report->result = damaged ? SendResult::Damaged : SendResult::Failed;
        if (damaged)
            report->fault = FirstFault(target);
        else
            report->failureNote = NameNote(report->status, report->path);
        return;
    }
    if (IsPalmDoc(before, after)) {
        // What the book holds after the send, prepared by it or before.
        report->tableEntries = after.counts.tableEntries;
        report->bookmarks = after.counts.bookmarks;
        if (report->unchanged) {
            report->result = SendResult::AlreadyPrepared;
            return;
        }
        if (!report->unchangedKnown) {
            report->result = SendResult::Untold;
            return;
        }
        report->result = SendResult::Prepared;
        // The plug-in said it succeeded; a book that does not read back
        // sound is worth knowing about.
        Damage damage = after.Read() ? after.counts.damage : Damage::None;
        if (damage != Damage::None)
            Warn(report, report->shownPath + " reads back damaged: " + DamageText(damage));
    } else if (TypeSent(before, after) == kTypeRCH1) {
        report->result = SendResult::Titled;
        report->titledUnchanged = report->unchanged;
    } else {
        report->result = SendResult::NotABook;
    }
}

// What a prepared book's bookmarks leave to be told: the warnings `show`
// gives of them, in its words, and for a dry run the list of them. Reading
// the text again would cost as much as the send, so the warnings come from
// what each needs alone, read with the counts (FileSummary.cpp): the last
// text records of a book that got no bookmarks, the records at each
// bookmark whose name fills its field. Only a dry run's list, and a record
// list so full that the bookmarks left out must be counted, take the
// whole text (in memory: no file is made).
void TellOfBookmarks(const std::string& target, const FileSummary& after,
                     const SendSettings& settings, FileReport* report) {
    const BookCounts& counts = after.counts;
    DatabaseView view;
    if (settings.dryRun || counts.listFull) {
        if (InspectDatabase(target, &view) != 0) return;
    } else {
        view.kind = DatabaseKind::PalmDoc;
        BookmarkOutlook& outlook = view.doc.outlook;
        outlook.lookalike = counts.nearMiss;
        // Declared, and a send that scans found none.
        outlook.scanned = counts.markerDeclared && counts.bookmarks == 0;
        outlook.namesCut = counts.namesCut;
        if (counts.namesLookedUp < counts.fullNames) {
            outlook.namesFull = counts.fullNames;
            outlook.namesLookedUp = counts.namesLookedUp;
        }
    }
    for (const std::string& warning : BookmarkWarnings(view))
        Warn(report, report->shownPath + ": " + warning);
    if (settings.dryRun) report->bookmarkList = view.doc.bookmarks;
}

// ---------------------------------------------------------------------------
// 4. SendFile and SendShelf
// ---------------------------------------------------------------------------

FileReport SendFile(const ShelfEntry& entry, const SendSettings& settings,
                    const PreparationCalls& calls) {
    FileReport report;
    report.path = entry.path;
    report.dryRun = settings.dryRun;
    report.shownPath = PathInUtf8(entry.path);
    if (entry.folderFailure != 0) {
        report.status = entry.folderFailure;
        report.result = SendResult::Failed;
        report.unchangedKnown = report.unchanged = true;
        return report;
    }

    // A path too long for the library is handed over as the file's own name,
    // with its folder made the current one until the file is done.
    const CallName call(entry.path);
    if (call.Status() != 0) {
        report.status = call.Status();
        report.result = SendResult::Failed;
        report.unchangedKnown = report.unchanged = true;
        return report;
    }
    const std::string& path = call.Name();

    const FileSummary before = SummarizeFile(path, false);
    // Where the file cannot be read now, its directory entry stands in.
    const EntryFacts entryBefore = before.Read() ? EntryFacts() : EntryOf(path);
    report.titled = before.Type() == kTypeRCH1;
    report.titleCharset = settings.titleCharset;
    // A titled document's own title and flag, to keep what is not changed.
    TitledFacts titledBefore;
    if (report.titled) titledBefore = ReadTitledFacts(path);
    bool keepsAside = false;
    bool interrupted = InterruptedPreparationFound(path, &keepsAside);
    // A copy elsewhere would not meet the journal, and its bytes are neither
    // the book nor its preparation: say what the send will do instead.
    if (interrupted && settings.dryRun) {
        report.result = SendResult::Recovered;
        report.status = 0;
        report.unchangedKnown = report.unchanged = true;
        return report;
    }

    // The dry run prepares a copy; the original is only read, and opened
    // as the preparation would open it, to learn whether it could be.
    std::string target = path;
    if (settings.dryRun) {
        report.status = before.status;
        if (report.status == 0) report.status = MakeDryRunCopy(path, &target);
        if (report.status != 0) {
            report.result = SendResult::Failed;
            report.unchangedKnown = report.unchanged = true;
            return report;
        }
    }

    // The journals kept aside for the file before the send: one the send
    // keeps aside itself tells that another program wrote to the file while
    // the plug-in rewrote it (see below).
    KeptNumbers keptBefore;
    if (!settings.dryRun) ListKeptNumbersOfBook(path.c_str(), &keptBefore, true);

    report.status = CallPlugin(target, settings, before.Name(),
                               titledBefore.read ? &titledBefore : nullptr, calls);

    if (report.status == HERR_FROM_OS(os::kErrorSharingViolation) ||
        report.status == HERR_FROM_OS(os::kErrorLockViolation)) {
        report.result = SendResult::Failed;
        if (settings.dryRun) RemoveCopy(target);
        const std::uint32_t keptNow = settings.dryRun ? 0 : KeptBySend(path, keptBefore);
        if (keptNow != 0) {
            WarnOfAnotherWriter(keptNow, &report);
            return report;
        }
        // Another program holds the file, so the plug-in never had it.
        // Reading it now would only stand in the way of whoever does.
        report.unchangedKnown = report.unchanged = true;
        return report;
    }

    // A file that cannot be read has no type to warn about; its failure says
    // why. (Nor has one another program held: the plug-in never had it.)
    if (before.Read()) WarnBeforeSending(settings, before.Type(), &report);
    if (before.Read()) WarnWhenNoJournalPlace(settings, before.Type(), &report);
    if (keepsAside && !settings.dryRun) {
        Warn(&report, report.shownPath +
                          ": a journal the plug-in may not apply was kept aside; `pdbprep show` "
                          "tells what it holds, `pdbprep recover` applies or removes it");
    }

    // Only a book the plug-in has just prepared has counts to tell; a type
    // read after the send stands in only where none could be read before.
    const bool countBook = report.status == 0 && (!before.Read() || before.Type() == kTypeTEXt);
    const FileSummary after = SummarizeFile(target, countBook);
    const bool journalAfter = !settings.dryRun && InterruptedPreparationFound(entry.path);
    Classify(before, after, interrupted, journalAfter, target, entryBefore, &report);
    WarnOfJournalsElsewhere(settings, &report);
    if (interrupted && report.status == 0) report.result = SendResult::Recovered;
    if (report.result == SendResult::Titled)
        report.titledOutcome = CompareTitled(titledBefore, ReadTitledFacts(target));
    if (report.status == 0 &&
        (report.result == SendResult::Prepared || report.result == SendResult::Recovered) &&
        IsPalmDoc(before, after))
        TellOfBookmarks(target, after, settings, &report);

    if (settings.dryRun) {
        const HStatus removed = RemoveCopy(target);
        if (removed != 0) {
            Warn(&report, "the dry run's copy " + PathInUtf8(target) + " could not be removed (" +
                              DescribeStatus(removed) + "); remove it by hand");
        }
        std::uint32_t type = before.Type();
        bool writes = type == kTypeTEXt || type == kTypeRCH1;
        HStatus access = writes ? CheckWritable(path) : 0;
        if (access != 0) {
            report.status = access;
            report.result = SendResult::Failed;
        }
        // Whatever the copy went through, the original is as it was.
        report.unchangedKnown = report.unchanged = true;
    }
    return report;
}

}  // namespace

int SendShelf(const Shelf& shelf, const SendSettings& settings, const PreparationCalls& calls) {
    std::size_t total = shelf.entries.size();
    Progress progress(total, settings.json);
    DeferStops();
    Tally tally;
    bool interrupted = false;
    for (std::size_t i = 0; i < total; ++i) {
        if (StopRequested()) {
            interrupted = true;
            break;
        }
        progress.Show(i, PathInUtf8(shelf.entries[i].path));
        FileReport report = SendFile(shelf.entries[i], settings, calls);
        PrintReport(report, settings);
        tally.Count(report);
    }
    ClearProgressLine();

    if (!settings.single && !tally.titled && settings.Descriptor() && tally.files > 0)
        std::fprintf(stderr,
                     "pdbprep: warning: %s given, but none of the files sent is a "
                     "titled document\n",
                     JoinedOptions(settings).c_str());
    PrintSummary(tally, total, interrupted, settings);
    return RunExit(interrupted, tally.failed != 0);
}
