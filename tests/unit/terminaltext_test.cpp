// tests/unit/terminaltext_test.cpp -- text made safe for a terminal, and its width.
#include "tools/text/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// No byte that a terminal takes as a command survives: C0, DEL, and C1
// (which in UTF-8 is 0xC2 followed by 0x80..0x9F).
bool SafeForTerminal(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

TEST(TerminalText, DeviceTextIsDecodedAndControlsEscaped) {
    struct Case {
        DeviceCharset charset;
        std::string bytes;
        const char* shown;
    };
    const Case cases[] = {
        {DeviceCharset::Windows1252, "Premi\xE8re", "Premi\xC3\xA8re"},
        {DeviceCharset::Windows1252, "\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {DeviceCharset::Windows1252, "a\rb\nc\td\x7F", "a\\x0Db\\x0Ac\\x09d\\x7F"},
        {DeviceCharset::Windows1252, "\x81\x9B", "\\x81\xE2\x80\xBA"},  // undefined, then a quote
        {DeviceCharset::ShiftJis, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {DeviceCharset::ShiftJis, "A\x93", "A\\x93"},  // a lead without its trail
        {DeviceCharset::ShiftJis,
         "\x9B"
         "1m",
         "\\x9B1m"},  // no CSI, in either set
    };
    for (const Case& c : cases) {
        const std::string shown = TerminalDeviceText(c.bytes, c.charset);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(SafeForTerminal(shown)) << shown;
    }
}

TEST(TerminalText, Utf8TextKeepsLettersAndEscapesTheRest) {
    struct Case {
        std::string text;
        const char* shown;
    };
    const Case cases[] = {
        {"/tmp/Caf\xC3\xA9.pdb", "/tmp/Caf\xC3\xA9.pdb"},
        {"evil\x1B]0;title\x07.pdb", "evil\\x1B]0;title\\x07.pdb"},
        {"c1\xC2\x9B"
         "2J",
         "c1\\xC2\\x9B2J"},                // a C1 control is escaped byte by byte
        {"bad\xFF\xC3", "bad\\xFF\\xC3"},  // not UTF-8
    };
    for (const Case& c : cases) {
        const std::string shown = TerminalUtf8Text(c.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(SafeForTerminal(shown)) << shown;
    }
}

TEST(TerminalText, QuotesAndBackslashesAreEscapedInsideQuotes) {
    EXPECT_EQ(QuotedDeviceText("say \"hi\" \\ bye", DeviceCharset::Windows1252),
              "\"say \\\"hi\\\" \\\\ bye\"");
    EXPECT_EQ(QuotedUtf8Text("a\"b"), "\"a\\\"b\"");
    EXPECT_EQ(TerminalUtf8Text("C:\\dir\\file.pdb"), "C:\\dir\\file.pdb");
}

TEST(TerminalText, WidthCountsColumnsNotBytes) {
    EXPECT_EQ(TerminalWidth("abc"), 3u);
    EXPECT_EQ(TerminalWidth("Premi\xC3\xA8re"), 8u);
    EXPECT_EQ(TerminalWidth("\xE6\x97\xA5\xE6\x9C\xAC"), 4u);  // two wide ideographs
    EXPECT_EQ(TerminalWidth("\xEF\xBD\xB1"), 1u);              // half-width katakana
    EXPECT_EQ(PadToWidth("\xE6\x97\xA5", 4), "\xE6\x97\xA5  ");
    EXPECT_EQ(PadToWidth("abcdef", 4), "abcdef");
}

}  // namespace
