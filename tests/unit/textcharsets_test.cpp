// tests/unit/textcharsets_test.cpp -- which sets a text is valid in, which hold it, and the
// likely set of a book's bytes.
#include "tools/book/TextCharsets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first member picks UTF-8 when true; Device() sets it to false, so that the second member
// names the set instead.
const BookCharset kUtf8{true, kDefaultDeviceCharset};

BookCharset Device(DeviceCharset charset) { return BookCharset{false, charset}; }

// EXPECT rather than ASSERT, since GoogleTest's fatal checks need a function returning void. A
// character the set lacks marks the test failed, but the bytes are still returned.
std::string InSet(DeviceCharset charset, const std::string& utf8) {
    const DeviceEncoding encoded = EncodeDeviceText(charset, utf8, std::string::npos);
    EXPECT_TRUE(encoded.unwritable.empty()) << CharsetName(charset) << ": " << utf8;
    return encoded.bytes;
}

// The first bad line of each set, for a text fed in pieces of `piece` bytes.
std::vector<std::uint64_t> BadLines(const std::vector<BookCharset>& sets, const std::string& text,
                                    std::size_t piece) {
    // One scan judges all the sets in a single pass and carries its state from one Feed to the
    // next.
    CharsetScan scan(sets);
    for (std::size_t at = 0; at < text.size(); at += piece) {
        // The last piece may be shorter: 5 bytes in pieces of 2 go in as 2, 2 and 1.
        scan.Feed(text.data() + at, std::min(piece, text.size() - at));
    }
    // Finish has to come before the results are read: a lone lead byte at the end is bad only once
    // no more bytes can follow.
    scan.Finish();
    std::vector<std::uint64_t> lines;
    for (std::size_t i = 0; i < sets.size(); ++i) lines.push_back(scan.FirstBadLine(i));
    return lines;
}

TEST(CharsetScan, FindsTheLineOfTheFirstBadByteWhereverThePiecesEnd) {
    const std::vector<BookCharset> sets = {kUtf8, Device(DeviceCharset::Windows1252),
                                           Device(DeviceCharset::Gbk)};
    struct Case {
        const char* what;
        std::string text;
        // Lines count from 1, and 0 means the set found no bad byte.
        std::vector<std::uint64_t> lines;  // utf-8, windows-1252, gbk
    };
    const std::string gbk = InSet(DeviceCharset::Gbk, "中文");  // d6 d0 ce c4
    const Case cases[] = {
        {"ASCII", "one\ntwo\r\nthree\rfour", {0, 0, 0}},
        {"UTF-8 é on line 3, a pair in GBK", "a\nb\nCaf\xC3\xA9\n", {0, 0, 0}},
        {"a Latin-1 é after CR LF and CR", "a\r\nb\rCaf\xE9\n", {3, 0, 3}},
        {"GBK", "x\n" + gbk + "\n" + gbk, {2, 0, 0}},
        {"a lead byte the text's end cuts", "x\n\xD6", {2, 0, 2}},
        {"a UTF-8 sequence the text's end cuts", "x\n\xE4\xB8\xAD\xE4", {2, 0, 2}},
        {"a byte Windows-1252 leaves undefined", "ok\n\x81\x40", {2, 2, 0}},
    };
    for (const Case& c : cases) {
        // Pieces of 1 to 3 bytes part CR from LF and lead bytes from their trail bytes; the full
        // size is the unsplit reference.
        for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), c.text.size()}) {
            EXPECT_EQ(BadLines(sets, c.text, std::max<std::size_t>(piece, 1)), c.lines)
                << c.what << ", pieces of " << piece;
        }
    }
}

TEST(CharsetsHolding, NamesEverySetThatHoldsEveryCharacter) {
    EXPECT_EQ(BookCharsetList(CharsetsHolding({0xE9})),
              "utf-8, windows-1252, windows-1250, windows-1254, windows-1257, gbk");  // é
    // Windows-1251 has Ж but not 日, so it drops out; the double-byte sets listed carry Cyrillic as
    // well.
    EXPECT_EQ(BookCharsetList(CharsetsHolding({0x0416, 0x65E5})),
              "utf-8, shift-jis, gbk, big5, cp949");                         // Ж 日
    // Each character has a legacy set of its own, cp949 and windows-874, but no legacy set has
    // both.
    EXPECT_EQ(BookCharsetList(CharsetsHolding({0xAC00, 0x0E01})), "utf-8");  // 가 ก
    // With no characters nothing rules a set out; only the first 19 characters, the first two
    // names, are compared.
    EXPECT_EQ(BookCharsetList(CharsetsHolding({})).substr(0, 19), "utf-8, windows-1252");
}

// A paragraph of each language, in its handheld's set, is taken for that set.
TEST(GuessBookCharset, TakesEachLanguagesSet) {
    struct Case {
        DeviceCharset charset;
        const char* utf8;
    };
    // The GBK and Big5 rows are one text in simplified and traditional characters, so the guess
    // must tell the two encodings apart.
    const Case cases[] = {
        {DeviceCharset::Windows1252,
         "Die Größe der Straße ist schön, très café, déjà vu. Ça va? Él está aquí, señor."},
        {DeviceCharset::Windows1250,
         "Zażółć gęślą jaźń. Pchnąć w tę łódź jeża lub ośm skrzyń fig. Příliš žluťoučký kůň."},
        {DeviceCharset::Windows1251,
         "Съешь же ещё этих мягких французских булок, да выпей чаю. Широкая электрификация."},
        {DeviceCharset::Windows1253,
         "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Η γρήγορη καφέ αλεπού πηδάει πάνω από το σκυλί."},
        {DeviceCharset::Windows1254,
         "Pijamalı hasta yağız şoföre çabucak güvendi. Şu ağaçların altında oturduk."},
        {DeviceCharset::Windows1257,
         "Įlinkdama fechtuotojo špaga sublykčiojusi pragręžė apvalų arbūzą. Ešerys žuvis."},
        {DeviceCharset::Windows874, "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า กว่าบรรดาฝูงสัตว์เดรัจฉาน"},
        {DeviceCharset::ShiftJis,
         "いろはにほへと　ちりぬるを　わかよたれそ　つねならむ。日本語の文章です。"},
        {DeviceCharset::Gbk, "我能吞下玻璃而不伤身体。天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。"},
        {DeviceCharset::Big5, "我能吞下玻璃而不傷身體。天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。"},
        {DeviceCharset::Cp949,
         "다람쥐 헌 쳇바퀴에 타고파. 키스의 고유조건은 입술끼리 만나야 하고 특별한 "
         "기술은 필요치 않다."},
    };
    for (const Case& c : cases) {
        BookCharset guess;
        const std::string bytes = InSet(c.charset, c.utf8);
        ASSERT_TRUE(GuessBookCharset(bytes, &guess)) << CharsetName(c.charset);
        EXPECT_EQ(BookCharsetName(guess), std::string(CharsetName(c.charset)));
        // Cut anywhere, even inside a character, the guess holds.
        ASSERT_TRUE(GuessBookCharset(bytes.substr(0, bytes.size() - 1), &guess));
        // The Shift-JIS, GBK and Big5 texts end in a two-byte 。, so the cut leaves a lone lead
        // byte; the single-byte texts just lose their last character.
        EXPECT_EQ(BookCharsetName(guess), std::string(CharsetName(c.charset)))
            << CharsetName(c.charset) << ", cut by a byte";
    }
    BookCharset guess;
    // E4 B8 is two bytes of a three-byte sequence; being cut off by the end does not count against
    // UTF-8.
    EXPECT_TRUE(GuessBookCharset("caf\xC3\xA9 \xE4\xB8", &guess));
    EXPECT_TRUE(guess.utf8);
    // ASCII bytes read the same in UTF-8 and the Windows sets, so they give nothing to choose by
    // and the guess reports failure.
    EXPECT_FALSE(GuessBookCharset("plain ASCII\n", &guess));
}

}  // namespace
