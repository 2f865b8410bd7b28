// pdb/TitledDocument.cpp -- the RCH1 title and flag update.
//
// Before an RCH1 database goes to the handheld the host's title is written
// into the head of record 0 and into the application-info block, and bit 0
// of the block's flag word follows the host's flag. Nothing else in the file
// changes: header, record list, other records and length stay as they were.
//
// Record 0, its first 94 bytes (the rest is never touched):
//    0  u8[30]   not interpreted, written back as read
//   30  char[64] title, NUL-terminated, at most 63 characters
//
// Application-info block at appInfoID, at most its first 110 bytes:
//    0  u16 LE   length word: how many bytes of the block are read and written
//                back, capped at 110. Little-endian, unlike every other number
//                in the file.
//    2  char[64] title, NUL-terminated, at most 63 characters
//   66  u8[26]   not interpreted
//   92  u16 BE   flag word; bit 0 is the flag, the other bits are carried
//   94  u8[16]   not interpreted
//
// Divisions:
//   1. Layout constants and the title
//   2. Refusing a damaged database before anything is written
//   3. The update itself, under a journal: the original pieces are on the
//      disk before the first write, so a run stopped anywhere -- a failure,
//      a failing undo, the end of the process, a power cut -- is put back
//      by this call or the next (pdb/Journal.h)
//   4. PrepareTitledDocument: the guard around the update
#include "pdb/TitledDocument.h"

#include <cstring>

#include "error/HException.h"
#include "file/CodePage.h"
#include "file/HFile.h"
#include "memory/OwnedBlock.h"
#include "pdb/Journal.h"
#include "pdb/PdbLayout.h"
#include "sync/HostYield.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Layout constants and the title
// ---------------------------------------------------------------------------

constexpr std::uint32_t kRecord0HeadSize = 94;
constexpr std::uint32_t kRecord0TitleOffset = 30;

constexpr std::uint32_t kAppInfoMaxSize = 110;
constexpr std::uint32_t kAppInfoLengthWordSize = 2;
constexpr std::uint32_t kAppInfoTitleOffset = 2;
constexpr std::uint32_t kAppInfoFlagOffset = 92;

// A block offset of 32 or less (0 included) means there is no block: the
// header's first 32 bytes are the database name.
constexpr std::uint32_t kNoAppInfoBelowOrAt = 32;

constexpr std::uint16_t kFlagBit = 0x0001;

// Both title fields are 64 bytes: 63 characters and the terminator.
constexpr std::size_t kTitleFieldSize = 64;
constexpr std::size_t kMaxTitleLength = kTitleFieldSize - 1;

static_assert(kRecord0TitleOffset + kTitleFieldSize == kRecord0HeadSize,
              "the title field ends record 0's head");
static_assert(kAppInfoTitleOffset + kTitleFieldSize <= kAppInfoMaxSize,
              "the title field fits the block buffer");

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
//
// The update writes 94 bytes at record 0's offset. That is only sound when
// there is a record 0, the record list the offset comes from lies inside the
// file, those 94 bytes lie inside the file behind the header and the list
// (writing them would otherwise overwrite the layout itself), and no other
// record starts among them (writing them would overwrite it).

bool RecordListFits(std::uint32_t fileSize, std::int32_t count) {
    if (fileSize < kPdbHeaderSize) return false;
    return std::uint32_t(count) * kPdbRecordEntrySize <= fileSize - kPdbHeaderSize;
}

bool Record0HeadFits(std::uint32_t fileSize, std::int32_t count, std::uint32_t record0) {
    // Seek takes a signed offset; anything beyond cannot be reached.
    if (record0 > kMaxSeekOffset) return false;
    if (record0 < kPdbHeaderSize + std::uint32_t(count) * kPdbRecordEntrySize) return false;
    return record0 <= fileSize && kRecord0HeadSize <= fileSize - record0;
}

bool AnotherRecordStartsInHead(const std::uint8_t* list, std::int32_t count,
                               std::uint32_t record0) {
    for (std::int32_t i = 1; i < count; ++i) {
        const std::uint32_t start = RecordEntry(const_cast<std::uint8_t*>(list), i)->offset;
        if (start >= record0 && start - record0 < kRecord0HeadSize) return true;
    }
    return false;
}

HStatus CheckLayout(std::uint32_t fileSize, const std::uint8_t* list, std::int32_t count) {
    if (count == 0) return HERR_BAD_DATABASE;
    if (!RecordListFits(fileSize, count)) return HERR_BAD_DATABASE;
    const std::uint32_t record0 = RecordEntry(const_cast<std::uint8_t*>(list), 0)->offset;
    if (!Record0HeadFits(fileSize, count, record0)) return HERR_BAD_DATABASE;
    if (AnotherRecordStartsInHead(list, count, record0)) return HERR_BAD_DATABASE;
    return HERR_OK;
}

// ---------------------------------------------------------------------------
// 3. The update itself
// ---------------------------------------------------------------------------

// Record 0's offset, once the layout has been checked (with the list locked).
std::uint32_t Record0Offset(const OwnedBlock& list) {
    const LockedBytes bytes(list);
    return RecordEntry(bytes.Get(), 0)->offset;
}

// An application-info offset of 2^31 or more passes the test for a block but
// cannot be reached by Seek, whose offset is signed: the update would fail
// after record 0 was written. Such an offset is damage, refused up front.
bool AppInfoReachable(std::uint32_t appInfoId) {
    return appInfoId <= kMaxSeekOffset;  // every offset of no block is below it too
}

HStatus CheckDatabase(HFile& file, const OwnedBlock& list, std::int32_t count,
                      std::uint32_t appInfoId) {
    if (!AppInfoReachable(appInfoId)) return HERR_BAD_DATABASE;
    const std::uint32_t fileSize = file.GetSize();
    if (fileSize > kMaxSeekOffset) return HERR_BAD_DATABASE;  // beyond the reach of Seek
    const LockedBytes bytes(list);
    if (!bytes.Held()) return HERR_NO_MEMORY;
    return CheckLayout(fileSize, bytes.Get(), count);
}

// Reads `count` bytes at `offset` into `buffer` and answers how many came.
// Fewer than the file holds there is a failing read, raised: writing the
// buffer back would put zeros into the file.
std::uint32_t ReadWhole(HFile& file, std::int32_t offset, std::uint8_t* buffer,
                        std::uint32_t count, std::uint32_t fileSize) {
    const std::uint32_t start = std::uint32_t(offset);
    const std::uint32_t held = start >= fileSize ? 0 : fileSize - start;
    file.Seek(offset, kSeekFromStart);
    return file.ReadAtLeast(buffer, count, count < held ? count : held);
}

// The two pieces the update writes, as the file holds them and as they
// become. Both are read and made before anything is written, so that the
// journal can hold the originals and the checksum of the result.
struct Update {
    std::uint32_t record0 = 0;
    std::uint8_t head[kRecord0HeadSize] = {};
    std::uint8_t newHead[kRecord0HeadSize] = {};

    std::int32_t appInfo = 0;
    std::uint32_t blockLength = 0;  // 0: no block to write
    std::uint8_t block[kAppInfoMaxSize] = {};
    std::uint8_t newBlock[kAppInfoMaxSize] = {};
};

void MakeNewHead(HFile& file, std::uint32_t fileSize, const char* title, std::size_t titleLength,
                 Update& update) {
    // The layout check put all 94 bytes inside the file.
    ReadWhole(file, std::int32_t(update.record0), update.head, kRecord0HeadSize, fileSize);
    std::memcpy(update.newHead, update.head, kRecord0HeadSize);
    PutTitle(update.newHead + kRecord0TitleOffset, title, titleLength);
}

// How many bytes of the block to read: its little-endian length word, capped
// at the 110 we know. Missing bytes of the word (a block at the end of the
// file) count as zero.
std::uint32_t AppInfoLength(HFile& file, std::int32_t appInfo, std::uint32_t fileSize) {
    std::uint8_t word[4] = {};
    ReadWhole(file, appInfo, word, kAppInfoLengthWordSize, fileSize);
    const std::uint32_t length = std::uint32_t(word[0]) | (std::uint32_t(word[1]) << 8);
    return length < kAppInfoMaxSize ? length : kAppInfoMaxSize;
}

void MakeNewBlock(HFile& file, std::uint32_t fileSize, const char* title, std::size_t titleLength,
                  std::uint16_t flag, Update& update) {
    const std::uint32_t wanted = AppInfoLength(file, update.appInfo, fileSize);
    // From here on the length is what the file really held.
    update.blockLength =
        wanted == 0 ? 0 : ReadWhole(file, update.appInfo, update.block, wanted, fileSize);

    std::uint8_t* block = update.newBlock;
    std::memcpy(block, update.block, kAppInfoMaxSize);
    PutTitle(block + kAppInfoTitleOffset, title, titleLength);
    std::uint16_t flags = ReadBE16(block + kAppInfoFlagOffset);
    flags = flag != 0 ? std::uint16_t(flags | kFlagBit) : std::uint16_t(flags & ~kFlagBit);
    WriteBE16(flags, block + kAppInfoFlagOffset);
}

// Puts the original pieces into the journal and seals it: after this the
// file may be written. The checksums cover the pieces only, which are all
// the update changes.
void JournalTheUpdate(HFile& file, std::uint32_t fileSize, const Update& update,
                      Journal& journal) {
    journal.Begin(file);
    JournalSeal seal;
    seal.coverage = JournalCoverage::Extents;
    seal.originalSize = fileSize;
    seal.resultSize = fileSize;
    seal.extents[seal.extentCount++] = {update.record0, kRecord0HeadSize};
    journal.Data()->Write(update.head, kRecord0HeadSize);
    Checksum result = ChecksumOf(update.newHead, kRecord0HeadSize);
    if (update.blockLength > 0) {
        seal.extents[seal.extentCount++] = {std::uint32_t(update.appInfo), update.blockLength};
        journal.Data()->Write(update.block, update.blockLength);
        ChecksumAdd(&result, update.newBlock, update.blockLength);
    }
    seal.originalSum = journal.DataSum().value;
    seal.resultSum = result.value;
    journal.Seal(seal);
}

// The writes, each after a check that no other writer has changed the
// file's size. A non-zero answer is that check's status.
HStatus WriteTheUpdate(HFile& file, std::uint32_t fileSize, const Update& update,
                       Journal& journal) {
    HStatus status = journal.CheckSize(file, fileSize);
    if (status != HERR_OK) return status;
    file.Seek(std::int32_t(update.record0), kSeekFromStart);
    file.Write(update.newHead, kRecord0HeadSize);
    YieldToHost();

    if (update.blockLength == 0) return HERR_OK;
    status = journal.CheckSize(file, fileSize);
    if (status != HERR_OK) return status;
    // Only the bytes that were read go back: a short block keeps its length,
    // and the flag word reaches the file only when the block holds it.
    file.Seek(update.appInfo, kSeekFromStart);
    file.Write(update.newBlock, update.blockLength);
    return HERR_OK;
}

// Opens the file, checks it, updates it. `list` receives the record-list
// block. File failures are raised, after whatever had been written is put
// back.
HStatus UpdateTitledDocument(HFile& file, const char* title, std::uint16_t flag,
                             OwnedBlock& list) {
    file.Open(kOpenReadWriteExclusive);
    const HStatus recovered = RecoverInterruptedPreparation(file);
    if (recovered != HERR_OK) return recovered;

    std::uint8_t header[kPdbHeaderSize] = {};
    ReadPdbHeader(file, header);
    const std::uint32_t appInfoId = ReadBE32(header + kPdbAppInfoIdOffset);
    const std::int32_t count = PdbRecordCount(header);
    // A count of 32768 or more reads as negative: nothing is written.
    if (count < 0) return HERR_UNKNOWN_EXCEPTION;
    // A list read that stops short of what the file holds is raised here;
    // entries missing because the file ends are zero, which the layout
    // check refuses.
    BlockHandle entries = nullptr;
    const HStatus listStatus = ReadRecordList(file, count, &entries, nullptr);
    list.Reset(entries);
    if (listStatus != HERR_OK) return HERR_UNKNOWN_EXCEPTION;

    const HStatus layout = CheckDatabase(file, list, count, appInfoId);
    if (layout != HERR_OK) return layout;
    const std::uint32_t fileSize = file.GetSize();
    YieldToHost();

    Update update;
    update.record0 = Record0Offset(list);
    update.appInfo = std::int32_t(appInfoId);
    const std::size_t titleLength = TitleLength(title);
    MakeNewHead(file, fileSize, title, titleLength, update);
    const bool hasBlock = appInfoId > kNoAppInfoBelowOrAt;
    if (hasBlock) MakeNewBlock(file, fileSize, title, titleLength, flag, update);

    Journal journal;
    JournalTheUpdate(file, fileSize, update, journal);
    HStatus status = HERR_OK;
    std::uint8_t checkBuffer[kAppInfoMaxSize];
    try {
        status = WriteTheUpdate(file, fileSize, update, journal);
        if (status == HERR_OK) status = journal.Commit(file, checkBuffer, sizeof checkBuffer);
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    // After a failure the journal puts back what was written; should that
    // fail too, or should another program be writing to the file, the
    // journal stays for the next call.
    if (status != HERR_OK && !journal.AnotherWriter()) journal.Undo(file);
    journal.End();
    if (status == HERR_OK && hasBlock) YieldToHost();
    return status;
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
    try {
        status = UpdateTitledDocument(*file, title, flag, list);
    } catch (HException* record) {
        status = CaughtStatus(record);
    } catch (...) {
        status = HERR_UNKNOWN_EXCEPTION;
    }

    // Closed on every way out; the record list is never written back.
    file->Close();
    return status;
}
