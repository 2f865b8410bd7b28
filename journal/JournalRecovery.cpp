// journal/JournalRecovery.cpp -- the database against a journal's seal, the
// examination of a journal found on the disk, and recovery at the next call
// (of the journal the last run left and of those kept aside).
//
// Divisions:
//   1. What each finding means for the next call
//   2. The database against a seal: its stage, the content test, the
//      original put back
//   3. The examination
//   4. Recovery at the next call
//
// Looking without touching, and the user's word on a kept journal, are the
// program's (toolkit/).
#include "journal/JournalRecovery.h"

#include <cstdio>
#include <cstring>

#include "error/HException.h"
#include "file/PathParts.h"
#include "file/Scratch.h"
#include "journal/CopyRemainder.h"
#include "journal/RunFiles.h"
#include "journal/SavedCopy.h"
#include "journal/UserKey.h"

// ---------------------------------------------------------------------------
// 1. What each finding means for the next call
// ---------------------------------------------------------------------------

bool RemovesTheJournal(JournalFinding finding) {
    switch (finding) {
        case JournalFinding::CutOff:
        case JournalFinding::Original:
        case JournalFinding::Result:
        case JournalFinding::InBetween:
            return true;
        case JournalFinding::None:
        case JournalFinding::NotAJournal:
        case JournalFinding::NotOwn:
        case JournalFinding::Foreign:
        case JournalFinding::Unreadable:
        case JournalFinding::InUse:
        case JournalFinding::OtherFile:
            break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// 2. The database against a seal
// ---------------------------------------------------------------------------

HStatus AnotherWriterStatus() { return HERR_FROM_OS(kFileErrorSharingViolation); }

std::uint64_t CoveredSum(HFile& file, const JournalSeal& seal, std::uint32_t size,
                         std::uint8_t* buffer, std::uint32_t bufferSize) {
    Checksum sum;
    if (seal.coverage == JournalCoverage::WholeFile) {
        AddFileBytes(file, 0, size, &sum, buffer, bufferSize);
    } else {
        for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
            AddFileBytes(file, seal.extents[i].offset, seal.extents[i].length, &sum, buffer,
                         bufferSize);
        }
    }
    return sum.value;
}

FileStage StageOf(HFile& database, const JournalSeal& seal) {
    std::uint8_t buffer[kJournalReadPieceSize];
    const std::uint32_t size = database.GetSize();
    const bool extentsOnly = seal.coverage == JournalCoverage::Extents;
    // With the extents only, a file of either size has its covered bytes
    // read once.
    std::uint64_t sum = 0;
    bool summed = false;
    if (size == seal.originalSize) {
        sum = CoveredSum(database, seal, size, buffer, sizeof buffer);
        summed = true;
        if (sum == seal.originalSum) return FileStage::Original;
    }
    if (size == seal.resultSize) {
        if (!summed || !extentsOnly) sum = CoveredSum(database, seal, size, buffer, sizeof buffer);
        if (sum == seal.resultSum) return FileStage::Result;
    }
    return FileStage::InBetween;
}

namespace {

std::uint32_t Min(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }
std::uint32_t Max(std::uint32_t a, std::uint32_t b) { return a > b ? a : b; }

// Reads `count` bytes of the journal's data from `offset` on into `out`.
void ReadData(HFile& journal, const JournalSeal& seal, std::uint32_t offset, std::uint32_t count,
              std::uint8_t* out) {
    SeekJournalData(journal, seal, offset);
    journal.ReadExactly(out, count);
}

// The bytes `piece` writes over [start, start + count), which it covers.
void PieceBytes(HFile& journal, const JournalSeal& seal, const JournalPiece& piece,
                std::uint32_t start, std::uint32_t count, std::uint8_t* out) {
    const std::uint32_t into = start - piece.at;
    switch (piece.kind) {
        case JournalPiece::Kind::Bytes: {
            // The pieces' own bytes follow the original's.
            std::uint32_t held = 0;
            for (std::uint32_t i = 0; i < seal.extentCount; ++i) held += seal.extents[i].length;
            ReadData(journal, seal, held + piece.from + into, count, out);
            return;
        }
        case JournalPiece::Kind::Original:
            ReadData(journal, seal, piece.from + into, count, out);
            return;
        case JournalPiece::Kind::Zeros:
        case JournalPiece::Kind::None:
            break;
    }
    std::memset(out, 0, count);
}

}  // namespace

bool ExtentHolding(const JournalSeal& seal, std::uint32_t offset, ExtentSpot* spot) {
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < seal.extentCount && i < kJournalMaxExtents; ++i) {
        const JournalExtent& extent = seal.extents[i];
        if (offset >= extent.offset && offset - extent.offset < extent.length) {
            spot->index = i;
            spot->dataAt = at + (offset - extent.offset);
            spot->run = extent.length - (offset - extent.offset);
            return true;
        }
        at += extent.length;
    }
    return false;
}

void SeekJournalData(HFile& journal, const JournalSeal& seal, std::uint32_t dataAt) {
    journal.Seek(std::int32_t(seal.dataOffset + dataAt), kSeekFromStart);
}

HStatus CopyFromJournal(HFile& journal, HFile& database, std::uint32_t count, std::uint8_t* piece,
                        std::uint32_t pieceSize) {
    std::uint32_t copied = 0;
    const HStatus status =
        CopyCountThrough(&journal, &database, count, piece, pieceSize, nullptr, &copied);
    if (status != HERR_OK) return status;
    return copied == count ? HERR_OK : HERR_FILE_COPY;
}

void PutOriginalBack(HFile& database, HFile& journal, const JournalSeal& seal) {
    std::uint8_t piece[kJournalReadPieceSize];
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
        SeekJournalData(journal, seal, at);
        database.Seek(std::int32_t(seal.extents[i].offset), kSeekFromStart);
        const HStatus status =
            CopyFromJournal(journal, database, seal.extents[i].length, piece, sizeof piece);
        if (status != HERR_OK) database.RaiseError(status);
        at += seal.extents[i].length;
    }
    database.SetLength(seal.originalSize);
    database.Flush();
    if (StageOf(database, seal) != FileStage::Original) {
        // What we wrote did not stay: someone else is writing the file.
        database.RaiseError(AnotherWriterStatus());
    }
}

bool JournalFileIsTheRuns(HFile& database, HFile& journal, const FoundJournal& found,
                          std::uint8_t* buffer, std::uint32_t bufferSize) {
    const JournalSeal& seal = found.seal;
    const std::uint32_t size = database.GetSize();
    if (seal.coverage == JournalCoverage::Extents) {
        // Only the extents change, and the journal holds the original only
        // there: the length stays.
        if (size != seal.originalSize) return false;
    } else {
        std::uint32_t longest = Max(seal.originalSize, seal.resultSize);
        for (std::uint32_t i = 0; i < seal.pieceCount; ++i) {
            longest = Max(longest, seal.pieces[i].at + seal.pieces[i].length);
        }
        if (size < Min(seal.originalSize, seal.resultSize) || size > longest) return false;
    }
    // Three equal thirds of the buffer: the file's bytes, what the original
    // or a piece has there, and which bytes matched one of them.
    const std::uint32_t block = bufferSize / 3;
    if (block == 0) return false;
    std::uint8_t* file = buffer;
    std::uint8_t* other = buffer + block;
    std::uint8_t* matched = buffer + 2 * block;
    for (std::uint32_t start = 0; start < size;) {
        std::uint32_t count = Min(block, size - start);
        // What the original has there: from the journal where it holds it,
        // else (coverage 2, outside the extents) taken as it is -- the run
        // never wrote there; beyond the original's end a gap reads zeros.
        ExtentSpot spot;
        const bool held = start < seal.originalSize && ExtentHolding(seal, start, &spot);
        if (held) count = Min(count, spot.run);
        if (!held && start < seal.originalSize) {
            std::uint32_t next = seal.originalSize;
            for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
                if (seal.extents[i].offset > start) next = Min(next, seal.extents[i].offset);
            }
            count = Min(count, next - start);
        }
        if (start < seal.originalSize) count = Min(count, seal.originalSize - start);
        database.Seek(std::int32_t(start), kSeekFromStart);
        database.ReadExactly(file, count);
        if (held) {
            ReadData(journal, seal, spot.dataAt, count, other);
        } else if (start < seal.originalSize) {
            std::memcpy(other, file, count);
        } else {
            std::memset(other, 0, count);
        }
        for (std::uint32_t i = 0; i < count; ++i) matched[i] = file[i] == other[i];
        for (std::uint32_t p = 0; p < seal.pieceCount; ++p) {
            const JournalPiece& piece = seal.pieces[p];
            const std::uint32_t from = Max(start, piece.at);
            const std::uint32_t to = Min(start + count, piece.at + piece.length);
            if (from >= to) continue;
            PieceBytes(journal, seal, piece, from, to - from, other);
            for (std::uint32_t i = 0; i < to - from; ++i) {
                if (file[from - start + i] == other[i]) matched[from - start + i] = 1;
            }
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!matched[i]) return false;
        }
        start += count;
    }
    return true;
}

// ---------------------------------------------------------------------------
// 3. The examination
// ---------------------------------------------------------------------------

namespace {

bool IsMissing(std::uint32_t error) {
    return error == kFileErrorNotFound || error == kFileErrorPathNotFound;
}

// Is there anything at `path` (a file, a link, a folder)?
bool FindEntryOf(const char* path) {
    HFile entry;
    entry.SetPath(path);
    return entry.Exists(kExistsOfflineCountsAsPresent) != 0;
}

// The pieces in which the database is compared with what the run could
// have left there.
constexpr std::uint32_t kCompareBufferSize = 3 * kJournalReadPieceSize;

}  // namespace

// The file's identity is a hint: content decides where the journal
// recorded what the run writes.
JournalFinding FindingForTheFile(HFile& database, HFile& journal, const FoundJournal& found) {
    const bool sameFile = SameFile(found.identity, database.Identity());
    switch (StageOf(database, found.seal)) {
        case FileStage::Original:
            return JournalFinding::Original;
        case FileStage::Result:
            return JournalFinding::Result;
        case FileStage::InBetween:
            break;
    }
    if (found.seal.pieceCount == 0) {
        // Nothing tells the run's bytes but the identity (a journal written
        // before the pieces were recorded).
        return sameFile ? JournalFinding::InBetween : JournalFinding::OtherFile;
    }
    std::uint8_t buffer[kCompareBufferSize];
    return JournalFileIsTheRuns(database, journal, found, buffer, sizeof buffer)
               ? JournalFinding::InBetween
               : JournalFinding::OtherFile;
}

JournalExamination ExamineJournal(const char* journalPath, JournalAccess access, HFile* database,
                                  HFile& journal) {
    JournalExamination exam;
    journal.SetPath(journalPath);
    if (!journal.Exists(kExistsOfflineCountsAsPresent)) return exam;  // none there
    const bool recovering = access == JournalAccess::ToRecover;
    // Never through a link planted at the name, never anything but a file.
    const std::uint32_t error = journal.OpenWith(
        recovering ? kFileAccessRead | kFileAccessWrite : kFileAccessRead,
        recovering ? 0 : kFileShareRead | kFileShareWrite, kFileOpenExistingNoLink);
    if (error != 0) {
        // Gone meanwhile: there is none. Held by a preparation running now:
        // what the journal of a live run holds changes as it runs.
        if (!IsMissing(error)) {
            exam.finding = !recovering && error == kFileErrorSharingViolation
                               ? JournalFinding::InUse
                               : JournalFinding::Unreadable;
            exam.openError = error;
        }
        return exam;
    }
    // The user's key, to tell the user's journals from any other; looking
    // makes none, and without one no sealed journal is the user's.
    HashKey key;
    std::uint32_t keyError = 0;
    const bool keyed = GetUserKey(&key, &keyError, recovering);
    exam.contents = ReadJournal(journal, keyed ? &key : nullptr);
    const FoundJournal& found = exam.contents;
    if (found.form == JournalForm::NotAJournal) {
        exam.finding = JournalFinding::NotAJournal;
    } else if (!journal.IsPrivate()) {
        // Nobody may plant a journal to have bytes of their choosing written
        // into someone's book, or files of theirs removed.
        exam.finding = JournalFinding::NotOwn;
    } else if (found.form == JournalForm::CutOff) {
        // Cut off before its preamble was whole: it names nothing, and was
        // made before the database was touched.
        exam.finding = JournalFinding::CutOff;
    } else if (found.owner == JournalOwner::Foreign ||
               (found.owner == JournalOwner::Unsealed && !SystemKeepsFileOwners())) {
        // Not sealed by the user's key, or (a journal with no seal) where the
        // system keeps no owner to tell the user's from anyone's.
        exam.finding = JournalFinding::Foreign;
    } else if (found.form != JournalForm::Sealed) {
        exam.finding = JournalFinding::CutOff;
    } else if (database == nullptr) {
        exam.finding = JournalFinding::Unreadable;
    } else {
        exam.finding = FindingForTheFile(*database, journal, found);
    }
    return exam;
}

// ---------------------------------------------------------------------------
// 4. Recovery at the next call
// ---------------------------------------------------------------------------

namespace {

// The first number no place of `databasePath` keeps a journal under, so
// that a number names one kept journal of the book wherever it lies; 0 when
// every number is taken.
std::uint32_t FirstFreeKeptNumber(const char* databasePath) {
    KeptNumbers taken;
    ListKeptNumbersOfBook(databasePath, &taken);
    for (std::uint32_t n = 1; n <= kMaxKeptNumber; ++n) {
        if (!taken.held[n]) return n;
    }
    return 0;
}

// Renames the journal (closed) to a free kept name beside it. A journal
// that cannot be kept aside stays where it is: it is never deleted.
void KeepAside(HFile& journal, const char* databasePath) {
    char path[kPathSize];
    std::memcpy(path, journal.PathText(), std::strlen(journal.PathText()) + 1);
    journal.Close();
    char kept[kPathSize];
    for (std::uint32_t n = FirstFreeKeptNumber(databasePath);
         n != 0 && KeptJournalPath(path, n, kept); ++n) {
        if (FindEntryOf(kept)) continue;
        try {
            journal.Rename(PathFileName(kept));
            return;
        } catch (HException*) {
            // Taken meanwhile, or not ours to rename: try the next number,
            // which fails the same way when the folder refuses.
            if (FindEntryOf(kept)) continue;
            return;
        }
    }
}

// Copies the file open as `from` whole to a new file at `to` (never over
// one, never through a link), flushes it and its folder. false, with
// nothing made, when any step fails.
bool CopyWholeTo(HFile& from, const char* to) {
    HFile copy;
    copy.SetPath(to);
    if (copy.OpenWith(kFileAccessRead | kFileAccessWrite, 0, kFileCreatePrivate) != 0) return false;
    bool done = false;
    try {
        from.Seek(0, kSeekFromStart);
        done = CopyRemainder(&from, &copy) == HERR_OK && copy.GetSize() == from.GetSize();
        if (done) {
            copy.Flush();
            copy.FlushFolder();
        }
    } catch (HException*) {
        done = false;
    }
    copy.Close();
    if (!done) {
        try {
            copy.DeleteUnlessGone();
        } catch (HException*) {
        }
    }
    return done;
}

// A journal of the first layout's place, the temporary folder, that may not
// be applied is kept where `pdbprep recover` looks and no cleaner of
// temporary files deletes it: in the user's private folder, under a kept
// name of the private folder's journal, with the scratch files it names
// beside it ("journal-...kept-N.scratch-1"). Only a regular file the user
// owns (the examination opened it without following a link and found it
// private) is moved: copied, flushed, then removed. false when it stays
// where it is, to be kept aside there.
bool MoveToPrivateFolder(HFile& journal, const FoundJournal& found, const char* databasePath) {
    char aside[kPathSize];
    if (!JournalPathAside(databasePath, aside)) return false;
    char kept[kPathSize];
    const std::uint32_t n = FirstFreeKeptNumber(databasePath);
    if (n == 0 || !KeptJournalPath(aside, n, kept) || FindEntryOf(kept)) return false;
    if (!CopyWholeTo(journal, kept)) return false;
    for (std::uint32_t i = 0; i < kJournalMaxScratch; ++i) {
        const char* name = found.scratch[i];
        if (name[0] == 0 || !IsScratchFileName(name)) continue;
        char movedScratch[kPathSize];
        if (!KeptScratchPath(kept, i, movedScratch)) continue;
        HFile scratch;
        scratch.SetPath(name);
        if (scratch.OpenWith(kFileAccessRead, kFileShareRead, kFileOpenExistingNoLink) != 0)
            continue;
        const bool moved = scratch.IsPrivate() && CopyWholeTo(scratch, movedScratch);
        scratch.Close();
        if (moved) RemoveScratchFile(name);
    }
    try {
        journal.DeleteUnlessGone();
    } catch (HException*) {
        // It stays where it was, to be kept aside there; the copy goes, so
        // that one journal is not kept twice.
        HFile copy;
        copy.SetPath(kept);
        try {
            copy.DeleteUnlessGone();
        } catch (HException*) {
        }
        return false;
    }
    return true;
}

}  // namespace

void DeleteKeptJournal(HFile& journal) {
    char keptPath[kPathSize];
    std::snprintf(keptPath, sizeof keptPath, "%s", journal.PathText());
    journal.DeleteUnlessGone();
    for (std::uint32_t i = 0; i < kJournalMaxScratch; ++i) {
        char scratchPath[kPathSize];
        if (!KeptScratchPath(keptPath, i, scratchPath)) continue;
        HFile scratch;
        scratch.SetPath(scratchPath);
        try {
            scratch.DeleteUnlessGone();
        } catch (HException*) {
        }
    }
}

namespace {

// Where a journal is met: at its place, as the last run left it, or kept
// aside there.
enum class Met { AtItsPlace, KeptAside };

// Acts on the journal at `journalPath`, if there is one. File failures are
// raised.
void RecoverFrom(HFile& database, const char* journalPath, JournalPlace place, Met met) {
    HFile journal;
    const JournalExamination exam =
        ExamineJournal(journalPath, JournalAccess::ToRecover, &database, journal);
    if (exam.finding == JournalFinding::Unreadable) {
        // Not ours to open: nothing to apply. Any other refusal is the
        // call's failure, and the journal stays for the next.
        if (exam.openError == kFileErrorAccessDenied) return;
        journal.RaiseError(HERR_FROM_OS(exam.openError));
    }
    if (PutsTheOriginalBack(exam.finding)) {
        if (met == Met::KeptAside || exam.contents.seal.pieceCount == 0) {
            // A kept journal's file may have been made since by someone
            // else and still pass for the run's; and a journal that
            // recorded no pieces tells its run's file by its identity
            // alone, which a new file may take over. Such a file is saved
            // first.
            char saved[kPathSize];
            const HStatus status = SaveFileAsItIs(database, saved);
            if (status != HERR_OK) database.RaiseError(status);
        }
        PutOriginalBack(database, journal, exam.contents.seal);
    }
    if (exam.finding == JournalFinding::Original || exam.finding == JournalFinding::Result) {
        // The file is what the journal guards, perhaps only in the system's
        // cache: it reaches the disk before the journal goes.
        database.Flush();
    }
    // The scratch files a journal of the user's own names are its run's,
    // whatever becomes of the journal. Only names of our own scratch files
    // are taken; one that is gone already, or cannot be removed, does not
    // stop the preparation.
    if (RemovesTheJournal(exam.finding) || exam.finding == JournalFinding::OtherFile) {
        for (const char* name : exam.contents.scratch) RemoveScratchFile(name);
    }
    if (RemovesTheJournal(exam.finding)) {
        if (met == Met::KeptAside) {
            DeleteKeptJournal(journal);
        } else {
            journal.DeleteUnlessGone();
        }
    }
    if (KeepsItAside(exam.finding) && met == Met::AtItsPlace) {
        if (place != JournalPlace::InTemp ||
            !MoveToPrivateFolder(journal, exam.contents, database.PathText())) {
            KeepAside(journal, database.PathText());
        }
    }
}

// Acts on every journal kept aside at the place of `journalPath`, newest
// (the highest number) first, as on one found there: one of the user's own
// whose file is the original, the result or what its run could have left
// goes, the original put back where it must be; any other stays kept.
void RecoverFromKept(HFile& database, const char* journalPath, JournalPlace place) {
    KeptNumbers kept;
    if (ListKeptNumbers(journalPath, &kept) != 0 || kept.count == 0) return;
    char keptPath[kPathSize];
    for (std::uint32_t n = kMaxKeptNumber; n > 0; --n) {
        if (kept.held[n] && KeptJournalPath(journalPath, n, keptPath)) {
            RecoverFrom(database, keptPath, place, Met::KeptAside);
        }
    }
}

}  // namespace

void KeepJournalAside(const char* journalPath, const char* databasePath) {
    HFile journal;
    journal.SetPath(journalPath);
    KeepAside(journal, databasePath);
}

HStatus RecoverFromJournals(HFile& database) {
    char path[kPathSize];
    try {
        for (JournalPlace place : kJournalPlaceOrder) {
            if (!JournalPathAt(place, database.PathText(), path)) continue;
            // The journal the last run left first, then those kept before
            // it, newest first: each puts back the state before its own run.
            RecoverFrom(database, path, place, Met::AtItsPlace);
            RecoverFromKept(database, path, place);
        }
    } catch (HException* record) {
        return CaughtStatus(record);
    }
    return HERR_OK;
}

void CloseAbandonedJournalFiles() { CloseAbandonedRunFiles(); }
