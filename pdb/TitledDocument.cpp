// pdb/TitledDocument.cpp -- the RCH1 title and flag update.
//
// Before an RCH1 database goes to the handheld the host's title is written
// into the head of record 0 and into the application-info block, and bit 0
// of the block's flag word follows the host's flag. Nothing else in the file
// changes: header, record list, other records and length stay as they were.
//
// The layout of record 0's head and of the application-info block is
// described in pdb/TitledLayout.h; what makes a database damaged is decided
// in pdb/PdbView.h, which `pdbprep show` uses too.
//
// Divisions:
//   1. The title
//   2. Refusing a damaged database before anything is written
//   3. The update itself: two pieces, planned and carried out by the
//      journalled writer, which has the original pieces on the disk before
//      the first write, so a run stopped anywhere -- a failure, a failing
//      undo, the end of the process, a power cut -- is put back by this
//      call or the next (journal/Journal.h)
//   4. PrepareTitledDocument: the update inside its preparation session
//      (journal/PreparationSession.h), which opens the book, recovers an
//      interrupted run first and ends the journal
#include "pdb/TitledDocument.h"

#include <cstring>

#include "error/HException.h"
#include "file/CodePage.h"
#include "file/HFile.h"
#include "journal/Journal.h"
#include "journal/PreparationSession.h"
#include "memory/OwnedBlock.h"
#include "pdb/PdbLayout.h"
#include "pdb/PdbView.h"
#include "pdb/TitledLayout.h"
#include "sync/HostYield.h"

namespace {

// ---------------------------------------------------------------------------
// 1. The title
// ---------------------------------------------------------------------------

// How many bytes of `title` go into a title field: at most 63, and never
// half of a double-byte character (a lead byte whose partner would not fit
// is left out with it).
std::size_t TitleLength(const char* title) {
    std::size_t length = 0;
    while (length < kMaxTitleLength && title[length] != 0) {
        if (IsDoubleByteLead(std::uint8_t(title[length]))) {
            if (title[length + 1] == 0 || length + 2 > kMaxTitleLength) break;
            length += 2;
        } else {
            length += 1;
        }
    }
    return length;
}

// Puts the title and its terminator at `field`. Only those bytes change; the
// rest of the field keeps what the file held.
void PutTitle(std::uint8_t* field, const char* title, std::size_t length) {
    std::memcpy(field, title, length);
    field[length] = 0;
}

// ---------------------------------------------------------------------------
// 2. Refusing a damaged database before anything is written
// ---------------------------------------------------------------------------

// Answers the verdict's status, and the file's size through `fileSize` once
// it has been taken.
HStatus CheckDatabase(HFile& file, const std::uint8_t* header, const OwnedBlock& list,
                      std::int32_t count, std::uint32_t* fileSize) {
    PdbView view;
    view.header = header;
    view.listCount = count;
    const Verdict block = TitledAppInfoVerdict(view.AppInfoId());
    if (block.Refused()) return block.status;
    view.fileSize = file.GetSize();
    *fileSize = view.fileSize;
    const LockedBytes bytes(list);
    if (!bytes.Held()) return HERR_NO_MEMORY;
    view.entries = bytes.Get();
    view.entriesHeld = count;
    return TitledVerdict(view).status;
}

// ---------------------------------------------------------------------------
// 3. The update itself
// ---------------------------------------------------------------------------

// Record 0's offset, once the layout has been checked (with the list locked).
std::uint32_t Record0Offset(const OwnedBlock& list) {
    const LockedBytes bytes(list);
    return RecordEntry(bytes.Get(), 0)->offset;
}

// Reads `count` bytes at `offset` into `buffer` and answers how many came.
// Fewer than the file holds there is a failing read, raised: writing the
// buffer back would put zeros into the file.
std::uint32_t ReadWhole(HFile& file, std::int32_t offset, std::uint8_t* buffer, std::uint32_t count,
                        std::uint32_t fileSize) {
    const std::uint32_t start = std::uint32_t(offset);
    const std::uint32_t held = start >= fileSize ? 0 : fileSize - start;
    file.Seek(offset, kSeekFromStart);
    return file.ReadAtLeast(buffer, count, count < held ? count : held);
}

// The two pieces the update writes, as the file holds them and as they
// become. Both are read and made before anything is written, so that the
// journal can hold the originals and the plan the result. The block
// is made from what the file holds once the new head is written, as the
// update reads it after that write: where a block lies over record 0's
// head, it starts from the new head's bytes.
struct Update {
    std::uint32_t record0 = 0;
    std::uint8_t head[kTitledHeadSize] = {};
    std::uint8_t newHead[kTitledHeadSize] = {};

    std::int32_t appInfo = 0;
    std::uint32_t blockLength = 0;             // 0: no block to write
    std::uint8_t block[kAppInfoMaxSize] = {};  // as the file holds it now
    std::uint8_t newBlock[kAppInfoMaxSize] = {};
};

// What `bytes`, which hold `count` bytes of the file from `offset` on, are
// once the new head is written: the update reads the block after that write.
void OverlayNewHead(const Update& update, std::uint32_t offset, std::uint8_t* bytes,
                    std::uint32_t count) {
    const std::uint64_t headEnd = std::uint64_t(update.record0) + kTitledHeadSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = std::uint64_t(offset) + i;
        if (at >= update.record0 && at < headEnd) bytes[i] = update.newHead[at - update.record0];
    }
}

void MakeNewHead(HFile& file, std::uint32_t fileSize, const char* title, std::size_t titleLength,
                 Update& update) {
    // The layout check put all 94 bytes inside the file.
    ReadWhole(file, std::int32_t(update.record0), update.head, kTitledHeadSize, fileSize);
    std::memcpy(update.newHead, update.head, kTitledHeadSize);
    PutTitle(update.newHead + kTitledHeadTitleOffset, title, titleLength);
}

// How many bytes of the block to read: its little-endian length word, capped
// at the 110 we know. Missing bytes of the word (a block at the end of the
// file) count as zero.
std::uint32_t AppInfoLength(HFile& file, std::int32_t appInfo, std::uint32_t fileSize,
                            const Update& update) {
    std::uint8_t word[4] = {};
    const std::uint32_t got = ReadWhole(file, appInfo, word, kAppInfoLengthWordSize, fileSize);
    OverlayNewHead(update, std::uint32_t(appInfo), word, got);
    const std::uint32_t length = AppInfoLengthWord(word);
    return length < kAppInfoMaxSize ? length : kAppInfoMaxSize;
}

void MakeNewBlock(HFile& file, std::uint32_t fileSize, const char* title, std::size_t titleLength,
                  std::uint16_t flag, Update& update) {
    const std::uint32_t wanted = AppInfoLength(file, update.appInfo, fileSize, update);
    // From here on the length is what the file really held.
    update.blockLength =
        wanted == 0 ? 0 : ReadWhole(file, update.appInfo, update.block, wanted, fileSize);

    std::uint8_t* block = update.newBlock;
    std::memcpy(block, update.block, kAppInfoMaxSize);
    OverlayNewHead(update, std::uint32_t(update.appInfo), block, update.blockLength);
    PutTitle(block + kAppInfoTitleOffset, title, titleLength);
    std::uint16_t flags = ReadBE16(block + kAppInfoFlagOffset);
    flags =
        flag != 0 ? std::uint16_t(flags | kTitledFlagBit) : std::uint16_t(flags & ~kTitledFlagBit);
    WriteBE16(flags, block + kAppInfoFlagOffset);
}

// The update's plan: the new head, then the new block, each after a check
// that no other writer has changed the file's size. The journal covers the
// two pieces only, which are all the update changes; the host is yielded to
// after the head, and once the journal has gone after a run that updated a
// block.
WritePlan PlanOf(const Update& update, std::uint32_t fileSize, bool hasBlock) {
    WritePlan plan;
    plan.coverage = JournalCoverage::Extents;
    plan.originalSize = fileSize;
    plan.resultSize = fileSize;
    plan.AddExtent(update.record0, kTitledHeadSize, update.head);
    WritePiece head;
    head.at = update.record0;
    head.length = kTitledHeadSize;
    head.bytes = update.newHead;
    head.yieldAfter = true;
    plan.Add(head);
    if (update.blockLength > 0) {
        // Only the bytes that were read go back: a short block keeps its
        // length, and the flag word reaches the file only when the block
        // holds it.
        plan.AddExtent(std::uint32_t(update.appInfo), update.blockLength, update.block);
        WritePiece block;
        block.at = std::uint32_t(update.appInfo);
        block.length = update.blockLength;
        block.bytes = update.newBlock;
        plan.Add(block);
    }
    plan.yield = YieldToHost;
    plan.yieldAfterEnd = hasBlock;
    return plan;
}

// Checks the file, open in `session`, and updates it. `list` receives the
// record-list block. File failures are raised, after whatever had been
// written is put back.
HStatus UpdateTitledDocument(PreparationSession& session, HFile& file, const char* title,
                             std::uint16_t flag, OwnedBlock& list) {
    std::uint8_t header[kPdbHeaderSize] = {};
    ReadPdbHeader(file, header);
    // The dispatcher read the type from the file before it was opened here;
    // a file put in its place since is treated as it now is, and one that
    // is no titled document is left alone, as the dispatcher leaves it.
    if (ReadBE32(header + kPdbTypeOffset) != kTypeRCH1) return HERR_OK;
    const std::uint32_t appInfoId = ReadBE32(header + kPdbAppInfoIdOffset);
    const std::int32_t count = PdbRecordCount(header);
    // A count of 32768 or more reads as negative: nothing is written.
    const Verdict countVerdict = TitledCountVerdict(count);
    if (countVerdict.Refused()) return countVerdict.status;
    // A list read that stops short of what the file holds is raised here;
    // entries missing because the file ends are zero, which the layout
    // check refuses.
    BlockHandle entries = nullptr;
    const HStatus listStatus = ReadRecordList(file, count, &entries, nullptr);
    list.Reset(entries);
    if (listStatus != HERR_OK) return HERR_UNKNOWN_EXCEPTION;

    std::uint32_t fileSize = 0;
    const HStatus layout = CheckDatabase(file, header, list, count, &fileSize);
    if (layout != HERR_OK) return layout;
    YieldToHost();

    Update update;
    update.record0 = Record0Offset(list);
    update.appInfo = std::int32_t(appInfoId);
    const std::size_t titleLength = TitleLength(title);
    MakeNewHead(file, fileSize, title, titleLength, update);
    const bool hasBlock = appInfoId > kNoAppInfoBelowOrAt;
    if (hasBlock) MakeNewBlock(file, fileSize, title, titleLength, flag, update);

    // A failed run was put back (or, should that fail too, or another
    // program be writing the file, its journal stays for the next call);
    // the session ends the journal.
    JournalledWriter& writer = session.Writer();
    writer.Begin();
    std::uint8_t checkBuffer[kAppInfoMaxSize];
    return writer.Carry(PlanOf(update, fileSize, hasBlock), checkBuffer, sizeof checkBuffer);
}

}  // namespace

// ---------------------------------------------------------------------------
// 4. PrepareTitledDocument: the guard around the update
// ---------------------------------------------------------------------------

HStatus PrepareTitledDocument(HFile* file, const char* title, std::uint16_t flag) {
    if (file == nullptr) return HERR_UNKNOWN_EXCEPTION;
    if (title == nullptr) title = "";

    HStatus status = HERR_OK;
    OwnedBlock list;  // freed after the file is closed
    PreparationSession session(*file);
    try {
        status = session.Open();
        if (status == HERR_OK) status = UpdateTitledDocument(session, *file, title, flag, list);
    } catch (HException* record) {
        status = CaughtStatus(record);
    } catch (...) {
        status = HERR_UNKNOWN_EXCEPTION;
    }
    // The journal ended and the book closed on every way out; the record
    // list is never written back.
    return session.End(status);
}
