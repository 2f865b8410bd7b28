// tests/unit/charset_test.cpp -- the handheld's character sets.
#include "tools/text/Charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lower-case pairs with a single space between them and none at either end, so bytes E9 3F give
// "e9 3f" and an empty string gives "". The hex columns of the test tables have to be typed in
// exactly this form, because the comparison is between strings.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned char because plain char may be signed: 0xE9 would then be negative, and c
    // >> 4 would index before the start of digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// The length comes from the list, so a zero byte is kept: Bytes({0x93, 0x00}) holds two bytes,
// where a string built from a literal would stop at the zero. EveryCodeRoundTrips relies on this
// when it tries trail byte 0.
std::string Bytes(std::initializer_list<unsigned char> values) {
    return std::string(values.begin(), values.end());
}

TEST(CharsetNames, AliasesAndCaseAreAccepted) {
    struct Case {
        const char* name;
        bool known;
        DeviceCharset charset;
    };
    // In rows marked false the charset column is only a filler; the loop never compares it.
    const Case cases[] = {
        {"windows-1252", true, DeviceCharset::Windows1252},
        {"CP1252", true, DeviceCharset::Windows1252},
        {"Shift-JIS", true, DeviceCharset::ShiftJis},
        {"shift_jis", true, DeviceCharset::ShiftJis},
        {"sjis", true, DeviceCharset::ShiftJis},
        {"cp932", true, DeviceCharset::ShiftJis},
        {"WINDOWS-31J", true, DeviceCharset::ShiftJis},
        {"windows-1250", true, DeviceCharset::Windows1250},
        {"CP1251", true, DeviceCharset::Windows1251},
        {"MS-CYRL", true, DeviceCharset::Windows1251},
        {"ms-greek", true, DeviceCharset::Windows1253},
        {"cp1254", true, DeviceCharset::Windows1254},
        {"WINDOWS-1257", true, DeviceCharset::Windows1257},
        {"windows-874", true, DeviceCharset::Windows874},
        {"GBK", true, DeviceCharset::Gbk},
        {"cp936", true, DeviceCharset::Gbk},
        {"big5", true, DeviceCharset::Big5},
        {"CP950", true, DeviceCharset::Big5},
        {"cp949", true, DeviceCharset::Cp949},
        {"UHC", true, DeviceCharset::Cp949},
        {"windows-1255", false, DeviceCharset::Windows1252},
        {"utf-8", false, DeviceCharset::Windows1252},
        {"", false, DeviceCharset::Windows1252},
    };
    for (const Case& c : cases) {
        // Set afresh for each row, so a value left by the previous name cannot pass for this one's
        // result.
        DeviceCharset charset = DeviceCharset::Windows1252;
        EXPECT_EQ(CharsetFromName(c.name, &charset), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(charset, c.charset) << c.name;
            // Whichever alias was read, the name that CharsetName gives for the set must itself be
            // readable and lead back to the same set.
            DeviceCharset again = DeviceCharset::Windows1252;
            EXPECT_TRUE(CharsetFromName(CharsetName(charset), &again));
            EXPECT_EQ(again, charset);
        }
    }
}

// Each text encodes to these bytes and decodes back to itself.
TEST(CharsetEncoding, KnownTextsRoundTrip) {
    struct Case {
        DeviceCharset charset;
        const char* utf8;
        const char* hex;
    };
    // The utf8 column is the UTF-8 source and the hex column the device bytes: "é" is C3 A9 on the
    // left and the single byte e9 on the right. The flags are checked for the whole table, so a
    // new row must be valid UTF-8 and wholly writable in its set.
    const Case cases[] = {
        {DeviceCharset::Windows1252, "plain", "70 6c 61 69 6e"},
        {DeviceCharset::Windows1252, "Caf\xC3\xA9", "43 61 66 e9"},
        {DeviceCharset::Windows1252, "\xE2\x82\xAC\xE2\x80\x9A\xC5\xB8", "80 82 9f"},  // € ‚ Ÿ
        {DeviceCharset::ShiftJis, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "93 fa 96 7b 8c ea"},
        {DeviceCharset::ShiftJis, "\xEF\xBD\xB1\xEF\xBE\x9E", "b1 de"},  // half-width ｱﾞ
        {DeviceCharset::ShiftJis, "\xEF\xBD\x9E", "81 60"},              // full-width ～
        {DeviceCharset::ShiftJis, "\xE2\x91\xA0", "87 40"},              // ①, row 13
        {DeviceCharset::ShiftJis, "\xE2\x88\xB5", "81 e6"},              // ∵, not its duplicates
        {DeviceCharset::ShiftJis, "a\\~", "61 5c 7e"},
        {DeviceCharset::Windows1251, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         "cf f0 e8 e2 e5 f2"},  // Привет
        {DeviceCharset::Windows1250, "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", "7a 61 bf f3 b3 e6"},
        {DeviceCharset::Windows1253, "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", "c1 e8 de ed e1"},
        {DeviceCharset::Windows1254, "\xC4\x9F\xC4\xB1\xC5\x9F", "f0 fd fe"},  // ğış
        {DeviceCharset::Windows1257, "\xC4\x85\xC4\x8D\xC4\x97", "e0 e8 eb"},  // ąčė
        {DeviceCharset::Windows874, "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2",
         "c0 d2 c9 d2"},
        {DeviceCharset::Gbk, "\xE4\xB8\xAD\xE6\x96\x87", "d6 d0 ce c4"},    // 中文
        {DeviceCharset::Big5, "\xE4\xB8\xAD\xE6\x96\x87", "a4 a4 a4 e5"},   // 中文
        {DeviceCharset::Cp949, "\xED\x95\x9C\xEA\xB5\xAD", "c7 d1 b1 b9"},  // 한국
    };
    for (const Case& c : cases) {
        // The limit counts encoded bytes. The longest rows take six, so 63 never cuts here and a
        // cut flag is an error.
        const DeviceEncoding encoded = EncodeDeviceText(c.charset, c.utf8, 63);
        EXPECT_EQ(Hex(encoded.bytes), c.hex) << c.utf8;
        EXPECT_TRUE(encoded.unwritable.empty()) << c.utf8;
        EXPECT_FALSE(encoded.cut || encoded.invalidInput) << c.utf8;
        // Decodes what the encoder returned, not the hex column, so a wrong encoding can fail here
        // as well as above.
        EXPECT_EQ(DeviceTextToUtf8(c.charset, encoded.bytes), c.utf8) << c.hex;
    }
}

// Kept out of the round-trip table because it only works one way: U+301C is written as 81 60, but
// those bytes decode to U+FF5E, as the full-width row there shows.
TEST(CharsetEncoding, BestFitsAreWrittenAsTheCodePageDoes) {
    // WAVE DASH is what many systems type for the full-width tilde.
    EXPECT_EQ(Hex(EncodeDeviceText(DeviceCharset::ShiftJis, "\xE3\x80\x9C", 63).bytes), "81 60");
}

TEST(CharsetEncoding, UnwritableCharactersAreReplacedAndListedOnce) {
    // "é日é" in Shift-JIS and Windows-1252: each set lacks one of them.
    const std::string text = "\xC3\xA9\xE6\x97\xA5\xC3\xA9";
    const DeviceEncoding sjis = EncodeDeviceText(DeviceCharset::ShiftJis, text, 63);
    // 3f is '?', the replacement. Both é are replaced, one byte each, while the list below holds
    // 0xE9 once; the list carries code points, not bytes.
    EXPECT_EQ(Hex(sjis.bytes), "3f 93 fa 3f");
    EXPECT_EQ(sjis.unwritable, std::vector<std::uint32_t>{0xE9});
    const DeviceEncoding latin = EncodeDeviceText(DeviceCharset::Windows1252, text, 63);
    EXPECT_EQ(Hex(latin.bytes), "e9 3f e9");
    EXPECT_EQ(latin.unwritable, std::vector<std::uint32_t>{0x65E5});
    EXPECT_EQ(CodePointLabel(0x65E5), "U+65E5");
    // A C1 control has no byte in Windows-1252 (0x81 is undefined there).
    EXPECT_EQ(EncodeDeviceText(DeviceCharset::Windows1252, "\xC2\x81", 63).unwritable,
              std::vector<std::uint32_t>{0x81});
}

TEST(CharsetEncoding, CutsAtACharacterBoundary) {
    struct Case {
        DeviceCharset charset;
        const char* utf8;
        std::size_t limit;
        const char* hex;
        bool cut;
    };
    // The limit is in encoded bytes, and a two-byte code is never split. With limit 3 the first
    // character takes two bytes and the second would end at four, so two bytes are written and one
    // stays unused. The last two rows fix the meaning of cut: with limit 0, "abc" is cut because
    // text is left over, but empty text is not.
    const Case cases[] = {
        {DeviceCharset::ShiftJis, "\xE6\x97\xA5\xE6\x9C\xAC", 3, "93 fa", true},
        {DeviceCharset::ShiftJis, "\xE6\x97\xA5\xE6\x9C\xAC", 4, "93 fa 96 7b", false},
        {DeviceCharset::ShiftJis, "a\xE6\x97\xA5", 1, "61", true},
        {DeviceCharset::Windows1252, "Caf\xC3\xA9s", 4, "43 61 66 e9", true},
        {DeviceCharset::Windows1252, "abc", 0, "", true},
        {DeviceCharset::Windows1252, "", 0, "", false},
    };
    for (const Case& c : cases) {
        const DeviceEncoding encoded = EncodeDeviceText(c.charset, c.utf8, c.limit);
        EXPECT_EQ(Hex(encoded.bytes), c.hex) << c.utf8 << " at " << c.limit;
        EXPECT_EQ(encoded.cut, c.cut) << c.utf8 << " at " << c.limit;
    }
    // An unwritable character past the limit is not reported: it is not written.
    const DeviceEncoding past = EncodeDeviceText(DeviceCharset::Windows1252, "ab\xE6\x97\xA5", 2);
    // "ab" already fills the two bytes, so the third character counts towards the cut alone.
    EXPECT_TRUE(past.cut);
    EXPECT_TRUE(past.unwritable.empty());
}

TEST(CharsetEncoding, InputThatIsNotUtf8IsReplacedBytewise) {
    // Each 'b' is a separate literal because a hex escape takes in all the hex digits that follow,
    // and b is one: "\xFFb" would be a single escape. Adjacent literals are joined, so each input
    // is still one string.
    const char* inputs[] = {
        "a\xFF"
        "b",  // no lead byte
        "a\xC3"
        "b",  // lead without its continuation
        "a\xC0\xAF"
        "b",  // overlong '/'
        "a\xED\xA0\x80"
        "b",  // a surrogate
        "a\xF4\x90\x80\x80"
        "b",  // past U+10FFFF
    };
    for (const char* input : inputs) {
        const DeviceEncoding encoded = EncodeDeviceText(DeviceCharset::Windows1252, input, 63);
        EXPECT_TRUE(encoded.invalidInput) << Hex(input);
        // The bad bytes must not swallow their neighbours: in a C3 b, the b has to survive
        // although C3 calls for a continuation byte.
        EXPECT_EQ(encoded.bytes.front(), 'a');
        EXPECT_EQ(encoded.bytes.back(), 'b');
        // Fixes which bytes may appear but not how many '?' a bad sequence yields.
        EXPECT_EQ(encoded.bytes.find_first_not_of("ab?"), std::string::npos) << Hex(input);
    }
}

TEST(CharsetDecoding, BytesThatAreNoCharacterStandAlone) {
    struct Case {
        DeviceCharset charset;
        std::string bytes;
        std::vector<std::uint32_t> codePoints;
    };
    const std::uint32_t none = kNoCodePoint;
    // Undefined bytes give none, while controls such as 0x1B and 0x7F decode to themselves.
    const Case cases[] = {
        {DeviceCharset::Windows1252, Bytes({0x81, 0x41, 0x1B, 0x7F}), {none, 'A', 0x1B, 0x7F}},
        {DeviceCharset::Windows1252, Bytes({0xE9, 0x9D}), {0xE9, none}},
        // A lead byte at the end, or before a byte that is no trail: the next
        // byte is read on its own, so ASCII after a stray lead is not lost.
        {DeviceCharset::ShiftJis, Bytes({0x41, 0x93}), {'A', none}},
        {DeviceCharset::ShiftJis, Bytes({0x93, 0x20, 0x41}), {none, ' ', 'A'}},
        {DeviceCharset::ShiftJis, Bytes({0x80, 0xA0, 0xFD}), {none, none, none}},
        // The user-defined area is no character here.
        {DeviceCharset::ShiftJis, Bytes({0xF0, 0x40}), {none, '@'}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> got;
        // Running end of the characters seen so far. Each must start where the last one ended, and
        // the final sum must equal the input size, so no byte is skipped or read twice. For 93 20
        // 41 the offsets are 0, 1, 2 and the sum is 3.
        std::size_t covered = 0;
        for (const DeviceChar& ch : DecodeDeviceText(c.charset, c.bytes)) {
            EXPECT_EQ(ch.offset, covered);
            covered += ch.length;
            got.push_back(ch.codePoint);
        }
        EXPECT_EQ(covered, c.bytes.size());
        EXPECT_EQ(got, c.codePoints) << Hex(c.bytes);
    }
    // As text, a byte that is no character turns into U+FFFD (EF BF BD), and the 'a' after it is
    // kept.
    EXPECT_EQ(DeviceTextToUtf8(DeviceCharset::Windows1252, Bytes({0x81, 'a'})),
              "\xEF\xBF\xBD"
              "a");
}

// In every set, each code that decodes to a character encodes back to a
// code that decodes to the same character, and a lead byte is one exactly
// where the set has two-byte codes.
TEST(CharsetDecoding, EveryCodeRoundTrips) {
    struct Case {
        DeviceCharset charset;
        std::size_t atLeast;  // characters above ASCII
    };
    const Case cases[] = {
        {DeviceCharset::Windows1252, 120}, {DeviceCharset::Windows1250, 120},
        {DeviceCharset::Windows1251, 120}, {DeviceCharset::Windows1253, 100},
        {DeviceCharset::Windows1254, 120}, {DeviceCharset::Windows1257, 110},
        {DeviceCharset::Windows874, 90},   {DeviceCharset::ShiftJis, 7000},
        {DeviceCharset::Gbk, 21000},       {DeviceCharset::Big5, 13000},
        {DeviceCharset::Cp949, 17000},
    };
    for (const Case& c : cases) {
        std::size_t characters = 0;
        bool anyLead = false;
        // Takes one candidate code of one or two bytes, counts it if it is a character, and checks
        // that it survives encoding and decoding.
        auto roundTrips = [&](const std::string& code) {
            const std::vector<DeviceChar> chars = DecodeDeviceText(c.charset, code);
            // Codes the set does not define are passed over without a failure: Shift-JIS 93 20
            // decodes to two items, so it is no single character. Since this skip is silent, the
            // atLeast check after the loops is what catches a table that is empty or much too
            // short.
            if (chars.size() != 1 || chars[0].codePoint == kNoCodePoint) return;
            ++characters;
            std::string utf8;
            AppendUtf8(chars[0].codePoint, &utf8);
            // Two bytes are room for the longest code tried, so the limit cannot be why a
            // character is lost.
            const DeviceEncoding encoded = EncodeDeviceText(c.charset, utf8, 2);
            // A failed ASSERT returns from the lambda only, so the loops go on to the next code.
            // The lambda must return void for this to compile.
            ASSERT_TRUE(encoded.unwritable.empty()) << CharsetName(c.charset) << " " << Hex(code);
            // Compares code points and not bytes, because a set may hold one character under
            // several codes and the encoder picks just one of them.
            EXPECT_EQ(DecodeDeviceText(c.charset, encoded.bytes)[0].codePoint, chars[0].codePoint)
                << CharsetName(c.charset) << " " << Hex(code);
        };
        // The counter is wider than a byte on purpose: an unsigned char would wrap from 0xFF to 0
        // and the loop would not end.
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            const unsigned char first = static_cast<unsigned char>(lead);
            if (!IsDoubleByteLead(c.charset, first)) {
                roundTrips(Bytes({first}));
                continue;
            }
            anyLead = true;
            // All 256 values are tried, including those that are no trail byte; the lambda sorts
            // them out.
            for (unsigned trail = 0; trail <= 0xFF; ++trail) {
                roundTrips(Bytes({first, static_cast<unsigned char>(trail)}));
            }
        }
        EXPECT_GE(characters, c.atLeast) << CharsetName(c.charset);
        // Checks both directions: a double-byte set must show at least one lead byte, and a
        // single-byte set none.
        EXPECT_EQ(anyLead, IsDoubleByteSet(c.charset)) << CharsetName(c.charset);
    }
}

TEST(Utf8, EncodesEachLength) {
    // One code point for each UTF-8 length, from one byte to four.
    const std::uint32_t codePoints[] = {0x41, 0xE9, 0x65E5, 0x1F600};
    for (std::uint32_t cp : codePoints) {
        std::string text;
        AppendUtf8(cp, &text);
        std::uint32_t back = 0;
        // Reading from offset 0 must end exactly at the size of the text, which shows that the
        // reader takes in all the bytes the writer made.
        EXPECT_EQ(NextUtf8(text, 0, &back), text.size());
        EXPECT_EQ(back, cp);
    }
}

}  // namespace
