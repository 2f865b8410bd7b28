// file/HFileRef.cpp -- an HFile held in a memory block, and the offline probe.
//
// A file can be handed on as a memory block instead of an object, in one of
// two forms: a path block (the path alone) or a reference record (the path
// with the type and creator codes and the drive flags). Reading a reference
// back asks the outside offline probe whether a network file is offline.
//
// Divisions of this file:
//   1. Layouts of the two forms
//   2. Reading a block safely
//   3. Path blocks: WritePathBlock, InitFromPathBlock
//   4. References: ExchangeReference
//   5. The offline probe
//
// Blocks may come from anywhere, so nothing here reads or writes past a
// block's size prefix: a short block counts as zero beyond its end, and a
// block too small for the path is refused rather than overrun. A path field
// that holds 260 bytes or more before its terminator (or none within the
// field) is never cut, since the cut path can name another file that
// exists: the object takes the too-long state SetPath gives such a path.
// An object in that state has no path to store, so storing refuses with
// the same status its other operations raise.
#include <cstring>

#include "file/HFile.h"
#include "platform/os.h"

// ---------------------------------------------------------------------------
// 1. Layouts (offsets count from the block's data, after its size prefix;
//    every word is little-endian)
// ---------------------------------------------------------------------------
namespace {

// Path block:
//   0   4    marker, written as 0xFFFFFFFF, not read back
//   4   22   left as they are by the writer, ignored by the reader
//   26  ...  path, NUL-terminated (at most 260 bytes with the terminator)
constexpr std::uint32_t kPathBlockMarkerOffset = 0;
constexpr std::uint32_t kPathBlockMarker = 0xFFFFFFFFu;
constexpr std::uint32_t kPathBlockPathOffset = 26;

// Reference record, 276 bytes, always at data offset 0:
//   0   4    fileType (four-character code, first character in the high byte,
//            so it is stored at offset 3)
//   4   4    fileCreator, same form
//   8   4    removable, 0 or 1
//   12  4    network, 0 or 1
//   16  260  path, NUL-terminated, zero after the terminator
constexpr std::uint32_t kRefTypeOffset = 0;
constexpr std::uint32_t kRefCreatorOffset = 4;
constexpr std::uint32_t kRefRemovableOffset = 8;
constexpr std::uint32_t kRefNetworkOffset = 12;
constexpr std::uint32_t kRefPathOffset = 16;
constexpr std::uint32_t kRefPathFieldSize = kPathSize;
constexpr std::uint32_t kRefRecordSize = kRefPathOffset + kRefPathFieldSize;  // 276
static_assert(kRefRecordSize == 276, "reference record layout");

// A null handle, or one the system cannot lock, is not a block.
constexpr HStatus kNotABlock = HERR_FROM_OS(os::kErrorInvalidHandle);

void PutLE32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t GetLE32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16) |
           (std::uint32_t(at[3]) << 24);
}

// ---------------------------------------------------------------------------
// 2. Reading a block safely
// ---------------------------------------------------------------------------

// Copies `count` bytes from data offset `offset` of a locked block of `size`
// data bytes into `out`; whatever lies beyond the block's end reads as zero.
void CopyBounded(std::uint8_t* out, const std::uint8_t* data, std::uint32_t size,
                 std::uint32_t offset, std::uint32_t count) {
    std::memset(out, 0, count);
    if (offset >= size) return;
    const std::uint32_t available = size - offset;
    std::memcpy(out, data + offset, count < available ? count : available);
}

// Room for a path taken from a field: kPathSize bytes, and one more for a
// terminator after a field that holds none, so that SetPath sees a path of
// kPathSize bytes and refuses it.
constexpr std::uint32_t kTakenPathSize = kPathSize + 1;

// Takes a path from a field of kPathSize bytes into `path`: up to its
// terminator, or all kPathSize bytes when it has none (too long to use).
void TakePathField(char* path, const std::uint8_t* field) {
    std::uint32_t length = 0;
    while (length < kPathSize && field[length] != 0) ++length;
    std::memcpy(path, field, length);
    path[length] = '\0';
}

// What storing answers for an object without a usable path.
constexpr HStatus kPathTooLongStatus = HERR_FROM_OS(os::kErrorFilenameExcedRange);

// True when a path begins with two backslashes: the network form.
bool IsNetworkForm(const char* path) { return path[0] == '\\' && path[1] == '\\'; }

std::uint32_t ProbeOffline(const char* path);

}  // namespace

// ---------------------------------------------------------------------------
// 3. Path blocks
// ---------------------------------------------------------------------------

// The block must already hold the marker, the 22 bytes the writer leaves
// alone, the path and its terminator; it is never grown. A block too small
// for the path is left untouched and answers E_OUTOFMEMORY, the status of a
// block that cannot take what it is given.
HStatus HFile::WritePathBlock(BlockHandle block) {
    std::uint8_t* data = BlockLock(block);
    if (data == nullptr) return kNotABlock;

    if (pathTooLong) {
        BlockUnlock(block);
        return kPathTooLongStatus;
    }
    const std::uint32_t size = BlockSize(block);
    const std::uint32_t needed = static_cast<std::uint32_t>(std::strlen(path)) + 1;
    if (size < kPathBlockPathOffset || needed > size - kPathBlockPathOffset) {
        BlockUnlock(block);
        return E_OUTOFMEMORY;
    }
    std::memcpy(data + kPathBlockPathOffset, path, needed);
    PutLE32(data + kPathBlockMarkerOffset, kPathBlockMarker);
    BlockUnlock(block);
    return 0;
}

HStatus HFile::InitFromPathBlock(BlockHandle block) {
    std::uint8_t* data = BlockLock(block);
    if (data == nullptr) return kNotABlock;

    std::uint8_t field[kPathSize];
    CopyBounded(field, data, BlockSize(block), kPathBlockPathOffset, kPathSize);
    BlockUnlock(block);

    char newPath[kTakenPathSize];
    TakePathField(newPath, field);
    return SetPath(newPath);
}

// ---------------------------------------------------------------------------
// 4. References
// ---------------------------------------------------------------------------

// An empty block receives a reference to this object; a filled block gives
// this object the reference it holds.
HStatus HFile::ExchangeReference(BlockHandle block) {
    if (block == nullptr) return kNotABlock;
    const std::uint32_t size = BlockSize(block);

    if (size == 0) {
        if (pathTooLong) return kPathTooLongStatus;  // the block stays empty
        std::uint8_t record[kRefRecordSize] = {};
        PutLE32(record + kRefTypeOffset, fileType);
        PutLE32(record + kRefCreatorOffset, fileCreator);
        PutLE32(record + kRefRemovableOffset, removable);
        PutLE32(record + kRefNetworkOffset, network);
        std::memcpy(record + kRefPathOffset, path, std::strlen(path) + 1);
        if (BlockAppend(record, block, static_cast<std::int32_t>(kRefRecordSize)) == nullptr)
            return E_OUTOFMEMORY;
        return 0;
    }

    const std::uint8_t* data = BlockLock(block);
    if (data == nullptr) return kNotABlock;
    std::uint8_t record[kRefRecordSize];
    CopyBounded(record, data, size, 0, kRefRecordSize);
    BlockUnlock(block);

    char newPath[kTakenPathSize];
    TakePathField(newPath, record + kRefPathOffset);
    LetGoOfFile(newPath);

    fileType = GetLE32(record + kRefTypeOffset);
    fileCreator = GetLE32(record + kRefCreatorOffset);
    // The flags are 0 or 1 throughout the object; a record with another
    // value in a flag word counts it as set.
    removable = GetLE32(record + kRefRemovableOffset) != 0 ? 1 : 0;
    network = GetLE32(record + kRefNetworkOffset) != 0 ? 1 : 0;
    StorePath(newPath);

    // The drive is not classified again; a path in the network form is a
    // network file whatever the record says. Without a usable path there is
    // nothing to ask the probe about.
    if (IsNetworkForm(path)) network = 1;
    offline = (network != 0 && !pathTooLong) ? ProbeOffline(path) : 0;
    return 0;
}

// ---------------------------------------------------------------------------
// 5. The offline probe
// ---------------------------------------------------------------------------
//
// An outside module, when the process has already loaded it, can tell
// whether a network file is offline. It is never loaded from here: with no
// such module, or without its export, every file counts as online. Its
// export takes a pointer to the path and answers non-zero for offline.
//
// The names of the module and its export on each system are facts of the
// seam (platform/os.h).
namespace {

using IsFileOffLineFn = std::uint32_t(OS_STDCALL*)(const char* path);

std::uint32_t ProbeOffline(const char* path) {
    os::ModuleHandle module = os::FindLoadedModule(os::kOfflineProbeModule);
    if (module == nullptr) return 0;
    void* entry = os::FindExport(module, os::kOfflineProbeExport);
    if (entry == nullptr) return 0;
    IsFileOffLineFn isFileOffLine = reinterpret_cast<IsFileOffLineFn>(entry);
    const os::UnguardedScope outsideCode;  // its faults are for its own handlers
    return isFileOffLine(path);
}

}  // namespace
