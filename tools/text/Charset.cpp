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
#include <cstring>
#include <mutex>

#include "tools/text/CharsetTables.h"

namespace {

// Converts text between the device's character sets and UTF-8. Decoding reads the set's table
// directly: a byte below 0x80 is ASCII, and a higher one is either a character alone or a lead
// that picks a cell together with its trail byte. Encoding searches a sorted list made by turning
// the same table round, built once for each set. A 0 in a table means no character. Bad input
// raises no error: it shows as kNoCodePoint, a replacement, a flag or a returned position.
constexpr std::uint32_t kAsciiEnd = 0x80;
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;
// Surrogates are halves of UTF-16 pairs, not characters, so NextUtf8 refuses this range.
constexpr std::uint32_t kFirstSurrogate = 0xD800;
constexpr std::uint32_t kLastSurrogate = 0xDFFF;
constexpr unsigned kByteBits = 8;
constexpr std::uint16_t kByteMask = 0xFF;

// ---------------------------------------------------------------------------
// 1. Names
// ---------------------------------------------------------------------------

struct CharsetAlias {
    // Compared with a lowercased name, so it must be lowercase itself or it can never match.
    const char* name;
    DeviceCharset charset;
};

// The names iconv gives each set. The first name of each set is the one
// CharsetName gives.
constexpr CharsetAlias kCharsetAliases[] = {
    {"windows-1252", DeviceCharset::Windows1252},
    {"cp1252", DeviceCharset::Windows1252},
    {"ms-ansi", DeviceCharset::Windows1252},
    {"windows-1250", DeviceCharset::Windows1250},
    {"cp1250", DeviceCharset::Windows1250},
    {"ms-ee", DeviceCharset::Windows1250},
    {"windows-1251", DeviceCharset::Windows1251},
    {"cp1251", DeviceCharset::Windows1251},
    {"ms-cyrl", DeviceCharset::Windows1251},
    {"windows-1253", DeviceCharset::Windows1253},
    {"cp1253", DeviceCharset::Windows1253},
    {"ms-greek", DeviceCharset::Windows1253},
    {"windows-1254", DeviceCharset::Windows1254},
    {"cp1254", DeviceCharset::Windows1254},
    {"ms-turk", DeviceCharset::Windows1254},
    {"windows-1257", DeviceCharset::Windows1257},
    {"cp1257", DeviceCharset::Windows1257},
    {"windows-874", DeviceCharset::Windows874},
    {"cp874", DeviceCharset::Windows874},
    {"shift-jis", DeviceCharset::ShiftJis},
    {"shift_jis", DeviceCharset::ShiftJis},
    {"sjis", DeviceCharset::ShiftJis},
    {"cp932", DeviceCharset::ShiftJis},
    {"ms932", DeviceCharset::ShiftJis},
    {"windows-31j", DeviceCharset::ShiftJis},
    {"ms_kanji", DeviceCharset::ShiftJis},
    {"gbk", DeviceCharset::Gbk},
    {"cp936", DeviceCharset::Gbk},
    {"ms936", DeviceCharset::Gbk},
    {"windows-936", DeviceCharset::Gbk},
    {"big5", DeviceCharset::Big5},
    {"cp950", DeviceCharset::Big5},
    {"cp949", DeviceCharset::Cp949},
    {"uhc", DeviceCharset::Cp949},
    {"mscp949", DeviceCharset::Cp949},
};

std::string Lowercase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // The cast matters: std::tolower is undefined for a negative value other than EOF, which a
        // plain char of 0x80 or more can be.
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// ---------------------------------------------------------------------------
// 2. One character of each set
// ---------------------------------------------------------------------------

const charset_tables::SetTable& TableOf(DeviceCharset charset) {
    // There is no default, so a compiler can warn when a new set lacks a case. Windows1252 leaves
    // the switch for the return below.
    switch (charset) {
        case DeviceCharset::Windows1250:
            return charset_tables::kWindows1250;
        case DeviceCharset::Windows1251:
            return charset_tables::kWindows1251;
        case DeviceCharset::Windows1253:
            return charset_tables::kWindows1253;
        case DeviceCharset::Windows1254:
            return charset_tables::kWindows1254;
        case DeviceCharset::Windows1257:
            return charset_tables::kWindows1257;
        case DeviceCharset::Windows874:
            return charset_tables::kWindows874;
        case DeviceCharset::ShiftJis:
            return charset_tables::kShiftJis;
        case DeviceCharset::Gbk:
            return charset_tables::kGbk;
        case DeviceCharset::Big5:
            return charset_tables::kBig5;
        case DeviceCharset::Cp949:
            return charset_tables::kCp949;
        case DeviceCharset::Windows1252:
            break;
    }
    return charset_tables::kWindows1252;
}

const charset_tables::DoubleByteRow* RowOf(const charset_tables::SetTable& table,
                                           std::uint8_t lead) {
    // Rows start at byte 0x80, so lead 0x81 is row 1. A set with no rows has single bytes only.
    if (table.rows == nullptr || lead < kAsciiEnd) return nullptr;
    const charset_tables::DoubleByteRow* row = &table.rows[lead - kAsciiEnd];
    // Every high byte has a row, but only some begin a pair; for the rest the caller looks in
    // `high`.
    return row->leads ? row : nullptr;
}

// The character of a pair, or 0 when the pair is none.
std::uint16_t PairCharacter(const charset_tables::SetTable& table,
                            const charset_tables::DoubleByteRow& row, std::uint8_t trail) {
    // The lower bound is tested first, so the subtraction is never negative. With a firstTrail of
    // 0x40, trail 0x43 reads the cell at offset + 3.
    if (trail < row.firstTrail || std::size_t(trail - row.firstTrail) >= row.trailCount) return 0;
    return table.cells[row.offset + (trail - row.firstTrail)];
}

// Decodes the character at bytes[at]; `out->length` says how many bytes it took.
void DecodeOne(const charset_tables::SetTable& table, const std::string& bytes, std::size_t at,
               DeviceChar* out) {
    // Unsigned, because a negative char would pass as ASCII in the test below.
    const std::uint8_t b = std::uint8_t(bytes[at]);
    // The answer for a failure, set in advance: one byte with no character. Every early return
    // thus leaves a length that moves the caller on.
    out->length = 1;
    out->codePoint = kNoCodePoint;
    if (b < kAsciiEnd) {
        out->codePoint = b;
        return;
    }
    const charset_tables::DoubleByteRow* row = RowOf(table, b);
    if (row == nullptr) {
        const std::uint16_t cp = table.high[b - kAsciiEnd];
        if (cp != 0) out->codePoint = cp;
        return;
    }
    // A lead as the last byte has no trail to read and stays undecoded.
    if (bytes.size() - at < 2) return;
    const std::uint16_t cp = PairCharacter(table, *row, std::uint8_t(bytes[at + 1]));
    // When the pair is no character only the lead is used up, and the trail is decoded afresh. An
    // ASCII letter after a stray lead is therefore kept.
    if (cp != 0) {
        out->codePoint = cp;
        out->length = 2;
    }
}

struct CodeOf {
    std::uint32_t codePoint;
    std::uint16_t code;  // one byte, or lead << 8 | trail
    // The code is left out of the order, so codes for one character count as equal. The stable
    // sort and the search with code 0 both rely on this.
    bool operator<(const CodeOf& other) const { return codePoint < other.codePoint; }
};

// The codes by character, made from the decoding tables. The code page's
// own choices come first; otherwise, where several codes decode to one
// character, the lowest is kept.
std::vector<CodeOf> MakeEncoder(const charset_tables::SetTable& table) {
    std::vector<CodeOf> codes;
    for (std::size_t i = 0; i < table.choiceCount; ++i) {
        codes.push_back({table.choices[i].codePoint, table.choices[i].code});
    }
    for (std::size_t i = 0; i < charset_tables::kHighCount; ++i) {
        if (table.high[i] != 0) codes.push_back({table.high[i], std::uint16_t(kAsciiEnd + i)});
    }
    if (table.rows != nullptr) {
        for (std::size_t lead = 0; lead < charset_tables::kRowCount; ++lead) {
            const charset_tables::DoubleByteRow& row = table.rows[lead];
            for (std::size_t i = 0; i < row.trailCount; ++i) {
                const std::uint16_t cp = table.cells[row.offset + i];
                if (cp == 0) continue;
                // Row 1 with a firstTrail of 0x40 and i = 2 gives 0x81 << 8 | 0x42, that is
                // 0x8142. Leads go up in the outer loop and trails in the inner one, so lower
                // codes are added first.
                const std::size_t code = (kAsciiEnd + lead) << kByteBits | (row.firstTrail + i);
                codes.push_back({cp, std::uint16_t(code)});
            }
        }
    }
    // Stable, and codes went in by preference: the first of equal characters wins.
    std::stable_sort(codes.begin(), codes.end());
    // std::unique drops neighbours only, so the list must be sorted by now. It keeps the first of
    // each group.
    codes.erase(
        std::unique(codes.begin(), codes.end(),
                    [](const CodeOf& a, const CodeOf& b) { return a.codePoint == b.codePoint; }),
        codes.end());
    return codes;
}

const std::vector<CodeOf>& EncoderOf(DeviceCharset charset) {
    // Each set's encoder is made when first used: a run needs one or two.
    constexpr std::size_t kSetCount = sizeof kDeviceCharsets / sizeof kDeviceCharsets[0];
    // Indexed by the enumerator's value, so the values of DeviceCharset must stay below the number
    // of entries in kDeviceCharsets.
    static std::vector<CodeOf> encoders[kSetCount];
    static std::once_flag made[kSetCount];
    const std::size_t index = std::size_t(charset);
    // Threads that ask for the same set at once wait for one build. The list is not changed
    // afterwards, so the returned reference can be read without a lock.
    std::call_once(made[index], [&] { encoders[index] = MakeEncoder(TableOf(charset)); });
    return encoders[index];
}

// Appends the bytes of `codePoint` in the set; false when it has none.
bool EncodeOne(DeviceCharset charset, std::uint32_t codePoint, std::string* out) {
    // ASCII is the same byte in every set here and needs no encoder, so plain text never causes
    // one to be built.
    if (codePoint < kAsciiEnd) {
        *out += char(codePoint);
        return true;
    }
    const std::vector<CodeOf>& table = EncoderOf(charset);
    const auto it = std::lower_bound(table.begin(), table.end(), CodeOf{codePoint, 0});
    // lower_bound gives the first entry not below the character, which may be a different one or
    // the end.
    if (it == table.end() || it->codePoint != codePoint) {
        return false;
    }
    // A code above 0xFF is a pair, written lead first: 0x8142 becomes 0x81, then 0x42. A smaller
    // code is one byte.
    if (it->code > kByteMask) *out += char(it->code >> kByteBits);
    *out += char(it->code & kByteMask);
    return true;
}

}  // namespace

bool CharsetFromName(const std::string& name, DeviceCharset* charset) {
    const std::string wanted = Lowercase(name);
    for (const CharsetAlias& alias : kCharsetAliases) {
        if (wanted == alias.name) {
            *charset = alias.charset;
            return true;
        }
    }
    return false;
}

const char* CharsetName(DeviceCharset charset) {
    for (const CharsetAlias& alias : kCharsetAliases) {
        if (alias.charset == charset) return alias.name;
    }
    // Reached only for a value that has no entry in kCharsetAliases.
    return kCharsetAliases[0].name;
}

const char* CharsetNameList() {
    // Static, so the pointer returned stays good after the call.
    static const std::string list = [] {
        std::string names;
        for (DeviceCharset charset : kDeviceCharsets) {
            if (!names.empty()) names += ", ";
            names += CharsetName(charset);
        }
        return names;
    }();
    return list.c_str();
}

// ---------------------------------------------------------------------------
// 3. Decoding and encoding whole texts
// ---------------------------------------------------------------------------

std::vector<DeviceChar> DecodeDeviceText(DeviceCharset charset, const std::string& bytes) {
    const charset_tables::SetTable& table = TableOf(charset);
    std::vector<DeviceChar> chars;
    std::size_t at = 0;
    while (at < bytes.size()) {
        DeviceChar c;
        c.offset = at;
        DecodeOne(table, bytes, at, &c);
        chars.push_back(c);
        // The length is 1 or 2, so the loop always ends, and the characters cover the input
        // without gaps or overlaps.
        at += c.length;
    }
    return chars;
}

bool IsDoubleByteLead(DeviceCharset charset, std::uint8_t b) {
    return RowOf(TableOf(charset), b) != nullptr;
}

bool IsDoubleByteSet(DeviceCharset charset) { return TableOf(charset).rows != nullptr; }

std::size_t AsciiRun(const char* bytes, std::size_t length) {
    // Eight bytes at a time while none has its high bit: most of most texts.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t at = 0;
    while (length - at >= sizeof(std::uint64_t)) {
        std::uint64_t word;
        // memcpy reads the word from any address; a cast pointer would need alignment.
        std::memcpy(&word, bytes + at, sizeof word);
        // The word is not counted, and the byte loop below finds the exact place: "abc" followed
        // by 0x81 gives 3.
        if ((word & kHighBits) != 0) break;
        at += sizeof word;
    }
    while (at < length && std::uint8_t(bytes[at]) < kAsciiEnd) ++at;
    return at;
}

std::size_t FirstInvalidDeviceByte(DeviceCharset charset, const char* bytes, std::size_t length) {
    const charset_tables::SetTable& table = TableOf(charset);
    std::size_t at = 0;
    while (at < length) {
        // Starts only where a character starts. A trail byte can be below 0x80, and the step of 2
        // below passes over it, so it is not taken for ASCII.
        at += AsciiRun(bytes + at, length - at);
        if (at == length) break;
        const std::uint8_t b = std::uint8_t(bytes[at]);
        if (b < kAsciiEnd) {
            ++at;
            continue;
        }
        const charset_tables::DoubleByteRow* row = RowOf(table, b);
        if (row == nullptr) {
            if (table.high[b - kAsciiEnd] == 0) return at;
            ++at;
            continue;
        }
        // A pair that is cut short or has no character is reported at its lead byte, not at the
        // trail.
        if (length - at < 2 || PairCharacter(table, *row, std::uint8_t(bytes[at + 1])) == 0) {
            return at;
        }
        at += 2;
    }
    return length;
}

bool DeviceCanHold(DeviceCharset charset, std::uint32_t codePoint) {
    std::string bytes;
    // The bytes are thrown away; only whether the encoding succeeds matters. The first character
    // that is not ASCII builds the set's encoder.
    return EncodeOne(charset, codePoint, &bytes);
}

std::string DeviceTextToUtf8(DeviceCharset charset, const std::string& bytes) {
    std::string out;
    for (const DeviceChar& c : DecodeDeviceText(charset, bytes)) {
        // An undecodable character is one byte long, so each such byte gives one U+FFFD.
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
        if (length == 0) {
            length = 1;  // one byte that is not UTF-8, replaced on its own
            invalid = true;
            bytes = kUnwritableReplacement;
        } else if (!EncodeOne(charset, codePoint, &bytes)) {
            unwritable = true;
            bytes = kUnwritableReplacement;
        }
        // result.bytes never grows past byteLimit, so the subtraction cannot wrap. Characters go
        // in whole or not at all: with a limit of 5 and 4 bytes written, a pair does not fit and
        // the text ends there, even if a later character is shorter.
        if (bytes.size() > byteLimit - result.bytes.size()) {
            result.cut = true;
            break;
        }
        result.bytes += bytes;
        // Recorded after the limit test, so the report covers only characters that reached the
        // output.
        result.invalidInput = result.invalidInput || invalid;
        // Each character is listed once, in the order first met, however often it occurs.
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
    // The code point is taken as valid, with no test for surrogates or the upper limit. As an
    // example of three bytes, U+20AC becomes 0xE2 0x82 0xAC.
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

// Returns how many bytes the character takes, or 0 both at the end of the text and for a malformed
// one. *codePoint is written only on success, so a caller must test for 0 and choose its own step
// forward.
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
        // The first byte's leading ones give the length and its remaining bits start the value.
        // `smallest` is the first value that needs this length: 0xC0 0x80 decodes to 0, below
        // 0x80, and is refused.
        length = 2, value = first & 0x1F, smallest = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, value = first & 0x0F, smallest = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, value = first & 0x07, smallest = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a character.
        return 0;
    }
    // Tested before the loop, which would otherwise read past the end of a cut character.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = std::uint8_t(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: 0xE2 0x82 0xAC goes from 0x2 to 0x82 to 0x20AC.
        value = value << 6 | (next & 0x3F);
    }
    // Well-formed bytes can still give a value that is no character: 0xF4 0x90 0x80 0x80 comes to
    // 0x110000, one past the limit.
    if (value < smallest || value > kMaxCodePoint ||
        (value >= kFirstSurrogate && value <= kLastSurrogate)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

std::string CodePointLabel(std::uint32_t codePoint) {
    char label[16];
    // At least four digits, so 0x41 gives "U+0041". Even eight digits fit in the buffer.
    std::snprintf(label, sizeof label, "U+%04X", unsigned(codePoint));
    return label;
}

// For 0x41 and 0x42 the result is "A" U+0041, "B" U+0042, with the quotation marks included. An
// empty list gives an empty string.
std::string CharacterList(const std::vector<std::uint32_t>& codePoints) {
    std::string list;
    for (std::uint32_t codePoint : codePoints) {
        if (!list.empty()) list += ", ";
        list += '"';
        AppendUtf8(codePoint, &list);
        list += "\" " + CodePointLabel(codePoint);
    }
    return list;
}
