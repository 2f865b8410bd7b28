// error/HException.cpp -- the error records and the throws that use them.
//
// Divisions:
//   1. HException: the status and the packed info entries
//   2. HFileException: file and directory entries, which go into gError
//   3. ClearErrorRecords, GetFileErrorRecord, CaughtStatus and ThrowError
//
// The records themselves (gError, gFileError) are defined with the other
// process-wide objects in module/ModuleObjects.cpp, which fixes their order
// of construction.
//
// Info entries lie back to back from the first byte of `info`, unaligned:
//   0  u32 LE  kind
//   4  u32 LE  length L of the text, its terminating zero included
//   8  L bytes the text and its zero
#include "error/HException.h"

#include <cstring>

namespace {

// ", " follows every text GetInfo joins, the last one included.
constexpr char kInfoSeparator[] = ", ";
constexpr std::uint32_t kInfoSeparatorLength = 2;

void StoreLE32(std::uint8_t* p, std::uint32_t value) {
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
    p[2] = std::uint8_t(value >> 16);
    p[3] = std::uint8_t(value >> 24);
}

std::uint32_t LoadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

const char* TextOrEmpty(const char* text) { return text == nullptr ? "" : text; }

}  // namespace

// ---------------------------------------------------------------------------
// 1. HException
// ---------------------------------------------------------------------------

HException::HException() : code(0), infoUsed(0) { Clear(); }

void HException::Clear() {
    code = 0;
    infoUsed = 0;
}

void HException::SetError(HStatus status) {
    if (code == 0) {
        code = status;
    }
}

void HException::GetError(HStatus* out) {
    if (out != nullptr) {
        *out = code;
    }
}

HStatus HException::AddInfo(std::uint32_t kind, const char* text) {
    text = TextOrEmpty(text);
    const std::size_t length = std::strlen(text) + 1;
    const std::size_t room = kInfoAreaSize - infoUsed;  // infoUsed never passes the area
    if (room < kInfoEntryHeadSize || length > room - kInfoEntryHeadSize) {
        return HERR_INFO_FULL;
    }
    std::uint8_t* entry = info + infoUsed;
    StoreLE32(entry, kind);
    StoreLE32(entry + 4, std::uint32_t(length));
    std::memcpy(entry + kInfoEntryHeadSize, text, length);
    infoUsed = std::uint16_t(infoUsed + kInfoEntryHeadSize + length);
    return 0;
}

HStatus HException::GetInfo(std::uint32_t kind, char* buffer, std::int32_t capacity) {
    if (buffer == nullptr) {
        return HERR_NO_INFO_BUFFER;
    }
    if (capacity < 1) {
        return HERR_INFO_TRUNCATED;  // not even the terminator fits
    }
    buffer[0] = 0;
    std::size_t used = 0;
    std::uint32_t pos = 0;
    while (infoUsed - pos >= kInfoEntryHeadSize) {
        const std::uint32_t entryKind = LoadLE32(info + pos);
        const std::uint32_t length = LoadLE32(info + pos + 4);
        if (length == 0 || length > infoUsed - pos - kInfoEntryHeadSize) {
            break;  // AddInfo never writes such an entry
        }
        if (entryKind == kind) {
            const char* text = reinterpret_cast<const char*>(info + pos + kInfoEntryHeadSize);
            const std::size_t n = length - 1;
            if (used + n + kInfoSeparatorLength + 1 > std::size_t(capacity)) {
                return HERR_INFO_TRUNCATED;
            }
            std::memcpy(buffer + used, text, n);
            std::memcpy(buffer + used + n, kInfoSeparator, kInfoSeparatorLength);
            used += n + kInfoSeparatorLength;
            buffer[used] = 0;
        }
        pos += kInfoEntryHeadSize + length;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// 2. HFileException
// ---------------------------------------------------------------------------

HFileException::HFileException() : HException() { Clear(); }

void HFileException::AddFileName(const char* name) { gError.AddInfo(HINFO_FILE_NAME, name); }

void HFileException::AddDirName(const char* directory) {
    gError.AddInfo(HINFO_DIR_NAME, directory);
}

// ---------------------------------------------------------------------------
// 3. Free functions
// ---------------------------------------------------------------------------

void ClearErrorRecords() {
    gError.Clear();
    gFileError.Clear();
}

HStatus GetFileErrorRecord(HFileException** out) {
    if (out != nullptr) {
        *out = &gFileError;
    }
    return 0;
}

HStatus CaughtStatus(HException* record) {
    HStatus status = 0;
    if (record != nullptr) {
        record->GetError(&status);
    }
    return status != 0 ? status : HERR_UNKNOWN_EXCEPTION;
}

void ThrowError(HStatus status, const char* message) {
    gError.SetError(status);
    gError.AddInfo(HINFO_MESSAGE, message);  // a full area loses the message, not the throw
    HException* record = &gError;
    throw record;
}
