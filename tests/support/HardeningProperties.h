// tests/support/HardeningProperties.h -- the properties the fuzz targets
// check, in one place, so that the regression tests replay a saved input
// through exactly the same checks on both builds.
//
// Every check returns an empty string when the property holds, otherwise a
// short description of what broke. The fuzz targets abort on a non-empty
// answer; the regression tests report it.
//
// An input is laid out as the fuzz targets take it:
//   decompression  the record's bytes
//   bookmarks      byte 0 picks the mode: even, the rest is a text whose own
//                  declaration gives the marker; odd, bytes 1..k
//                  (k = 2 + byte0 / 2 % 8) are a marker of our choosing and the
//                  rest is the text
//   preparation    byte 0 is the host's side of the call, the rest the file:
//                    bit 0     the type forced into bytes 60..63: TEXt or RCH1
//                    bits 1-2  the title: empty, short, 63 characters, 64 with
//                              no terminator
//                    bit 3     the flag: 0 or 1 (bit 4 turns 1 into 256)
//                    bit 5     with TEXt: the rest is not the file but the
//                              recipe of a well-formed PalmDOC database
//                              (StructuredPalmDoc), so that mutations explore
//                              the preparation rather than the damage checks
//
// Divisions:
//   1. Decompression against the plain decoder
//   2. Marker and scan against the byte-at-a-time rules
//   3. The whole preparation through PrepFileForSendingEx
#ifndef MORVATCH_TESTS_SUPPORT_HARDENINGPROPERTIES_H
#define MORVATCH_TESTS_SUPPORT_HARDENINGPROPERTIES_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "memory/Block.h"
#include "pdb/Bookmarks.h"
#include "pdb/Decompress.h"
#include "pdb/PdbLayout.h"
#include "plugin/Exports.h"
#include "tests/support/HardeningReference.h"

namespace properties {

using Bytes = std::vector<std::uint8_t>;

// Counts the yields the library makes; the caller points the seam's
// SyncYieldCycles at CountingYield.
inline std::uint32_t& YieldCount() {
    static std::uint32_t count = 0;
    return count;
}
inline std::uint32_t CountingYield(std::uint32_t) {
    ++YieldCount();
    return 0;
}

// ---------------------------------------------------------------------------
// 1. Decompression against the plain decoder
// ---------------------------------------------------------------------------

// `target` is open for reading and writing; its old contents do not matter.
inline std::string CheckDecompress(HFile* target, const std::uint8_t* data, std::size_t size) {
    Bytes expected;
    const bool valid = reference::Decompress(data, size, &expected);
    std::uint16_t expanded = 0xBEEF;
    HStatus status = 0;
    std::uint32_t end = 0;
    Bytes written;
    try {
        target->Seek(0, os::kSeekBegin);
        status = DecompressRecord(data, std::uint32_t(size), target, &expanded);
        end = target->Tell();
        written.resize(end);
        target->Seek(0, os::kSeekBegin);
        std::uint32_t got = end;
        if (end) target->Read(written.data(), &got);
        if (got != end) return "the written bytes cannot be read back";
    } catch (HException*) {
        return "a file operation on the target failed";
    }
    if (valid) {
        if (status != 0) return "a valid record was refused";
        if (expanded != expected.size()) return "wrong expanded length";
        if (written != expected) return "wrong expanded bytes";
    } else {
        if (status != HERR_BAD_DATABASE) return "a broken record was not refused as damaged";
        if (expanded != 0) return "a refused record reported an expanded length";
        if (end != 0) return "a refused record wrote to the target";
    }
    return "";
}

// ---------------------------------------------------------------------------
// 2. Marker and scan against the byte-at-a-time rules
// ---------------------------------------------------------------------------

inline bool UsableMarker(const std::string& marker) {
    if (marker.size() < 2 || marker.size() > kMaxMarkerLength) return false;
    for (char c : marker)
        if (c == 0 || c == '<' || c == '>' || c == '\r' || c == '\n') return false;
    return true;
}

// `declaredAt` is where the declaration's marker starts, or kNoDeclaration.
inline std::string CheckScan(HFile* file, const std::uint8_t* text, std::size_t size,
                             const std::string& marker, std::uint32_t declaredAt) {
    const reference::ScanResult expected =
        reference::Scan(text, std::uint32_t(size), marker, declaredAt);
    BlockHandle list = BlockNew(0);
    if (list == nullptr) return "no memory for the bookmark list";
    YieldCount() = 0;
    const HStatus status = ScanBookmarks(file, marker.c_str(), list, declaredAt);
    std::string failure;
    if (status != 0)
        failure = "the scan returned a non-zero status";
    else if (YieldCount() != expected.yields)
        failure = "the scan yielded a different number of times";
    else if (file->Tell() != expected.finalPosition)
        failure = "the scan left the text at another position";
    const std::uint32_t bytes = BlockSize(list);
    if (failure.empty() && bytes % kBookmarkEntrySize != 0)
        failure = "the bookmark list holds a partial entry";
    if (failure.empty() && bytes / kBookmarkEntrySize != expected.bookmarks.size())
        failure = "a different number of bookmarks";
    if (failure.empty()) {
        const std::uint8_t* entries = BlockLock(list);
        for (std::size_t i = 0; i < expected.bookmarks.size() && failure.empty(); ++i) {
            BookmarkEntry entry;
            std::memcpy(&entry, entries + i * kBookmarkEntrySize, sizeof entry);
            const reference::Bookmark& want = expected.bookmarks[i];
            char name[kBookmarkNameSize] = {};
            std::memcpy(name, want.name.data(), want.name.size());
            if (std::memcmp(entry.name, name, kBookmarkNameSize) != 0)
                failure = "a bookmark's name differs";
            else if (entry.position != want.position)
                failure = "a bookmark's position differs";
        }
        BlockUnlock(list);
    }
    BlockFree(list);
    return failure;
}

// `openText` writes the text to a file and opens it for the library (the
// caller deletes the object afterwards through `closeText`).
inline std::string CheckBookmarks(
    const std::function<HFile*(const std::uint8_t*, std::size_t)>& openText,
    const std::uint8_t* data, std::size_t size) {
    if (size == 0) return "";
    const std::uint8_t mode = data[0];
    std::string chosen;
    std::size_t skip = 1;
    if (mode & 1) {
        const std::size_t length = 2 + (mode / 2) % 8;
        if (size < 1 + length) return "";
        chosen.assign(reinterpret_cast<const char*>(data + 1), length);
        if (!UsableMarker(chosen)) return "";
        skip += length;
    }
    const std::uint8_t* text = data + skip;
    const std::size_t textSize = size - skip;

    std::string failure;
    HFile* file = nullptr;
    try {
        file = openText(text, textSize);
        char marker[kMarkerBufferSize];
        std::memset(marker, 0x5A, sizeof marker);
        std::uint32_t declaredAt = 0;
        const std::uint32_t found = FindBookmarkMarker(marker, file, &declaredAt);
        const reference::MarkerResult expected = reference::FindMarker(text, textSize);
        if (found != 0 && found != 1) {
            failure = "the marker search answered neither 0 nor 1";
        } else if (found && std::memchr(marker, 0, kMaxMarkerLength + 1) == nullptr) {
            failure = "the marker is not terminated within 64 bytes";
        } else if (found && !UsableMarker(marker)) {
            failure = "the marker found breaks the marker rules";
        } else if (!found && marker[0] != 0) {
            failure = "no marker, but the buffer was not cleared";
        } else if (!expected.declaredWithNul && bool(found) != expected.found) {
            // A declaration holding a zero byte reads as a shorter text; how
            // much of it counts is not pinned down, so only the rules above hold.
            failure = "the marker search disagrees on whether there is a marker";
        } else if (!expected.declaredWithNul && found && expected.marker != marker) {
            failure = "a different marker was found";
        } else if (!expected.declaredWithNul &&
                   (found ? declaredAt != expected.declaredAt : declaredAt != kNoDeclaration)) {
            failure = "the declaration was placed elsewhere";
        } else if (mode & 1) {
            // A marker of our choosing: the declaration is skipped only when
            // it declares that very marker, as in a preparation.
            failure = CheckScan(file, text, textSize, chosen,
                                found && chosen == marker ? declaredAt : kNoDeclaration);
        } else if (found) {
            failure = CheckScan(file, text, textSize, marker, declaredAt);
        }
    } catch (HException*) {
        failure = "a file operation on the text failed";
    }
    delete file;
    return failure;
}

// ---------------------------------------------------------------------------
// 3. The whole preparation through PrepFileForSendingEx
// ---------------------------------------------------------------------------

constexpr std::uint32_t kRecord0HeadSize = 94;
constexpr std::uint32_t kNoAppInfoBelowOrAt = 32;
constexpr std::uint32_t kAppInfoMaxSize = 110;

inline SendPrepInfo DescriptorFor(std::uint8_t control) {
    SendPrepInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = kSendPrepInfoSize;
    switch ((control >> 1) & 3) {
        case 0:
            break;
        case 1:
            std::strcpy(info.title, "A fuzzed title");
            break;
        case 2:
            std::memset(info.title, 'T', kTitleSize - 1);
            break;
        case 3:
            std::memset(info.title, 'L', kTitleSize);
            break;  // no terminator
    }
    info.flag = (control & 8) ? ((control & 16) ? 256 : 1) : 0;
    return info;
}

constexpr std::uint8_t kTitledBit = 0x01;
constexpr std::uint8_t kStructuredBit = 0x20;

// A quick greedy PalmDOC compressor for the recipes: back-references found
// through a hash of three bytes, space pairs, literal runs of one for the
// bytes that need them. Linear in the record, so fuzzing stays fast; the
// result is valid however the input looks.
inline Bytes QuickCompress(const std::string& text) {
    constexpr std::size_t kHashSize = 4096;
    constexpr std::size_t kWindow = 2047;
    constexpr std::size_t kMinMatch = 3;
    constexpr std::size_t kMaxMatch = 10;
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::vector<std::size_t> last(kHashSize, SIZE_MAX);
    Bytes out;
    std::size_t i = 0;
    while (i < n) {
        if (i + kMinMatch <= n) {
            const std::size_t h = ((in[i] << 8) ^ (in[i + 1] << 4) ^ in[i + 2]) % kHashSize;
            const std::size_t j = last[h];
            last[h] = i;
            if (j != SIZE_MAX && i - j <= kWindow) {
                std::size_t length = 0;
                while (length < kMaxMatch && i + length < n && in[j + length] == in[i + length])
                    ++length;
                if (length >= kMinMatch) {
                    const std::uint32_t v =
                        0x8000u | (std::uint32_t(i - j) << 3) | std::uint32_t(length - kMinMatch);
                    out.push_back(std::uint8_t(v >> 8));
                    out.push_back(std::uint8_t(v));
                    i += length;
                    continue;
                }
            }
        }
        const std::uint8_t c = in[i];
        if (c == ' ' && i + 1 < n && in[i + 1] >= 0x40 && in[i + 1] <= 0x7F) {
            out.push_back(std::uint8_t(in[i + 1] ^ 0x80));
            i += 2;
        } else if ((c >= 0x01 && c <= 0x08) || c >= 0x80) {
            out.push_back(0x01);
            out.push_back(c);
            ++i;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

inline void PutBE16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}
inline void PutBE32(Bytes& b, std::size_t at, std::uint32_t v) {
    PutBE16(b, at, v >> 16);
    PutBE16(b, at + 2, v & 0xFFFF);
}

// A PalmDOC database made from a recipe:
//   byte 0   text records: 1 + byte % 6
//   byte 1   bit 0 stored plain (else compressed); bits 1-2 extra records
//            after the text; bit 3 recordCount off by byte 2 (signed); bit 4
//            a size table already in record 0; bit 5 byte 3 of record 0
//            already 3; bit 6 one byte of the result changed (bytes 3..5:
//            where, big-endian, and the XOR); bit 7 the text declares "##"
//   byte 2   recordCount's offset, when asked
//   byte 3-5 the changed byte
//   byte 6   bytes between the record list and record 0: byte % 8
//   rest     the text (at most kRecipeText bytes), split evenly over the text
//            records
inline Bytes StructuredPalmDoc(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kRecipe = 7;
    constexpr std::size_t kRecipeText = 16384;
    std::uint8_t recipe[kRecipe] = {};
    std::memcpy(recipe, data, std::min(size, kRecipe));
    std::string text = size > kRecipe ? std::string(reinterpret_cast<const char*>(data + kRecipe),
                                                    std::min(size - kRecipe, kRecipeText))
                                      : std::string("x");
    const std::uint8_t options = recipe[1];
    const bool plain = options & 0x01;
    if (options & 0x80) text += "\n<##>\n";

    const std::size_t count = 1 + recipe[0] % 6;
    const std::size_t piece = std::max<std::size_t>(1, (text.size() + count - 1) / count);
    std::vector<Bytes> records;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::string part = text.substr(at, piece);
        records.push_back(plain ? Bytes(part.begin(), part.end()) : QuickCompress(part));
    }
    const std::size_t textRecords = records.size();
    for (int i = 0; i < ((options >> 1) & 3); ++i)
        records.push_back(Bytes(std::size_t(10 + 7 * i), std::uint8_t(0x41 + i)));

    Bytes record0(16, 0);
    PutBE16(record0, 0, plain ? 1 : 2);
    PutBE16(record0, 2, (options & 0x20) ? 3 : 0);
    PutBE32(record0, 4, std::uint32_t(text.size()));
    int recordCount = int(textRecords);
    if (options & 0x08) recordCount += int(std::int8_t(recipe[2]));
    PutBE16(record0, 8, std::uint32_t(recordCount) & 0xFFFF);
    PutBE16(record0, 10, 4096);
    if (options & 0x10) record0.insert(record0.end(), 2 * textRecords, 0x10);
    records.insert(records.begin(), record0);

    const std::size_t listEnd = kPdbHeaderSize + kPdbRecordEntrySize * records.size();
    Bytes file(listEnd + recipe[6] % 8, 0);
    std::memcpy(file.data(), "Fuzz recipe", 11);
    std::memcpy(file.data() + kPdbTypeOffset, "TEXtREAd", 8);
    PutBE16(file, kPdbNumRecordsOffset, std::uint32_t(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t entry = kPdbHeaderSize + kPdbRecordEntrySize * i;
        PutBE32(file, entry, std::uint32_t(file.size()));
        PutBE32(file, entry + 4, std::uint32_t(i + 1));  // attributes 0, unique ID i + 1
        file.insert(file.end(), records[i].begin(), records[i].end());
    }
    if ((options & 0x40) && !file.empty()) {
        const std::size_t where = ((std::size_t(recipe[3]) << 8) | recipe[4]) % file.size();
        file[where] ^= recipe[5] ? recipe[5] : 0xFF;
    }
    return file;
}

inline Bytes FileFor(std::uint8_t control, const std::uint8_t* data, std::size_t size) {
    if ((control & (kTitledBit | kStructuredBit)) == kStructuredBit) {
        Bytes file = StructuredPalmDoc(data, size);
        if (file.size() >= kPdbHeaderSize) std::memcpy(file.data() + kPdbTypeOffset, "TEXt", 4);
        return file;
    }
    Bytes file(data, data + size);
    // A file too short to carry a type is of no interest: give it one.
    if (file.size() < kPdbHeaderSize) file.resize(kPdbHeaderSize, 0);
    const char* type = (control & kTitledBit) ? "RCH1" : "TEXt";
    std::memcpy(file.data() + kPdbTypeOffset, type, 4);
    return file;
}

// What a preparation check needs of its surroundings.
struct Files {
    std::function<void(const std::string&, const Bytes&)> write;
    std::function<Bytes(const std::string&)> read;
    // Names in the library's temporary folder other than the database's.
    std::function<std::vector<std::string>()> strays;
};

// The part of the file that the RCH1 update may write in its application-
// info block: [from, to), empty when there is none.
struct Range {
    std::uint64_t from = 0, to = 0;
    bool Overlaps(std::uint64_t a, std::uint64_t b) const {
        return from < to && from < b && a < to;
    }
    bool Holds(std::uint64_t i) const { return i >= from && i < to; }
};

inline Range AppInfoRange(const Bytes& file) {
    Range range;
    const std::uint32_t appInfo = ReadBE32(file.data() + kPdbAppInfoIdOffset);
    if (appInfo <= kNoAppInfoBelowOrAt || appInfo >= file.size()) return range;
    std::uint32_t length = file[appInfo];
    if (std::uint64_t(appInfo) + 1 < file.size()) length |= std::uint32_t(file[appInfo + 1]) << 8;
    length = std::min<std::uint32_t>(length, kAppInfoMaxSize);
    range.from = appInfo;
    range.to = std::min<std::uint64_t>(std::uint64_t(appInfo) + length, file.size());
    return range;
}

inline std::string CheckTitledUpdate(const Files& files, const std::string& path,
                                     const Bytes& before, const SendPrepInfo& info) {
    const Bytes after = files.read(path);
    const std::int32_t count = PdbRecordCount(before.data());
    if (count <= 0) return "";
    const std::uint64_t listEnd = kPdbHeaderSize + std::uint64_t(count) * kPdbRecordEntrySize;
    const Range block = AppInfoRange(before);

    // Record 0's title never lands on the header or the record list.
    const std::uint64_t shared = std::min<std::uint64_t>({listEnd, before.size(), after.size()});
    for (std::uint64_t i = 0; i < shared; ++i) {
        if (!block.Holds(i) && before[i] != after[i])
            return "the update changed the header or the record list";
    }
    if (before.size() < listEnd) return "";
    const std::uint32_t record0 = ReadBE32(before.data() + kPdbHeaderSize);
    if (block.Overlaps(0, listEnd) ||
        block.Overlaps(record0, std::uint64_t(record0) + kRecord0HeadSize))
        return "";
    PrepFileForSendingEx(path.c_str(), &info);
    if (files.read(path) != after)
        return "a second update with the same title and flag changed the file";
    return "";
}

// Is a failure status one the call that returned it can stand behind? Every
// exported call starts with both error records cleared, so the records hold
// that call's own first failure: the status is the one they hold, or one of
// the library's codes for what it detects itself (no memory, a block that
// cannot grow, a damaged database, a copy that came up short, an exception
// that is no error record).
inline bool IsThisCallsOwnStatus(std::uint32_t status) {
    return status == gFileError.Code() || status == gError.Code() || status == HERR_NO_MEMORY ||
           status == E_OUTOFMEMORY || status == HERR_BAD_DATABASE || status == HERR_FILE_COPY ||
           status == HERR_UNKNOWN_EXCEPTION;
}

// Writes the file, prepares it, and checks:
//   - a non-zero status is the call's own (IsThisCallsOwnStatus);
//   - a non-zero status leaves the file byte-identical;
//   - no temporary file is left behind;
//   - TEXt, status 0: a second preparation leaves the file byte-identical;
//   - RCH1, status 0: the header and record list are unchanged except where
//     the application-info block lies over them, and a second update with
//     the same title and flag leaves the file byte-identical wherever the
//     block lies clear of the header, the record list and record 0's first
//     94 bytes.
inline std::string CheckPrepare(const Files& files, const std::string& path,
                                const std::uint8_t* data, std::size_t size) {
    if (size == 0) return "";
    const std::uint8_t control = data[0];
    const SendPrepInfo info = DescriptorFor(control);
    const Bytes before = FileFor(control, data + 1, size - 1);
    files.write(path, before);

    const std::uint32_t status = PrepFileForSendingEx(path.c_str(), &info);
    if (!files.strays().empty()) return "a temporary file was left behind";
    if (status != 0) {
        if (!IsThisCallsOwnStatus(status)) return "the status is none the call recorded";
        if (files.read(path) != before) return "a failed preparation changed the file";
        return "";
    }
    std::string failure;
    if (control & kTitledBit) {
        failure = CheckTitledUpdate(files, path, before, info);
    } else {
        const Bytes once = files.read(path);
        PrepFileForSendingEx(path.c_str(), &info);
        if (files.read(path) != once) failure = "a second preparation changed a prepared file";
    }
    if (failure.empty() && !files.strays().empty()) failure = "a temporary file was left behind";
    return failure;
}

}  // namespace properties

#endif  // MORVATCH_TESTS_SUPPORT_HARDENINGPROPERTIES_H
