// tools/book/TextPrep.cpp -- a text file turned into the device text of a book, for `pdbprep make`.
//
// Line ends are found on the bytes themselves: CR and LF are never part of
// a character in UTF-8 or in any device set (the double-byte sets' trail
// bytes start at 0x40), so a line can be cut before it is decoded.
#include "tools/book/TextPrep.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr std::size_t kUtf8BomSize = 3;
constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Where a marked line's name starts: its first character that is not a
// space or a TAB (the line's end when it has none).
std::size_t NameStart(const std::string& line) {
    const std::size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? line.size() : start;
}

void CollectCharacters(const std::string& utf8, std::set<std::uint32_t>* characters) {
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t length = NextUtf8(utf8, at, &codePoint);
        if (length > 1) characters->insert(codePoint);
        at += length == 0 ? 1 : length;
    }
}

}  // namespace

TextPreparer::TextPreparer(const TextPrepSettings& settings, Sink sink)
    : settings(settings), sink(std::move(sink)) {}

void TextPreparer::Feed(const char* bytes, std::size_t length) {
    const char* end = bytes + length;
    while (bytes < end) {
        if (pendingCr) {
            pendingCr = false;
            if (*bytes == kLf) {
                ++bytes;
                EndLine(LineEnd::CrLf);
                continue;
            }
            EndLine(LineEnd::Cr);
        }
        // The rest of the line at once, up to its end or the piece's.
        const char* stop = bytes;
        while (stop < end && *stop != kLf && *stop != kCr) ++stop;
        line.append(bytes, std::size_t(stop - bytes));
        bytes = stop;
        if (bytes == end) break;
        if (*bytes++ == kLf) {
            EndLine(LineEnd::Lf);
        } else {
            pendingCr = true;
        }
    }
}

void TextPreparer::Finish() {
    if (pendingCr) {
        pendingCr = false;
        EndLine(LineEnd::Cr);
    }
    if (!line.empty()) EndLine(LineEnd::None);
}

void TextPreparer::ToUtf8(const std::string& bytes, std::string* out) {
    out->clear();
    if (settings.input.utf8) {
        // Checked as it is encoded; a BOM at the very start is no text.
        if (report.lines == 1 && bytes.compare(0, kUtf8BomSize, kUtf8Bom) == 0) {
            out->assign(bytes, kUtf8BomSize, std::string::npos);
        } else {
            *out = bytes;
        }
        return;
    }
    if (IsAscii(bytes)) {
        *out = bytes;  // every input set holds ASCII as itself
        return;
    }
    for (const DeviceChar& c : DecodeDeviceText(settings.input.device, bytes)) {
        if (c.codePoint == kNoCodePoint) {
            if (report.firstInvalidLine == 0) report.firstInvalidLine = report.lines;
            AppendUtf8(kReplacement, out);
        } else {
            AppendUtf8(c.codePoint, out);
        }
    }
}

void TextPreparer::ToDevice(const std::string& text, std::string* out) {
    if (IsAscii(text)) {
        *out = text;  // every set the book may have holds ASCII as itself
        return;
    }
    DeviceEncoding encoded = EncodeBookText(settings.device, text, std::string::npos);
    if (encoded.invalidInput && report.firstInvalidLine == 0)
        report.firstInvalidLine = report.lines;
    for (std::uint32_t codePoint : encoded.unwritable) {
        if (report.unwritable.size() < kMaxListed &&
            std::find(report.unwritable.begin(), report.unwritable.end(), codePoint) ==
                report.unwritable.end()) {
            report.unwritable.push_back(codePoint);
            report.unwritableLines.push_back(report.lines);
        }
    }
    if (!encoded.unwritable.empty()) {
        // Counted per character written as '?', not per kind.
        std::size_t at = 0;
        while (at < text.size()) {
            std::uint32_t codePoint = 0;
            std::size_t length = NextUtf8(text, at, &codePoint);
            if (length == 0) {
                length = 1;
            } else if (std::find(encoded.unwritable.begin(), encoded.unwritable.end(), codePoint) !=
                       encoded.unwritable.end()) {
                ++report.unwritableCount;
            }
            at += length;
        }
    }
    *out = std::move(encoded.bytes);
}

void TextPreparer::EndLine(LineEnd end) {
    ++report.lines;
    ToUtf8(line, &utf8);
    line.clear();
    if (!settings.watch.empty() && report.watchLine == 0 &&
        utf8.find(settings.watch) != std::string::npos) {
        report.watchLine = report.lines;
    }
    if (settings.collect && !IsAscii(utf8)) CollectCharacters(utf8, &report.characters);
    if (settings.mark != nullptr && std::regex_search(utf8, *settings.mark)) {
        utf8.insert(NameStart(utf8), settings.marker);
        ++report.marked;
    }
    ToDevice(utf8, &device);
    if (end != LineEnd::None) {
        if (!settings.keepLineEnds) {
            device += kLf;
        } else if (end == LineEnd::CrLf) {
            device += kCr;
            device += kLf;
        } else {
            device += end == LineEnd::Cr ? kCr : kLf;
        }
    }
    if (!device.empty()) {
        sink(reinterpret_cast<const std::uint8_t*>(device.data()), device.size());
    }
}
