// tools/text/Charset.cpp -- the handheld's character sets: device bytes to and from UTF-8.
//
// Divisions:
//   1. Names
//   2. One character of each set
//   3. Decoding and encoding whole texts
//   4. UTF-8
#include "tools/text/Charset.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/text/CharsetTables.h"

namespace {

// Converts text between device bytes and UTF-8 one character at a time, in both directions.
// Decoding walks the bytes, asks the set's decoder for a character and its length, and moves on by
// that length; encoding reads a character with NextUtf8, asks the set's encoder for its bytes, and
// stops at the byte limit. Both directions of a set draw on the same table, and the Shift-JIS
// reverse table is built from it on first use. Input that cannot be converted is replaced rather
// than refused, so both loops move forward by at least one byte each turn.
constexpr std::uint32_t kAsciiEnd = 0x80;
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;
constexpr std::uint32_t kFirstSurrogate = 0xD800;
constexpr std::uint32_t kLastSurrogate = 0xDFFF;

// Shift-JIS single bytes from 0xA1 to 0xDF are the half-width katakana,
// U+FF61 to U+FF9F, in the same order.
constexpr std::uint8_t kHalfWidthFirstByte = 0xA1;
constexpr std::uint8_t kHalfWidthLastByte = 0xDF;
constexpr std::uint32_t kHalfWidthFirstCodePoint = 0xFF61;
constexpr std::uint32_t kHalfWidthLastCodePoint =
    kHalfWidthFirstCodePoint + (kHalfWidthLastByte - kHalfWidthFirstByte);

// The lead and trail ranges, in the order the pair table keeps them.
constexpr std::uint8_t kLeadFirstLow = 0x81, kLeadLastLow = 0x9F;
constexpr std::uint8_t kLeadFirstHigh = 0xE0, kLeadLastHigh = 0xFC;
constexpr std::uint8_t kTrailFirstLow = 0x40, kTrailLastLow = 0x7E;
constexpr std::uint8_t kTrailFirstHigh = 0x80, kTrailLastHigh = 0xFC;

// The lead ranges give 31 + 29 = 60 rows and the trail ranges 63 + 125 = 188 columns. A changed
// range that no longer matches the table stops the build here instead of reading the wrong cell.
static_assert((kLeadLastLow - kLeadFirstLow + 1) + (kLeadLastHigh - kLeadFirstHigh + 1) ==
                  charset_tables::kShiftJisLeadCount,
              "lead ranges match the table");
static_assert((kTrailLastLow - kTrailFirstLow + 1) + (kTrailLastHigh - kTrailFirstHigh + 1) ==
                  charset_tables::kShiftJisTrailCount,
              "trail ranges match the table");

// ---------------------------------------------------------------------------
// 1. Names
// ---------------------------------------------------------------------------

struct CharsetAlias {
    // Has to be written in lower case: CharsetFromName lowers only the name it is given.
    const char* name;
    DeviceCharset charset;
};

// The first name of each set is the one CharsetName gives.
constexpr CharsetAlias kCharsetAliases[] = {
    {"windows-1252", DeviceCharset::Windows1252},
    {"cp1252", DeviceCharset::Windows1252},
    {"shift-jis", DeviceCharset::ShiftJis},
    {"shift_jis", DeviceCharset::ShiftJis},
    {"sjis", DeviceCharset::ShiftJis},
    {"cp932", DeviceCharset::ShiftJis},
};

std::string Lowercase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // The cast matters: tolower is undefined for a negative char, which a byte from 0x80 up
        // may be.
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// ---------------------------------------------------------------------------
// 2. One character of each set
// ---------------------------------------------------------------------------

// The index of a lead or trail byte in the pair table, or -1.
int LeadIndex(std::uint8_t b) {
    // Joins the two lead ranges into one run of rows: 0x81 gives 0, 0x9F gives 30, and 0xE0
    // follows at 31. LeadByte undoes this, so the two change together.
    if (b >= kLeadFirstLow && b <= kLeadLastLow) return b - kLeadFirstLow;
    if (b >= kLeadFirstHigh && b <= kLeadLastHigh) {
        return (kLeadLastLow - kLeadFirstLow + 1) + (b - kLeadFirstHigh);
    }
    return -1;
}

// Does the same for the columns: 0x40 gives 0, 0x7E gives 62, and 0x80 follows at 63. 0x7F lies
// between the ranges and gives -1. TrailByte is the inverse.
int TrailIndex(std::uint8_t b) {
    if (b >= kTrailFirstLow && b <= kTrailLastLow) return b - kTrailFirstLow;
    if (b >= kTrailFirstHigh && b <= kTrailLastHigh) {
        return (kTrailLastLow - kTrailFirstLow + 1) + (b - kTrailFirstHigh);
    }
    return -1;
}

// Expects an index below kShiftJisLeadCount and does not check it. Index 31 is past the 31 low
// values, so it gives 0xE0 + 0.
std::uint8_t LeadByte(std::size_t index) {
    const std::size_t lowCount = kLeadLastLow - kLeadFirstLow + 1;
    return std::uint8_t(index < lowCount ? kLeadFirstLow + index
                                         : kLeadFirstHigh + (index - lowCount));
}

std::uint8_t TrailByte(std::size_t index) {
    const std::size_t lowCount = kTrailLastLow - kTrailFirstLow + 1;
    return std::uint8_t(index < lowCount ? kTrailFirstLow + index
                                         : kTrailFirstHigh + (index - lowCount));
}

// Decodes the character at bytes[at]; `out->length` says how many bytes it took.
void DecodeWindows1252(const std::string& bytes, std::size_t at, DeviceChar* out) {
    const std::uint8_t b = std::uint8_t(bytes[at]);
    out->length = 1;
    if (b < kAsciiEnd) {
        out->codePoint = b;
        return;
    }
    const std::uint16_t cp = charset_tables::kWindows1252High[b - kAsciiEnd];
    // A zero in the table marks an undefined byte. It cannot be mistaken for the character U+0000,
    // which the ASCII branch has already handled.
    out->codePoint = cp != 0 ? cp : kNoCodePoint;
}

void DecodeShiftJis(const std::string& bytes, std::size_t at, DeviceChar* out) {
    const std::uint8_t b = std::uint8_t(bytes[at]);
    // Set first as "one byte, no character", so that each early return below uses up just that
    // byte.
    out->length = 1;
    out->codePoint = kNoCodePoint;
    if (b < kAsciiEnd) {
        out->codePoint = b;
        return;
    }
    // These single bytes lie between the two lead ranges, so no byte can be both.
    if (b >= kHalfWidthFirstByte && b <= kHalfWidthLastByte) {
        out->codePoint = kHalfWidthFirstCodePoint + (b - kHalfWidthFirstByte);
        return;
    }
    const int lead = LeadIndex(b);
    // The length test has to come before bytes[at + 1] is read; a lead byte at the very end of the
    // text comes out alone.
    if (lead < 0 || bytes.size() - at < 2) {
        return;
    }
    const int trail = TrailIndex(std::uint8_t(bytes[at + 1]));
    if (trail < 0) {
        return;
    }
    // For 0x93 0xFA the row is 0x93 - 0x81 = 18 and the column 63 + (0xFA - 0x80) = 185, the cell
    // of U+65E5.
    const std::uint16_t cp = charset_tables::kShiftJisPairs[lead][trail];
    // An empty cell leaves the length at 1, so the second byte is decoded again on its own and may
    // be a character itself.
    if (cp != 0) {
        out->codePoint = cp;
        out->length = 2;
    }
}

// Appends the bytes of `codePoint` in the set; false when it has none.
bool EncodeWindows1252(std::uint32_t codePoint, std::string* out) {
    if (codePoint < kAsciiEnd) {
        *out += char(codePoint);
        return true;
    }
    // Searches the decoding table backwards, so the position gives the byte. Zero entries cannot
    // match, since codePoint is at least 0x80 here.
    for (std::size_t i = 0; i < charset_tables::kWindows1252HighCount; ++i) {
        if (charset_tables::kWindows1252High[i] == codePoint) {
            *out += char(kAsciiEnd + i);
            return true;
        }
    }
    return false;
}

struct CodeOf {
    std::uint32_t codePoint;
    std::uint16_t code;
    // Compares the character alone. That lets the search use a probe with code 0, and makes codes
    // of the same character equal for the sort.
    bool operator<(const CodeOf& other) const { return codePoint < other.codePoint; }
};

// The two-byte codes by character, made once from the decoding table. Where
// several codes decode to one character (the duplicated rows of the code
// page) the lowest is kept, which is also what the code page writes.
const std::vector<CodeOf>& ShiftJisEncoder() {
    // Built on the first call and shared afterwards; the language makes this initialisation happen
    // once, even with several threads.
    static const std::vector<CodeOf> table = [] {
        std::vector<CodeOf> codes;
        for (std::size_t lead = 0; lead < charset_tables::kShiftJisLeadCount; ++lead) {
            for (std::size_t trail = 0; trail < charset_tables::kShiftJisTrailCount; ++trail) {
                const std::uint16_t cp = charset_tables::kShiftJisPairs[lead][trail];
                if (cp != 0) {
                    // Rows and columns both rise with their bytes, so the codes are appended in
                    // ascending order, on which the choice among duplicates depends.
                    codes.push_back({cp, std::uint16_t(LeadByte(lead) << 8 | TrailByte(trail))});
                }
            }
        }
        // The extras go in after the table's own codes, so one takes effect only for a character
        // that no pair decodes to.
        for (std::size_t i = 0; i < charset_tables::kShiftJisEncoderExtraCount; ++i) {
            const charset_tables::ShiftJisExtra& extra = charset_tables::kShiftJisEncoderExtras[i];
            codes.push_back({extra.codePoint, extra.code});
        }
        // Stable: codes went in lowest first, so the first of equal characters wins.
        std::stable_sort(codes.begin(), codes.end());
        // unique keeps the first of each run of equals, which is the one added earliest. It needs
        // the sort before it to bring equals together.
        codes.erase(std::unique(codes.begin(), codes.end(),
                                [](const CodeOf& a, const CodeOf& b) {
                                    return a.codePoint == b.codePoint;
                                }),
                    codes.end());
        return codes;
    }();
    return table;
}

bool EncodeShiftJis(std::uint32_t codePoint, std::string* out) {
    if (codePoint < kAsciiEnd) {
        *out += char(codePoint);
        return true;
    }
    if (codePoint >= kHalfWidthFirstCodePoint && codePoint <= kHalfWidthLastCodePoint) {
        *out += char(kHalfWidthFirstByte + (codePoint - kHalfWidthFirstCodePoint));
        return true;
    }
    const std::vector<CodeOf>& table = ShiftJisEncoder();
    // lower_bound finds the first entry not below the character, which may be a different one or
    // the end, hence the test after it.
    const auto it = std::lower_bound(table.begin(), table.end(), CodeOf{codePoint, 0});
    if (it == table.end() || it->codePoint != codePoint) {
        return false;
    }
    *out += char(it->code >> 8);
    *out += char(it->code & 0xFF);
    return true;
}

// Both encoders append nothing when they return false, so the caller can put a replacement in
// `out`. A value other than ShiftJis is handled as Windows-1252.
bool EncodeOne(DeviceCharset charset, std::uint32_t codePoint, std::string* out) {
    return charset == DeviceCharset::ShiftJis ? EncodeShiftJis(codePoint, out)
                                              : EncodeWindows1252(codePoint, out);
}

}  // namespace

bool CharsetFromName(const std::string& name, DeviceCharset* charset) {
    const std::string wanted = Lowercase(name);
    for (const CharsetAlias& alias : kCharsetAliases) {
        // Matches whole names only; on failure *charset keeps its old value.
        if (wanted == alias.name) {
            *charset = alias.charset;
            return true;
        }
    }
    return false;
}

// The names here, in CharsetNameList and in the first alias of each set are separate literals and
// have to stay alike.
const char* CharsetName(DeviceCharset charset) {
    return charset == DeviceCharset::ShiftJis ? "shift-jis" : "windows-1252";
}

const char* CharsetNameList() { return "windows-1252, shift-jis"; }

// ---------------------------------------------------------------------------
// 3. Decoding and encoding whole texts
// ---------------------------------------------------------------------------

std::vector<DeviceChar> DecodeDeviceText(DeviceCharset charset, const std::string& bytes) {
    std::vector<DeviceChar> chars;
    std::size_t at = 0;
    while (at < bytes.size()) {
        DeviceChar c;
        c.offset = at;
        if (charset == DeviceCharset::ShiftJis) {
            DecodeShiftJis(bytes, at, &c);
        } else {
            DecodeWindows1252(bytes, at, &c);
        }
        chars.push_back(c);
        // The decoders set the length to 1 or 2, so this moves on each time and cannot pass the
        // end.
        at += c.length;
    }
    return chars;
}

// Looks at the lead byte alone, without checking that a valid second byte follows.
bool IsDoubleByteLead(DeviceCharset charset, std::uint8_t b) {
    return charset == DeviceCharset::ShiftJis && LeadIndex(b) >= 0;
}

std::string DeviceTextToUtf8(DeviceCharset charset, const std::string& bytes) {
    std::string out;
    for (const DeviceChar& c : DecodeDeviceText(charset, bytes)) {
        // The marker has to be swapped before this call: AppendUtf8 does not check its argument
        // and would encode 0xFFFFFFFF as four meaningless bytes.
        AppendUtf8(c.codePoint == kNoCodePoint ? kReplacementCharacter : c.codePoint, &out);
    }
    return out;
}

DeviceEncoding EncodeDeviceText(DeviceCharset charset, const std::string& utf8,
                                std::size_t byteLimit) {
    DeviceEncoding result;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::uint32_t codePoint = 0;
        std::size_t length = NextUtf8(utf8, at, &codePoint);
        std::string bytes;
        bool invalid = false;
        bool unwritable = false;
        // `at` is inside the text here, so 0 can only mean malformed UTF-8, not the end of input.
        if (length == 0) {
            length = 1;  // one byte that is not UTF-8, replaced on its own
            invalid = true;
            bytes = kUnwritableReplacement;
        } else if (!EncodeOne(charset, codePoint, &bytes)) {
            unwritable = true;
            bytes = kUnwritableReplacement;
        }
        // The bytes kept never exceed the limit, so the subtraction cannot wrap. In Shift-JIS with
        // a limit of 2, "A" takes one byte and U+65E5 then needs two with one left, so the result
        // is "A" and cut is set. Stopping at once, without trying later and shorter characters,
        // keeps the result a prefix of the input.
        if (bytes.size() > byteLimit - result.bytes.size()) {
            result.cut = true;
            break;
        }
        result.bytes += bytes;
        // Recorded after the limit test, so a character that was cut off is not reported as
        // replaced.
        result.invalidInput = result.invalidInput || invalid;
        // The search through the list keeps each character once and in order of first appearance.
        if (unwritable && std::find(result.unwritable.begin(), result.unwritable.end(),
                                    codePoint) == result.unwritable.end()) {
            result.unwritable.push_back(codePoint);
        }
        at += length;
    }
    return result;
}

// ---------------------------------------------------------------------------
// 4. UTF-8
// ---------------------------------------------------------------------------

void AppendUtf8(std::uint32_t codePoint, std::string* out) {
    // Each branch puts the high bits in the first byte and six bits in each byte after it. U+00E9
    // takes the second: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
    if (codePoint < 0x80) {
        *out += char(codePoint);
    } else if (codePoint < 0x800) {
        *out += char(0xC0 | (codePoint >> 6));
        *out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out += char(0xE0 | (codePoint >> 12));
        *out += char(0x80 | ((codePoint >> 6) & 0x3F));
        *out += char(0x80 | (codePoint & 0x3F));
    } else {
        *out += char(0xF0 | (codePoint >> 18));
        *out += char(0x80 | ((codePoint >> 12) & 0x3F));
        *out += char(0x80 | ((codePoint >> 6) & 0x3F));
        *out += char(0x80 | (codePoint & 0x3F));
    }
}

std::size_t NextUtf8(const std::string& text, std::size_t at, std::uint32_t* codePoint) {
    if (at >= text.size()) {
        return 0;
    }
    const std::uint8_t first = std::uint8_t(text[at]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t smallest = 0;  // below this the form is overlong
    if (first < 0x80) {
        *codePoint = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2, value = first & 0x1F, smallest = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, value = first & 0x0F, smallest = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, value = first & 0x07, smallest = 0x10000;
    } else {
        // Takes in continuation bytes (0x80 to 0xBF) and 0xF8 and above, none of which can start a
        // character.
        return 0;
    }
    // Makes sure the whole sequence is present before the loop reads it.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = std::uint8_t(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Adds six bits for each byte: E6 97 A5 starts with 6, becomes 0x197, then 0x65E5.
        value = value << 6 | (next & 0x3F);
    }
    // The bit patterns alone let some forbidden forms through: C0 80 gives 0, below the smallest
    // two-byte value; ED A0 80 gives the surrogate U+D800; F4 90 80 80 gives 0x110000. *codePoint
    // is left alone on these failures.
    if (value < smallest || value > kMaxCodePoint ||
        (value >= kFirstSurrogate && value <= kLastSurrogate)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

std::string CodePointLabel(std::uint32_t codePoint) {
    char label[16];
    // Pads to at least four digits but does not shorten: U+1F600 keeps five. Even eight digits
    // with "U+" and the terminator need only 11 of the 16 bytes.
    std::snprintf(label, sizeof label, "U+%04X", unsigned(codePoint));
    return label;
}

std::string CharacterList(const std::vector<std::uint32_t>& codePoints) {
    std::string list;
    for (std::uint32_t codePoint : codePoints) {
        // An empty list of characters gives an empty string, with no quotes or commas.
        if (!list.empty()) list += ", ";
        list += '"';
        AppendUtf8(codePoint, &list);
        list += "\" " + CodePointLabel(codePoint);
    }
    return list;
}
