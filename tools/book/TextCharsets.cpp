// tools/book/TextCharsets.cpp -- which character sets a text's bytes are valid in, hold its
// characters, or most likely are.
//
// Divisions:
//   1. Lists of sets
//   2. CharsetScan
//   3. The sets that hold a text
//   4. The likely set of a book's bytes
#include "tools/book/TextCharsets.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kAsciiEnd = 0x80;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
// The longest UTF-8 sequence; a piece's end cuts at most this less one.
constexpr std::size_t kMaxUtf8Length = 4;

// ---------------------------------------------------------------------------
// 1. Lists of sets
// ---------------------------------------------------------------------------

bool IsContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// How many bytes the sequence `lead` starts takes; 0 for a byte that
// starts none.
std::size_t Utf8SequenceLength(std::uint8_t lead) {
    if (lead < kAsciiEnd) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The first byte of `bytes` that is not UTF-8 (`length` for none), walked
// from a character's first byte: by NextUtf8's rules, on a character at a
// time (at most four bytes) so that no piece is copied whole.
std::size_t FirstInvalidUtf8Byte(const char* bytes, std::size_t length) {
    std::size_t at = 0;
    while (at < length) {
        at += AsciiRun(bytes + at, length - at);
        if (at == length) break;
        const std::string one(bytes + at, std::min(kMaxUtf8Length, length - at));
        std::uint32_t codePoint = 0;
        const std::size_t step = NextUtf8(one, 0, &codePoint);
        if (step == 0) return at;
        at += step;
    }
    return length;
}

// Whether the bytes from `at` to the end could be the start of one
// character of the set, which the next piece completes.
bool CouldBeCut(const BookCharset& charset, const char* bytes, std::size_t at, std::size_t length) {
    const std::size_t left = length - at;
    if (!charset.utf8) {
        return left == 1 && IsDoubleByteLead(charset.device, std::uint8_t(bytes[at]));
    }
    const std::size_t need = Utf8SequenceLength(std::uint8_t(bytes[at]));
    if (need < 2 || left >= need) return false;
    for (std::size_t i = at + 1; i < length; ++i) {
        if (!IsContinuation(std::uint8_t(bytes[i]))) return false;
    }
    return true;
}

std::size_t FirstInvalidByte(const BookCharset& charset, const char* bytes, std::size_t length) {
    return charset.utf8 ? FirstInvalidUtf8Byte(bytes, length)
                        : FirstInvalidDeviceByte(charset.device, bytes, length);
}

// Line ends in bytes[0..length) as make counts them (CR LF is one), with
// `pendingCr` the CR the bytes before ended in; on return, whether these
// end in one.
std::uint64_t CountLineEnds(const char* bytes, std::size_t length, bool* pendingCr) {
    if (length == 0) return 0;
    // Every LF ends a line, and every CR that no LF follows.
    std::uint64_t ends = std::uint64_t(std::count(bytes, bytes + length, kLf));
    if (*pendingCr && bytes[0] != kLf) ++ends;
    *pendingCr = false;
    const char* end = bytes + length;
    for (const char* cr = bytes;
         (cr = static_cast<const char*>(std::memchr(cr, kCr, std::size_t(end - cr)))) != nullptr;
         ++cr) {
        if (cr + 1 == end) {
            *pendingCr = true;
            break;
        }
        if (cr[1] != kLf) ++ends;
    }
    return ends;
}

}  // namespace

std::vector<BookCharset> AllBookCharsets() {
    std::vector<BookCharset> all;
    all.push_back(BookCharset{true, kDefaultDeviceCharset});
    for (DeviceCharset device : kDeviceCharsets) all.push_back(BookCharset{false, device});
    return all;
}

std::string BookCharsetList(const std::vector<BookCharset>& charsets) {
    std::string list;
    for (const BookCharset& charset : charsets) {
        if (!list.empty()) list += ", ";
        list += BookCharsetName(charset);
    }
    return list.empty() ? "none" : list;
}

bool SameBookCharset(const BookCharset& a, const BookCharset& b) {
    return a.utf8 == b.utf8 && (a.utf8 || a.device == b.device);
}

// ---------------------------------------------------------------------------
// 2. CharsetScan
// ---------------------------------------------------------------------------

CharsetScan::CharsetScan(const std::vector<BookCharset>& charsets) {
    for (const BookCharset& charset : charsets) states.push_back(State{charset, "", 0});
}

// The line of the byte at `offset` of the piece in hand.
std::uint64_t CharsetScan::LineAt(const char* bytes, std::size_t offset) const {
    bool cr = pendingCr;
    std::uint64_t ends = lineEnds + CountLineEnds(bytes, offset, &cr);
    if (cr) ++ends;  // the byte at `offset` is no LF: the CR before it ended a line
    return ends + 1;
}

void CharsetScan::Check(State& state, const char* bytes, std::size_t length) {
    if (state.badLine != 0) return;
    std::string joined;
    const char* from = bytes;
    std::size_t size = length;
    const std::size_t carried = state.carried.size();
    if (carried > 0) {
        joined = state.carried;
        joined.append(bytes, length);
        from = joined.data();
        size = joined.size();
    }
    state.carried.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t bad = start + FirstInvalidByte(state.charset, from + start, size - start);
        if (bad >= size) return;
        if (CouldBeCut(state.charset, from, bad, size)) {
            state.carried.assign(from + bad, size - bad);
            return;
        }
        // The carried bytes stand before the piece, on the line it starts on.
        state.badLine = bad < carried ? LineAt(bytes, 0) : LineAt(bytes, bad - carried);
        return;
    }
}

void CharsetScan::Feed(const char* bytes, std::size_t length) {
    if (!highBytes) {
        for (std::size_t i = 0; i < length && !highBytes; ++i) {
            highBytes = std::uint8_t(bytes[i]) >= kAsciiEnd;
        }
    }
    for (State& state : states) Check(state, bytes, length);
    lineEnds += CountLineEnds(bytes, length, &pendingCr);
}

void CharsetScan::Finish() {
    if (pendingCr) {
        ++lineEnds;
        pendingCr = false;
    }
    for (State& state : states) {
        // A character the text's end cuts is no character: it stands on the
        // last line.
        if (state.badLine == 0 && !state.carried.empty()) state.badLine = lineEnds + 1;
        state.carried.clear();
    }
}

// ---------------------------------------------------------------------------
// 3. The sets that hold a text
// ---------------------------------------------------------------------------

std::vector<BookCharset> CharsetsHolding(const std::set<std::uint32_t>& characters) {
    std::vector<BookCharset> holding;
    for (const BookCharset& charset : AllBookCharsets()) {
        bool all = true;
        if (!charset.utf8) {
            for (std::uint32_t c : characters) {
                if (!DeviceCanHold(charset.device, c)) {
                    all = false;
                    break;
                }
            }
        }
        if (all) holding.push_back(charset);
    }
    return holding;
}

// ---------------------------------------------------------------------------
// 4. The likely set of a book's bytes
// ---------------------------------------------------------------------------

namespace {

enum class Script { Other, Sign, Latin, Greek, Cyrillic, Thai, Han, Kana, Hangul };

// How sure a character makes a reading: 1 for what the texts of the set's
// language are made of, less for what they hold rarely, 0 for what they
// hardly ever hold.
constexpr double kCommon = 1.0;
constexpr double kLessCommon = 0.6;
constexpr double kRare = 0.3;
constexpr double kSign = 0.8;  // quotes, dashes, the euro: in many languages alike
constexpr double kNone = 0.0;

bool InRange(std::uint32_t c, std::uint32_t first, std::uint32_t last) {
    return c >= first && c <= last;
}

Script ScriptOf(std::uint32_t c) {
    if (c < kAsciiEnd) return Script::Other;
    if (InRange(c, 0xC0, 0x24F) && c != 0xD7 && c != 0xF7) return Script::Latin;
    if (InRange(c, 0x386, 0x3CE)) return Script::Greek;
    if (InRange(c, 0x400, 0x4FF)) return Script::Cyrillic;
    if (InRange(c, 0xE01, 0xE4E)) return Script::Thai;
    if (InRange(c, 0x3040, 0x30FF)) return Script::Kana;
    if (InRange(c, 0xAC00, 0xD7A3) || InRange(c, 0x3131, 0x318E)) return Script::Hangul;
    if (InRange(c, 0x4E00, 0x9FFF) || InRange(c, 0x3400, 0x4DBF) || InRange(c, 0xF900, 0xFAFF))
        return Script::Han;
    if (c == 0xA0 || c == 0xAB || c == 0xBB || c == 0xA7 || c == 0xB0 || c == 0xB7 ||
        InRange(c, 0x2010, 0x2027) || InRange(c, 0x2030, 0x203A) || c == 0x20AC || c == 0x2116 ||
        c == 0x2122 || InRange(c, 0x3000, 0x303F) || InRange(c, 0xFF01, 0xFF5E))
        return Script::Sign;
    return Script::Other;
}

bool IsAsciiLetter(std::uint32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

bool IsLetter(std::uint32_t c) {
    const Script s = ScriptOf(c);
    return IsAsciiLetter(c) || s == Script::Latin || s == Script::Greek || s == Script::Cyrillic ||
           s == Script::Thai;
}

// 1 for a capital, -1 for a small letter, 0 where the letter has no case
// (or the rule below does not know it).
int CaseOf(std::uint32_t c) {
    if (IsAsciiLetter(c)) return c < 'a' ? 1 : -1;
    if (InRange(c, 0xC0, 0xDE)) return 1;
    if (InRange(c, 0xDF, 0xFF)) return -1;
    if (InRange(c, 0x100, 0x137) || InRange(c, 0x14A, 0x177)) return c % 2 == 0 ? 1 : -1;
    if (InRange(c, 0x139, 0x148) || InRange(c, 0x179, 0x17E)) return c % 2 == 1 ? 1 : -1;
    if (c == 0x386 || InRange(c, 0x388, 0x3AB)) return 1;
    if (InRange(c, 0x3AC, 0x3CE)) return -1;
    if (InRange(c, 0x400, 0x42F)) return 1;
    if (InRange(c, 0x430, 0x45F)) return -1;
    return 0;
}

// Letters few texts hold, but which other sets' common letters become when
// read wrong: Icelandic's eth and thorn and Y with acute (Turkish and
// Baltic letters read as Windows-1252), Slovak's R with acute and
// Romanian's T with cedilla (Baltic letters read as windows-1250).
bool IsRareLatin(std::uint32_t c) {
    return c == 0xD0 || c == 0xF0 || c == 0xDE || c == 0xFE || c == 0xDD || c == 0xFD ||
           c == 0x154 || c == 0x155 || c == 0x162 || c == 0x163;
}

constexpr std::uint32_t kDotlessI = 0x131;

// The letters only Turkish writes among the single-byte sets' languages.
bool IsTurkishLetter(std::uint32_t c) {
    return c == 0x11E || c == 0x11F || c == 0x130 || c == 0x15E || c == 0x15F;
}

// The order in which the sets are tried; where two read a text equally
// well, the first is taken. Korean text reads as GBK's common characters
// too, while Chinese text seldom is 949 throughout: 949 goes first.
constexpr DeviceCharset kGuessOrder[] = {
    DeviceCharset::Windows1252, DeviceCharset::Windows1250, DeviceCharset::Windows1251,
    DeviceCharset::Windows1253, DeviceCharset::Windows1254, DeviceCharset::Windows1257,
    DeviceCharset::Windows874,  DeviceCharset::ShiftJis,    DeviceCharset::Cp949,
    DeviceCharset::Gbk,         DeviceCharset::Big5,
};

// How common a two-byte character is in texts of the set's language, from
// where its code stands (the sets put their most used characters first).
double DoubleByteWeight(DeviceCharset charset, Script script, std::uint8_t lead,
                        std::uint8_t trail) {
    switch (charset) {
        case DeviceCharset::ShiftJis:
            if (script == Script::Kana) return kCommon;
            if (script != Script::Han) break;
            if (lead >= 0x88 && lead <= 0x98) return kCommon;  // level 1 kanji
            if (lead <= 0x9F || (lead >= 0xE0 && lead <= 0xEA)) return kLessCommon;
            return kRare;
        case DeviceCharset::Gbk:
            if (script != Script::Han) break;
            if (trail >= 0xA1 && lead >= 0xB0 && lead <= 0xD7) return kCommon;  // GB2312 level 1
            if (trail >= 0xA1 && lead >= 0xD8 && lead <= 0xF7) return kLessCommon;
            return kRare;
        case DeviceCharset::Big5:
            if (script != Script::Han) break;
            if (lead >= 0xA4 && lead <= 0xC6) return kCommon;  // the frequent characters
            if (lead >= 0xC9 && lead <= 0xF9) return kLessCommon;
            return kRare;
        case DeviceCharset::Cp949:
            if (script == Script::Hangul) {
                return lead >= 0xB0 && lead <= 0xC8 && trail >= 0xA1 ? kCommon : kLessCommon;
            }
            if (script == Script::Han) return kRare;  // hanja
            break;
        default:
            break;
    }
    if (script == Script::Sign) return kSign;
    if (script == Script::Kana || script == Script::Greek || script == Script::Cyrillic)
        return kRare;
    return kNone;
}

// How well `bytes` read in `charset`: the weight of each character above
// ASCII, by its bytes, over all the bytes above ASCII; below 0 when some
// byte is no character of it.
double ReadingScore(DeviceCharset charset, const std::string& bytes) {
    std::vector<DeviceChar> chars = DecodeDeviceText(charset, bytes);
    // A character the sample's end cut is left out.
    if (!chars.empty() && chars.back().codePoint == kNoCodePoint &&
        chars.back().offset + 1 == bytes.size() &&
        IsDoubleByteLead(charset, std::uint8_t(bytes.back()))) {
        chars.pop_back();
    }
    // Turkish writes the dotless i in nearly every sentence: read as
    // windows-1254 without one, a text's G with breve and S with cedilla
    // are Baltic letters read wrong.
    bool dotlessI = false;
    for (const DeviceChar& c : chars) dotlessI = dotlessI || c.codePoint == kDotlessI;
    const bool turkishRead = charset == DeviceCharset::Windows1254;
    double weight = 0;
    double total = 0;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (chars[i].codePoint == kNoCodePoint) return -1;
        if (!IsLetter(chars[i].codePoint)) {
            if (chars[i].codePoint >= kAsciiEnd) {
                const DeviceChar& c = chars[i];
                const std::uint8_t lead = std::uint8_t(bytes[c.offset]);
                const std::uint8_t trail = c.length > 1 ? std::uint8_t(bytes[c.offset + 1]) : 0;
                const Script script = ScriptOf(c.codePoint);
                const double w = c.length > 1 ? DoubleByteWeight(charset, script, lead, trail)
                                              : (script == Script::Sign ? kSign : kNone);
                weight += w * double(c.length);
                total += double(c.length);
            }
            ++i;
            continue;
        }
        // A word: its letters read together.
        std::size_t end = i;
        bool hasAscii = false;
        while (end < chars.size() && chars[end].codePoint != kNoCodePoint &&
               IsLetter(chars[end].codePoint)) {
            hasAscii = hasAscii || IsAsciiLetter(chars[end].codePoint);
            ++end;
        }
        int previousCase = 0;
        for (std::size_t k = i; k < end; ++k) {
            const DeviceChar& c = chars[k];
            const int letterCase = CaseOf(c.codePoint);
            const bool capitalInside = letterCase == 1 && previousCase == -1;
            previousCase = letterCase;
            if (c.codePoint < kAsciiEnd) continue;
            const Script script = ScriptOf(c.codePoint);
            double w = kCommon;
            if (capitalInside) {
                w = kNone;
            } else if (script == Script::Latin) {
                // Accented letters stand among plain ones in the languages
                // that write them; a word of nothing else is another script
                // read wrong.
                w = hasAscii ? kCommon : kRare;
                if (IsRareLatin(c.codePoint)) w *= kLessCommon;
                if (turkishRead && !dotlessI && IsTurkishLetter(c.codePoint)) w *= kRare;
            } else if (hasAscii) {
                w = kNone;  // Greek, Cyrillic or Thai inside a Latin word
            }
            if (c.length > 1) w *= kLessCommon;  // letters of a double-byte set's symbol rows
            weight += w * double(c.length);
            total += double(c.length);
        }
        i = end;
    }
    return total == 0 ? 0 : weight / total;
}

bool IsUtf8AllButItsEnd(const std::string& sample) {
    const std::size_t bad = FirstInvalidUtf8Byte(sample.data(), sample.size());
    if (bad == sample.size()) return true;
    BookCharset utf8{true, kDefaultDeviceCharset};
    return sample.size() - bad < kMaxUtf8Length &&
           CouldBeCut(utf8, sample.data(), bad, sample.size());
}

}  // namespace

bool GuessBookCharset(const std::string& sample, BookCharset* guess) {
    *guess = BookCharset{};
    bool high = false;
    for (char c : sample) high = high || std::uint8_t(c) >= kAsciiEnd;
    if (!high) return false;
    if (IsUtf8AllButItsEnd(sample)) {
        *guess = BookCharset{true, kDefaultDeviceCharset};
        return true;
    }
    double best = -1;
    for (DeviceCharset device : kGuessOrder) {
        const double score = ReadingScore(device, sample);
        if (score > best) {  // ties go to the set tried first
            best = score;
            *guess = BookCharset{false, device};
        }
    }
    return true;
}
