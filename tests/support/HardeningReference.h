// tests/support/HardeningReference.h -- plain in-memory forms of the PalmDOC
// decoding and bookmark rules, written for checking, not for speed.
//
// The fuzz targets and the regression tests hold the library's buffered,
// file-based code against these: same bytes out, same bookmarks, same yields.
// Each function follows the rules one byte at a time, exactly as they are
// defined, with every bound checked before it is used.
//
// Divisions:
//   1. Decompression of one record
//   2. The marker declared at the end of a text
//   3. The bookmark scan
#ifndef MORVATCH_TESTS_SUPPORT_HARDENINGREFERENCE_H
#define MORVATCH_TESTS_SUPPORT_HARDENINGREFERENCE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file/CodePage.h"

namespace reference {

// ---------------------------------------------------------------------------
// 1. Decompression of one record
// ---------------------------------------------------------------------------

constexpr std::size_t kRecordLimit = 32768;

// Expands `input` into `out`. False when the codes break the format's limits
// (more than 32768 bytes out, a distance of 0 or beyond what this record has
// produced, an operand byte past the input).
inline bool Decompress(const std::uint8_t* input, std::size_t length,
                       std::vector<std::uint8_t>* out) {
    out->clear();
    std::size_t in = 0;
    while (in < length) {
        const std::uint8_t c = input[in++];
        if (c == 0x00 || (c >= 0x09 && c <= 0x7F)) {
            if (out->size() == kRecordLimit) return false;
            out->push_back(c);
        } else if (c <= 0x08) {
            if (c > length - in || c > kRecordLimit - out->size()) return false;
            out->insert(out->end(), input + in, input + in + c);
            in += c;
        } else if (c <= 0xBF) {
            if (in == length) return false;
            const std::uint32_t v = (std::uint32_t(c) << 8) | input[in++];
            const std::size_t distance = (v >> 3) & 0x7FF;
            const std::size_t count = (v & 7) + 3;
            if (distance == 0 || distance > out->size()) return false;
            if (count > kRecordLimit - out->size()) return false;
            for (std::size_t k = 0; k < count; ++k) out->push_back((*out)[out->size() - distance]);
        } else {
            if (kRecordLimit - out->size() < 2) return false;
            out->push_back(0x20);
            out->push_back(std::uint8_t(c ^ 0x80));
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// 2. The marker declared at the end of a text
// ---------------------------------------------------------------------------

constexpr std::size_t kTailWindow = 1024;
constexpr std::size_t kMaxMarker = 63;

constexpr std::uint32_t kNoDeclaration = 0xFFFFFFFFu;

struct MarkerResult {
    bool found = false;
    std::string marker;                         // the marker, when found
    std::uint32_t declaredAt = kNoDeclaration;  // the offset of its first byte, when found
    bool declaredWithNul = false;               // the declaration held a zero byte
};

inline MarkerResult FindMarker(const std::uint8_t* text, std::size_t size) {
    MarkerResult result;
    const std::size_t windowLength = size < kTailWindow ? size : kTailWindow;
    const std::uint8_t* tail = text + (size - windowLength);
    std::size_t count = 0;
    bool inside = false;
    std::size_t start = 0;
    bool started = false;
    for (std::size_t i = windowLength; i-- > 0;) {
        const std::uint8_t b = tail[i];
        if (!inside && b >= 0x20 && b <= 0x7F) ++count;
        if (b == '>' && count < 16) {
            inside = true;
        } else if (inside && b == '\r') {
            inside = false;
        }
        if (b == '<' && inside) {
            start = i;
            started = true;
            break;
        }
    }
    if (!started) return result;
    std::string declared;
    for (std::size_t i = start + 1; i < windowLength && tail[i] != '>'; ++i) {
        if (tail[i] == '\r' || tail[i] == '\n') return result;
        declared.push_back(char(tail[i]));
    }
    if (declared.size() > kMaxMarker) return result;
    result.declaredWithNul = declared.find('\0') != std::string::npos;
    const std::string marker = declared.c_str();  // as a NUL-terminated text
    if (marker.size() < 2) return result;
    result.found = true;
    result.marker = marker;
    result.declaredAt = std::uint32_t(size - windowLength + start + 1);
    return result;
}

// ---------------------------------------------------------------------------
// 3. The bookmark scan
// ---------------------------------------------------------------------------

constexpr std::size_t kNameLimit = 15;
constexpr std::uint32_t kYieldEvery = 512;

struct Bookmark {
    std::string name;  // the bytes stored in the 16-byte field, zeros after them not included
    std::uint32_t position;
    bool operator==(const Bookmark& o) const { return name == o.name && position == o.position; }
};

struct ScanResult {
    std::vector<Bookmark> bookmarks;
    std::uint32_t yields = 0;
    std::uint32_t finalPosition = 0;  // where the text file stands afterwards
};

// `marker` is 2 to 63 bytes, none of them zero. The occurrence that starts
// at `declaredAt` is the declaration and never makes a bookmark.
inline ScanResult Scan(const std::uint8_t* text, std::uint32_t size, const std::string& marker,
                       std::uint32_t declaredAt) {
    ScanResult result;
    const std::uint32_t m = std::uint32_t(marker.size());
    if (size == 0) return result;
    std::uint32_t p = 0;    // bytes consumed
    std::uint32_t pos = 0;  // the file's position
    auto readByte = [&](std::uint8_t* b) {
        if (pos >= size) return false;
        *b = text[pos++];
        return true;
    };
    while (p < size) {
        std::uint8_t c = 0;
        readByte(&c);
        ++p;
        if (c == '>' && p + m + 1 >= size) break;
        if (c == std::uint8_t(marker[0])) {
            char window[64] = {};
            window[0] = char(c);
            std::uint32_t got = 0;
            while (got < m - 1 && readByte(reinterpret_cast<std::uint8_t*>(&window[1 + got])))
                ++got;
            if (std::strcmp(window, marker.c_str()) != 0) {
                pos = p;
            } else {
                const bool isDeclaration = p - 1 == declaredAt;
                p += got;
                Bookmark entry{std::string(), p};
                std::uint8_t b = 0;
                while (entry.name.size() < kNameLimit && readByte(&b)) {
                    ++p;
                    if (b == '\t' || b == '\n' || b == '\r') break;
                    entry.name.push_back(char(b));
                }
                if (entry.name.size() == kNameLimit) {
                    // A cut name keeps whole characters of the system's code page.
                    std::size_t i = 0;
                    while (i < kNameLimit) {
                        const std::size_t width =
                            IsDoubleByteLead(std::uint8_t(entry.name[i])) ? 2 : 1;
                        if (i + width > kNameLimit) break;
                        i += width;
                    }
                    entry.name.resize(i);
                }
                if (!isDeclaration && p + 3 < size) result.bookmarks.push_back(entry);
                pos = p;
            }
        }
        if (p % kYieldEvery == 0) ++result.yields;
    }
    result.finalPosition = pos;
    return result;
}

}  // namespace reference

#endif  // MORVATCH_TESTS_SUPPORT_HARDENINGREFERENCE_H
