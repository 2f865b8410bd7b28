// Text output on HFile: the bytes each operator writes, the Write calls a
// string costs, the hexadecimal flag, dispatch through the virtual table,
// and a failing Write.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "support/TempFolder.h"

namespace {

// An HFile that keeps what it is asked to write instead of writing a file,
// so a test sees every Write call and its bytes. Optionally the k-th Write
// fails as a refused system write does: through RaiseError.
class RecordingFile : public HFile {
public:
    using HFile::operator<<;

    // The call is counted before the failure check, and the check comes before anything is stored.
    // A refused call therefore shows up in calls but adds nothing to written or pieces.
    HStatus Write(const void* buffer, std::uint32_t count) override {
        ++calls;
        // Calls are numbered from 1, so the default failAtCall of 0 means that none is refused.
        if (failAtCall != 0 && calls == failAtCall) throw WriteRefused{};
        const char* bytes = static_cast<const char*>(buffer);
        written.append(bytes, count);
        pieces.emplace_back(bytes, count);
        return 0;
    }

    // An empty type of the test's own, so that an EXPECT_THROW on it can be met only by the
    // refusal in Write and not by some other exception.
    struct WriteRefused {};

    // Holds the accepted bytes run together, while pieces keeps one entry per accepted call, so a
    // test can check either the text or where it was split.
    std::string written;
    std::vector<std::string> pieces;
    int calls = 0;
    int failAtCall = 0;
};

// The callback takes an HFile& so that each operator is chosen from the base class, and the bytes
// reach the recorder only through the virtual Write.
struct OutputCase {
    const char* what;
    std::function<void(HFile&)> write;
    std::string expected;
};

// The text of %p differs between C libraries, so the expected string comes from the same library
// at run time instead of being a literal.
std::string Formatted(const char* format, const void* pointer) {
    char text[64];
    std::snprintf(text, sizeof text, format, pointer);
    return text;
}

// The buffer must hold the longest double that %f can produce: -DBL_MAX takes 317 characters plus
// the terminator.
std::string Formatted(const char* format, double value) {
    char text[400];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST(TextOutput, EachValueWritesItsText) {
    const std::vector<OutputCase> cases = {
        {"int -5", [](HFile& f) { f << -5; }, "-5"},
        {"int min", [](HFile& f) { f << INT_MIN; }, "-2147483648"},
        {"unsigned int max", [](HFile& f) { f << 4294967295u; }, "4294967295"},
        {"short -1", [](HFile& f) { f << static_cast<short>(-1); }, "-1"},
        {"unsigned short max", [](HFile& f) { f << static_cast<unsigned short>(65535); }, "65535"},
        {"long -7", [](HFile& f) { f << -7L; }, "-7"},
        {"unsigned long 0xFFFFFFFF", [](HFile& f) { f << 0xFFFFFFFFul; }, "4294967295"},
        {"double 1.5", [](HFile& f) { f << 1.5; }, "1.500000"},
        {"double -1.5", [](HFile& f) { f << -1.5; }, "-1.500000"},
        {"float 0.25", [](HFile& f) { f << 0.25f; }, "0.250000"},
        {"double 1e8, beyond 15 characters", [](HFile& f) { f << 123456789.5; },
         "123456789.500000"},
        {"double -1e20", [](HFile& f) { f << -1e20; }, "-100000000000000000000.000000"},
        {"char", [](HFile& f) { f << 'a'; }, "a"},
        {"char line feed", [](HFile& f) { f << '\n'; }, "\r\n"},
        {"char carriage return", [](HFile& f) { f << '\r'; }, "\r"},
        {"unsigned char", [](HFile& f) { f << static_cast<unsigned char>('z'); }, "z"},
        {"unsigned char line feed", [](HFile& f) { f << static_cast<unsigned char>('\n'); },
         "\r\n"},
        {"string", [](HFile& f) { f << "a\nb"; }, "a\r\nb"},
        {"unsigned string", [](HFile& f) { f << reinterpret_cast<const unsigned char*>("x\ny"); },
         "x\r\ny"},
        {"string with CR LF", [](HFile& f) { f << "a\r\nb"; }, "a\r\r\nb"},
        {"hex int 255",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             f << 255;
         },
         "0xff"},
        {"hex short -2",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             // The short is widened with its sign before it is shown in hexadecimal: -2 becomes
             // 0xfffffffe, not 0xfffe. The unsigned short in the next case gains only zero bits
             // and stays 0xffff.
             f << static_cast<short>(-2);
         },
         "0xfffffffe"},
        {"hex unsigned short max",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             f << static_cast<unsigned short>(65535);
         },
         "0xffff"},
        {"hex long -1",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             f << -1L;
         },
         "0xffffffff"},
        {"hex zero",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             f << 0u;
         },
         "0x0"},
        {"hex pointer",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             f << reinterpret_cast<const void*>(0x1234abcd);
         },
         "0x1234abcd"},
        {"hex double is written as %f",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             // A double has no hexadecimal form here and keeps its six decimals, yet it still
             // consumes the flag, as the later case that follows 2.5 with 10 shows.
             f << 2.5;
         },
         "2.500000"},
        {"flag is used up by one number",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             f << 255 << ' ' << 255;
         },
         "0xff 255"},
        {"flag is used up by a double",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             f << 2.5 << ' ' << 10;
         },
         "2.500000 10"},
        {"flag set twice, one number hex",
         [](HFile& f) {
             f.SetFlags(HFMT_HEX);
             // The flag is a state and not a count: setting it twice still covers a single number,
             // so the second 16 comes out in decimal.
             f.SetFlags(HFMT_HEX);
             f << 16 << ' ' << 16;
         },
         "0x10 16"},
        {"other flag bits change nothing",
         [](HFile& f) {
             f.SetFlags(0x1);
             f << 16;
         },
         "16"},
        {"outputs chain", [](HFile& f) { f << 12 << " x\n"
                                           << 'y'; }, "12 x\r\ny"},
    };
    for (const OutputCase& c : cases) {
        // A new file for each case keeps flags and text left by one case out of the next.
        RecordingFile file;
        c.write(file);
        EXPECT_EQ(file.written, c.expected) << c.what;
    }
}

// long and unsigned long stand for 32-bit values on every build: where long
// is wider, the value is taken as its 32-bit form.
TEST(TextOutput, LongsAreThirtyTwoBitValuesOnEveryBuild) {
    RecordingFile file;
    const unsigned long allOnes32 = 0xFFFFFFFFul;
    // Where long is wider, INT_MIN arrives sign-extended and must still print as the 32-bit value.
    file << allOnes32 << ' ' << static_cast<long>(INT_MIN);
    EXPECT_EQ(file.written, "4294967295 -2147483648");
    // With a 32-bit long the product below would wrap round to 0xFFFFFFFF and prove nothing. With
    // a wider one it is 0x1FFFFFFFF, whose low 32 bits are 0xFFFFFFFF, or 4294967295.
    if (sizeof(long) > 4) {
        RecordingFile wide;
        wide << static_cast<unsigned long>(allOnes32) * 2 + 1;  // 0x1FFFFFFFF
        EXPECT_EQ(wide.written, "4294967295");
    } else {
        EXPECT_EQ(sizeof(long), 4u);
    }
}

TEST(TextOutput, PointerUsesThePlatformForm) {
    int object = 0;
    RecordingFile file;
    file << static_cast<const void*>(&object);
    EXPECT_EQ(file.written, Formatted("%p", static_cast<const void*>(&object)));
}

// A floating value is written whole, however long its text.
TEST(TextOutput, HugeDoubleIsWrittenWhole) {
    RecordingFile file;
    file << -DBL_MAX;
    // One sign, 309 integer digits, the point and six decimals make 317.
    EXPECT_EQ(file.written.size(), 317u);
    EXPECT_EQ(file.written, Formatted("%f", -DBL_MAX));
    // The sign and first 16 digits are checked against a literal, so the test does not rest on
    // snprintf alone.
    EXPECT_EQ(file.written.substr(0, 17), "-1797693134862315");
    EXPECT_EQ(file.calls, 1);
}

TEST(TextOutput, OtherFlagBitsStaySet) {
    RecordingFile file;
    file.SetFlags(0x1);
    // The second SetFlags must add to the first rather than replace it, and the number must then
    // clear only the hexadecimal bit, or 0x1 would not be left.
    file.SetFlags(HFMT_HEX);
    file << 1;
    EXPECT_EQ(file.FormatFlags(), 0x1u);
}

// One Write per run between line feeds, two one-byte writes per line feed.
TEST(TextOutput, StringWriteCalls) {
    struct CallCase {
        const char* text;
        std::vector<std::string> pieces;
    };
    const std::vector<CallCase> cases = {
        {"a\nb", {"a", "\r", "\n", "b"}},
        {"\n\n", {"\r", "\n", "\r", "\n"}},
        {"ends\n", {"ends", "\r", "\n"}},
        {"no line feed", {"no line feed"}},
        {"", {}},
        {"a\r\nb", {"a\r", "\r", "\n", "b"}},
    };
    // A carriage return already in the text is ordinary content: in "a\r\nb" it stays with the run
    // as "a\r", and the line feed still brings its own "\r" and "\n".
    for (const CallCase& c : cases) {
        RecordingFile file;
        file << c.text;
        EXPECT_EQ(file.pieces, c.pieces) << "text: " << c.text;
        EXPECT_EQ(file.calls, static_cast<int>(c.pieces.size())) << "text: " << c.text;
    }
    RecordingFile none;
    // The cast picks the string operator, since a bare nullptr would fit several pointer
    // overloads. A null string must cost no Write at all.
    none << static_cast<const char*>(nullptr);
    EXPECT_EQ(none.calls, 0);
}

TEST(TextOutput, CharLineFeedIsTwoWrites) {
    RecordingFile file;
    file << '\n';
    EXPECT_EQ(file.pieces, (std::vector<std::string>{"\r", "\n"}));
}

// The unsigned char and unsigned string operators hand over through the
// virtual table, and the numbers take their format through GetFormat.
class OverridingFile : public RecordingFile {
public:
    using HFile::operator<<;

    // Both text overrides append to written directly and bypass Write, so calls and pieces do not
    // count them. The brackets show which override ran.
    HFile& operator<<(char value) override {
        written += '<';
        written += value;
        written += '>';
        return *this;
    }
    HFile& operator<<(const char* text) override {
        written += "[";
        written += text;
        written += "]";
        return *this;
    }
    HStatus GetFormat(char* format, const char* typeLetters) override {
        ++formatsTaken;
        if (brokenFormat) {
            // The doubled percent sign leaves the format "%s", which would make a formatting call
            // read the number as a pointer.
            std::snprintf(format, 16, "%%s");
            return 0;
        }
        // Type letters "d" give "(%d)", so 5 is written as "(5)"; the parentheses prove that this
        // format was used.
        std::snprintf(format, 16, "(%%%s)", typeLetters);
        return 0;
    }

    int formatsTaken = 0;
    bool brokenFormat = false;
};

TEST(TextOutput, UnsignedOperatorsGoThroughTheVirtualTable) {
    OverridingFile file;
    // Calling through the base reference means that only virtual dispatch can reach the overrides.
    HFile& asFile = file;
    asFile << static_cast<unsigned char>('q') << reinterpret_cast<const unsigned char*>("s");
    EXPECT_EQ(file.written, "<q>[s]");
}

TEST(TextOutput, NumbersTakeTheirFormatThroughGetFormat) {
    OverridingFile file;
    HFile& asFile = file;
    asFile << 5 << 7u << static_cast<short>(-3) << 1.5;
    EXPECT_EQ(file.written, "(5)(7)(-3)(1.500000)");
    EXPECT_EQ(file.formatsTaken, 4);
}

// A format that does not take a number is not handed one.
TEST(TextOutput, FormatThatTakesNoNumberFallsBackToThePlainForm) {
    OverridingFile file;
    file.brokenFormat = true;
    HFile& asFile = file;
    asFile << -5 << 9u << 0.5;
    // The three plain forms -5, 9 and 0.500000 stand side by side without separators.
    EXPECT_EQ(file.written, "-590.500000");
}

TEST(TextOutput, ManipulatorIsCalledWithTheObject) {
    RecordingFile file;
    // The captureless lambda converts to a plain function pointer, the type the manipulator
    // overload takes.
    HFile& (*endLine)(HFile&) = [](HFile& f) -> HFile& { return f << '\n'; };
    HFile& result = (file << "x" << endLine << "y");
    EXPECT_EQ(&result, &file);
    EXPECT_EQ(file.written, "x\r\ny");
}

// A failing Write leaves the operator; pieces written before it stay, and
// the hexadecimal flag has already been used up.
TEST(TextOutput, FailingWriteLeavesTheOperator) {
    RecordingFile file;
    // The string breaks into "ab", "\r", "\n" and "cd", so the second call is the carriage return
    // and only "ab" has been kept.
    file.failAtCall = 2;
    EXPECT_THROW(file << "ab\ncd", RecordingFile::WriteRefused);
    EXPECT_EQ(file.written, "ab");

    RecordingFile hex;
    hex.failAtCall = 1;
    hex.SetFlags(HFMT_HEX);
    EXPECT_THROW(hex << 255, RecordingFile::WriteRefused);
    // The flag must be cleared before the write is attempted; otherwise a failed number would
    // leave the next one in hexadecimal.
    EXPECT_EQ(hex.FormatFlags() & HFMT_HEX, 0u);
}

// Through a real file: the text lands at the current position, line feeds
// as CR LF.
TEST(TextOutput, WritesIntoARealFile) {
    testsupport::TempFolder folder;
    const std::string path = folder.Join("out.txt");
    ASSERT_TRUE(testsupport::WriteWholeFile(path, std::string("head:")));
    HFile file;
    file.SetPath(path.c_str());
    file.Open(kOpenReadWriteExclusive);
    // Moves past the existing "head:" so that the new text follows it instead of overwriting it.
    file.Seek(0, os::kSeekEnd);
    file << "line\n" << 42 << ' ' << -1.25 << '\n';
    // The file was opened exclusively, so it is closed before the helper reads it back by path.
    file.Close();
    EXPECT_EQ(testsupport::ReadWholeFile(path), "head:line\r\n42 -1.250000\r\n");
}

}  // namespace
