// tests/unit/charset_test.cpp -- the handheld's character sets.
#include "tools/text/Charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the conversion between UTF-8 and the two device character sets in both directions. Tables
// give the text as escaped UTF-8 bytes, EncodeDeviceText turns it into device bytes, and a hex
// string of those is compared, so a failure prints readable bytes. The way back goes through
// DecodeDeviceText, which also reports offsets and lengths, or through DeviceTextToUtf8. Later
// tests feed the output of one direction into the other. The tests share no state and can run in
// any order.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a plain char may be negative from 0x80 up, and `c >>
    // 4` would then index before the table. As it stands, 0xE9 gives 14 and 9, so "e9".
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// The length comes from the list, so a zero byte would stay in the string, where a C string would
// end at it.
std::string Bytes(std::initializer_list<unsigned char> values) {
    return std::string(values.begin(), values.end());
}

TEST(CharsetNames, AliasesAndCaseAreAccepted) {
    struct Case {
        const char* name;
        bool known;
        DeviceCharset charset;
    };
    const Case cases[] = {
        {"windows-1252", true, DeviceCharset::Windows1252},
        {"CP1252", true, DeviceCharset::Windows1252},
        {"Shift-JIS", true, DeviceCharset::ShiftJis},
        {"shift_jis", true, DeviceCharset::ShiftJis},
        {"sjis", true, DeviceCharset::ShiftJis},
        {"cp932", true, DeviceCharset::ShiftJis},
        {"utf-8", false, DeviceCharset::Windows1252},
        {"", false, DeviceCharset::Windows1252},
    };
    for (const Case& c : cases) {
        DeviceCharset charset = DeviceCharset::Windows1252;
        EXPECT_EQ(CharsetFromName(c.name, &charset), c.known) << c.name;
        // For a name that is not known only the return value is checked; the charset in those rows
        // is filler.
        if (c.known) {
            EXPECT_EQ(charset, c.charset) << c.name;
            // The name given out for a charset must itself be accepted as input. `again` starts as
            // Windows1252, so it is the Shift-JIS rows that show the call really stores its
            // result.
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
    };
    for (const Case& c : cases) {
        // The limit of 63 is far above the longest result here, 6 bytes, so a cut in any row is an
        // error.
        const DeviceEncoding encoded = EncodeDeviceText(c.charset, c.utf8, 63);
        EXPECT_EQ(Hex(encoded.bytes), c.hex) << c.utf8;
        EXPECT_TRUE(encoded.unwritable.empty()) << c.utf8;
        EXPECT_FALSE(encoded.cut || encoded.invalidInput) << c.utf8;
        EXPECT_EQ(DeviceTextToUtf8(c.charset, encoded.bytes), c.utf8) << c.hex;
    }
}

// This text cannot stand in the round-trip table: it shares the bytes 81 60 with the full-width
// tilde, and those decode to the tilde, not to the wave dash.
TEST(CharsetEncoding, BestFitsAreWrittenAsTheCodePageDoes) {
    // WAVE DASH is what many systems type for the full-width tilde.
    EXPECT_EQ(Hex(EncodeDeviceText(DeviceCharset::ShiftJis, "\xE3\x80\x9C", 63).bytes), "81 60");
}

TEST(CharsetEncoding, UnwritableCharactersAreReplacedAndListedOnce) {
    // "é日é" in Shift-JIS and Windows-1252: each set lacks one of them.
    const std::string text = "\xC3\xA9\xE6\x97\xA5\xC3\xA9";
    const DeviceEncoding sjis = EncodeDeviceText(DeviceCharset::ShiftJis, text, 63);
    EXPECT_EQ(Hex(sjis.bytes), "3f 93 fa 3f");
    // The list holds code points, not bytes, and one entry per character: two 3f bytes were
    // written for the two é, yet 0xE9 appears once.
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
        // Counted in encoded bytes, not in UTF-8 bytes or characters. "Café" fits a limit of 4
        // because its é is one byte in Windows-1252, though two in UTF-8.
        std::size_t limit;
        const char* hex;
        bool cut;
    };
    // With a limit of 3 the second kanji has room for only one of its two bytes, so it is dropped
    // whole and 2 bytes are written. `cut` tells whether text was left out, not whether the limit
    // was reached: the same text at 4 fills it exactly and is not cut, and neither is an empty
    // text at 0.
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
    EXPECT_TRUE(past.cut);
    EXPECT_TRUE(past.unwritable.empty());
}

TEST(CharsetEncoding, InputThatIsNotUtf8IsReplacedBytewise) {
    // Each literal is split before the 'b' because b is a hex digit: written together, "\xFFb"
    // would be read as one escape.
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
        EXPECT_EQ(encoded.bytes.front(), 'a');
        EXPECT_EQ(encoded.bytes.back(), 'b');
        // Between the two letters only question marks may stand, in whatever number. The intact
        // 'a' and 'b' show that a bad sequence does not swallow its neighbours.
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
        std::size_t covered = 0;
        for (const DeviceChar& ch : DecodeDeviceText(c.charset, c.bytes)) {
            // Each entry must start where the one before it ended, so the entries have no gap or
            // overlap. For 93 20 41 the offsets are 0, 1 and 2. Together with the size check after
            // the loop this proves that bytes without a character are covered too.
            EXPECT_EQ(ch.offset, covered);
            covered += ch.length;
            got.push_back(ch.codePoint);
        }
        EXPECT_EQ(covered, c.bytes.size());
        EXPECT_EQ(got, c.codePoints) << Hex(c.bytes);
    }
    // A byte without a character becomes U+FFFD, which is EF BF BD in UTF-8. The expected literal
    // is split because the 'a' would otherwise extend the last escape.
    EXPECT_EQ(DeviceTextToUtf8(DeviceCharset::Windows1252, Bytes({0x81, 'a'})),
              "\xEF\xBF\xBD"
              "a");
}

// Every two-byte code that decodes to a character encodes back to a code
// that decodes to the same character.
TEST(CharsetDecoding, EveryShiftJisPairRoundTrips) {
    std::size_t characters = 0;
    // The ranges are deliberately wider than the valid codes; what is not a pair is sorted out by
    // the decoder's own answer.
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const std::string pair =
                Bytes({static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)});
            const std::vector<DeviceChar> chars = DecodeDeviceText(DeviceCharset::ShiftJis, pair);
            // More than one entry means the two bytes are not one character, as with F0 40, which
            // gives no character and then '@'.
            if (chars.size() != 1) continue;
            ++characters;
            std::string utf8;
            AppendUtf8(chars[0].codePoint, &utf8);
            // The limit of 2 is just enough for one double-byte character.
            const DeviceEncoding encoded = EncodeDeviceText(DeviceCharset::ShiftJis, utf8, 2);
            // This has to be an ASSERT: an empty result would make the `[0]` below read outside
            // the vector.
            ASSERT_EQ(encoded.bytes.size(), 2u) << Hex(pair);
            // Code points are compared, not bytes, because some characters have several codes in
            // this code page. A duplicate code of ∵ comes back as 81 e6, which differs from the
            // pair but means the same.
            EXPECT_EQ(DecodeDeviceText(DeviceCharset::ShiftJis, encoded.bytes)[0].codePoint,
                      chars[0].codePoint)
                << Hex(pair);
        }
    }
    // Without this count a decoder that accepted no pair at all would pass, since every round
    // would leave at the `continue`.
    EXPECT_GT(characters, 7000u);  // JIS X 0208 and the code page's extensions
}

TEST(Utf8, EncodesEachLength) {
    // One code point for each UTF-8 length: 1, 2, 3 and 4 bytes, in this order.
    const std::uint32_t codePoints[] = {0x41, 0xE9, 0x65E5, 0x1F600};
    for (std::uint32_t cp : codePoints) {
        std::string text;
        AppendUtf8(cp, &text);
        std::uint32_t back = 0;
        // Reading starts at 0, so the end of the only character must be the end of the text.
        EXPECT_EQ(NextUtf8(text, 0, &back), text.size());
        EXPECT_EQ(back, cp);
    }
}

}  // namespace
