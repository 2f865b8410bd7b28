// tools/text/TerminalText.cpp -- text that is safe to print on a terminal, and its width.
#include "tools/text/TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::uint32_t kFirstPrintable = 0x20;
constexpr std::uint32_t kDelete = 0x7F;
constexpr std::uint32_t kLastC1 = 0x9F;

bool IsControl(std::uint32_t codePoint) {
    return codePoint < kFirstPrintable || (codePoint >= kDelete && codePoint <= kLastC1);
}

void AppendByteEscape(std::uint8_t byte, std::string* out) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(byte));
    *out += escape;
}

// One character of the input, or one byte that is none, as it is printed.
// `raw` is where its bytes stand in the input.
void AppendSafe(std::uint32_t codePoint, const char* raw, std::size_t length, bool quoted,
                std::string* out) {
    if (codePoint == kNoCodePoint || IsControl(codePoint)) {
        for (std::size_t i = 0; i < length; ++i) AppendByteEscape(std::uint8_t(raw[i]), out);
        return;
    }
    if (quoted && (codePoint == '"' || codePoint == '\\')) *out += '\\';
    AppendUtf8(codePoint, out);
}

std::string SafeDevice(const std::string& bytes, DeviceCharset charset, bool quoted) {
    std::string out;
    for (const DeviceChar& c : DecodeDeviceText(charset, bytes))
        AppendSafe(c.codePoint, bytes.data() + c.offset, c.length, quoted, &out);
    return out;
}

std::string SafeUtf8(const std::string& text, bool quoted) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t codePoint = kNoCodePoint;
        std::size_t length = NextUtf8(text, at, &codePoint);
        if (length == 0) {
            length = 1;
            codePoint = kNoCodePoint;
        }
        AppendSafe(codePoint, text.data() + at, length, quoted, &out);
        at += length;
    }
    return out;
}

// The blocks of wide and full-width characters, in order.
struct Range {
    std::uint32_t first;
    std::uint32_t last;
};
constexpr Range kWideRanges[] = {
    {0x1100, 0x115F},    // Hangul initial consonants
    {0x2E80, 0x303E},    // CJK radicals, punctuation
    {0x3041, 0x33FF},    // kana, CJK symbols and compatibility
    {0x3400, 0x4DBF},    // CJK extension A
    {0x4E00, 0x9FFF},    // CJK unified ideographs
    {0xA000, 0xA4CF},    // Yi
    {0xAC00, 0xD7A3},    // Hangul syllables
    {0xF900, 0xFAFF},    // CJK compatibility ideographs
    {0xFE30, 0xFE4F},    // CJK compatibility forms
    {0xFF00, 0xFF60},    // full-width forms
    {0xFFE0, 0xFFE6},    // full-width signs
    {0x20000, 0x3FFFD},  // CJK extensions B and later
};

bool IsWide(std::uint32_t codePoint) {
    for (const Range& range : kWideRanges) {
        if (codePoint < range.first) return false;
        if (codePoint <= range.last) return true;
    }
    return false;
}

}  // namespace

std::string TerminalDeviceText(const std::string& bytes, DeviceCharset charset) {
    return SafeDevice(bytes, charset, false);
}

std::string TerminalUtf8Text(const std::string& text) { return SafeUtf8(text, false); }

std::string QuotedDeviceText(const std::string& bytes, DeviceCharset charset) {
    return "\"" + SafeDevice(bytes, charset, true) + "\"";
}

std::string QuotedUtf8Text(const std::string& text) { return "\"" + SafeUtf8(text, true) + "\""; }

std::size_t TerminalWidth(const std::string& utf8) {
    std::size_t columns = 0;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t length = NextUtf8(utf8, at, &codePoint);
        if (length == 0) {
            ++columns;  // not ours to measure; a byte takes a column at most
            ++at;
            continue;
        }
        columns += IsWide(codePoint) ? 2 : 1;
        at += length;
    }
    return columns;
}

std::string PadToWidth(const std::string& utf8, std::size_t columns) {
    const std::size_t width = TerminalWidth(utf8);
    return width >= columns ? utf8 : utf8 + std::string(columns - width, ' ');
}
