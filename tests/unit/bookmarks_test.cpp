// Tests of the bookmark marker and the bookmark scan.
//
// The scan's rules are defined one byte per Read, with a seek back after a
// failed comparison; the library reads through a buffer instead. The
// byte-at-a-time walk lives here as the reference, and the buffered scan
// must agree with it on every text -- bookmarks, names, positions, yields,
// status and where the file is left -- including texts built so that
// markers, names and the '>' stop fall across the read-ahead boundaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "memory/Block.h"
#include "pdb/Bookmarks.h"
#include "platform/os.h"
#include "support/CallOverride.h"
#include "support/TempFolder.h"
#include "sync/HostYield.h"

namespace {

int gYields = 0;
int gReads = 0;
bool gRefuseGrowth = false;

std::uint32_t CountingYield(std::uint32_t) {
    ++gYields;
    return 0;
}
bool CountingRead(os::FileHandle f, void* b, std::uint32_t n, std::uint32_t* got) {
    ++gReads;
    return os::DefaultCalls().ReadFile(f, b, n, got);
}
os::MemHandle RefusingReAlloc(os::MemHandle m, std::size_t n, std::uint32_t flags) {
    if (gRefuseGrowth) {
        gRefuseGrowth = false;  // only the next one
        os::SetLastError(os::kErrorNotEnoughMemory);
        return nullptr;
    }
    return os::DefaultCalls().GlobalReAlloc(m, n, flags);
}
int gFailReadAt = 0;  // the n-th ReadFile from now fails; 0 for none
bool FailingRead(os::FileHandle f, void* b, std::uint32_t n, std::uint32_t* got) {
    if (gFailReadAt > 0 && --gFailReadAt == 0) {
        *got = 0;
        os::SetLastError(os::kErrorIoDevice);
        return false;
    }
    return CountingRead(f, b, n, got);
}

// The scan exactly as its rules are written: one Read per byte.
HStatus ReferenceScan(HFile* text, const char* marker, BlockHandle list, std::uint32_t declaredAt) {
    const std::uint32_t m = std::uint32_t(std::strlen(marker));
    const std::uint32_t size = text->GetSize();
    text->Seek(0, os::kSeekBegin);
    if (size == 0) return 0;
    std::uint32_t p = 0;
    BookmarkEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::uint8_t c = 0;
    while (p < size) {
        std::uint32_t one = 1;
        text->Read(&c, &one);
        ++p;
        if (c == '>' && p + m + 1 >= size) return 0;
        if (c == std::uint8_t(marker[0])) {
            char window[64] = {};
            window[0] = char(c);
            std::uint32_t got = m - 1;
            text->Read(window + 1, &got);
            if (std::strcmp(window, marker) != 0) {
                text->Seek(std::int32_t(p), os::kSeekBegin);
            } else {
                const bool isDeclaration = p - 1 == declaredAt;
                p += got;
                entry.position = p;
                std::uint32_t stored = 0;
                for (;;) {
                    std::uint8_t b = 0;
                    std::uint32_t n = 1;
                    text->Read(&b, &n);
                    if (n == 0) break;
                    ++p;
                    if (b == 0x09 || b == 0x0A || b == 0x0D) break;
                    entry.name[stored++] = char(b);
                    if (stored == 15) break;
                }
                if (stored == 15) {
                    // A cut name keeps whole characters of the system's code page.
                    std::uint32_t whole = 0;
                    while (whole < 15) {
                        const std::uint32_t width =
                            os::IsDBCSLeadByte(std::uint8_t(entry.name[whole])) ? 2 : 1;
                        if (whole + width > 15) break;
                        whole += width;
                    }
                    std::memset(entry.name + whole, 0, 16 - whole);
                }
                if (!isDeclaration && p + 3 < size) BlockAppend(&entry, list, 20);
                std::memset(&entry, 0, sizeof entry);
                text->Seek(std::int32_t(p), os::kSeekBegin);
            }
        }
        if (p % 512 == 0) YieldToHost();
    }
    return 0;
}

struct Bookmark {
    std::string name;
    std::uint32_t position;
    bool operator==(const Bookmark& o) const { return name == o.name && position == o.position; }
};
std::ostream& operator<<(std::ostream& out, const Bookmark& b) {
    return out << "{\"" << b.name << "\", " << b.position << "}";
}

struct ScanResult {
    HStatus status = 0;
    std::vector<Bookmark> marks;
    std::string rawList;  // the list's bytes, names' zero padding included
    int yields = 0;
    int reads = 0;
    std::uint32_t finalPosition = 0;
};

class BookmarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        gYields = gReads = 0;
        gRefuseGrowth = false;
        os::Calls().SyncYieldCycles = CountingYield;
        gFailReadAt = 0;
        os::Calls().ReadFile = FailingRead;
        os::Calls().GlobalReAlloc = RefusingReAlloc;
    }

    void OpenText(const std::string& text) {
        file.Close();
        ASSERT_TRUE(testsupport::WriteWholeFile(folder.Join("text.txt"), text));
        file.SetPath(folder.Join("text.txt").c_str());
        file.Open(kOpenReadWriteExclusive);
    }

    std::string Marker(const std::string& text, std::uint32_t* found) {
        OpenText(text);
        char marker[kMarkerBufferSize];
        std::memset(marker, 'Z', sizeof marker);
        *found = FindBookmarkMarker(marker, &file);
        EXPECT_EQ(*found == 0, marker[0] == 0);
        return marker;
    }

    // Where the text declares `marker`, as a preparation finds it; or
    // kNoDeclaration when it declares another marker or none.
    std::uint32_t DeclarationOf(const std::string& marker) {
        char declared[kMarkerBufferSize];
        std::uint32_t at = kNoDeclaration;
        if (FindBookmarkMarker(declared, &file, &at) == 0 || marker != declared) {
            return kNoDeclaration;
        }
        return at;
    }

    ScanResult Scan(const std::string& text, const std::string& marker, bool reference) {
        OpenText(text);
        ScanResult result;
        const std::uint32_t declaredAt = DeclarationOf(marker);
        BlockHandle list = BlockNew(0);
        gYields = gReads = 0;
        result.status = reference ? ReferenceScan(&file, marker.c_str(), list, declaredAt)
                                  : ScanBookmarks(&file, marker.c_str(), list, declaredAt);
        result.yields = gYields;
        result.reads = gReads;
        result.finalPosition = file.Tell();
        const std::uint32_t size = BlockSize(list);
        const std::uint8_t* bytes = BlockLock(list);
        result.rawList.assign(reinterpret_cast<const char*>(bytes), size);
        for (std::uint32_t at = 0; at + kBookmarkEntrySize <= size; at += kBookmarkEntrySize) {
            BookmarkEntry entry;
            std::memcpy(&entry, bytes + at, sizeof entry);
            result.marks.push_back(
                {std::string(entry.name, strnlen(entry.name, 16)), entry.position});
        }
        BlockUnlock(list);
        BlockFree(list);
        return result;
    }

    // The buffered scan and the reference agree on everything observable.
    void ExpectSameAsReference(const std::string& text, const std::string& marker,
                               const std::string& label) {
        const ScanResult want = Scan(text, marker, true);
        const ScanResult got = Scan(text, marker, false);
        EXPECT_EQ(got.status, want.status) << label;
        EXPECT_EQ(got.marks, want.marks) << label;
        EXPECT_EQ(got.rawList, want.rawList) << label;
        EXPECT_EQ(got.yields, want.yields) << label;
        EXPECT_EQ(got.finalPosition, want.finalPosition) << label;
    }

    testsupport::TempFolder folder;
    HFile file;
    // Every entry a test replaces is put back after it.
    testsupport::CallOverride calls_;
};

// ---------------------------------------------------------------------------
// 1. The marker
// ---------------------------------------------------------------------------

TEST_F(BookmarksTest, MarkerDeclarations) {
    struct Case {
        const char* what;
        std::string text;
        std::string marker;  // empty: none declared
    };
    const std::string printable14 = "abcdefghijklmn";
    const std::vector<Case> cases = {
        {"empty text", "", ""},
        {"two characters and a line end", "Some text.\r\n<*#>\r\n", "*#"},
        {"at the very end", "text <@@>", "@@"},
        {"14 printable bytes after '>'", "<ab>" + printable14, "ab"},
        {"15 printable bytes after '>'", "<ab>" + printable14 + "o", ""},
        {"line ends and TABs are not counted", "<ab>" + printable14 + "\r\n\t\r\n", "ab"},
        {"bytes from 0x80 are not counted", "<ab>" + printable14 + "\xE9\xE9\xE9\xFF", "ab"},
        {"one character", "text <x>\r\n", ""},
        {"an empty pair", "text <>\r\n", ""},
        {"CR inside cancels, an earlier pair is found", "x <ab> y <c\rd>", "ab"},
        {"LF inside refuses", "x <ab> y <c\nd>", ""},
        {"two '<' before one '>'", "x <a<bc>", "bc"},
        {"spaces and TAB belong to the marker", "x < a\tb>", " a\tb"},
        {"63 characters", "x <" + std::string(63, 'm') + ">", std::string(63, 'm')},
        {"64 characters are refused", "x <" + std::string(64, 'm') + ">", ""},
        {"no '<'", "just text > here", ""},
        {"beyond the last 1024 bytes", "<ab>" + std::string(1100, '\n'), ""},
        {"right inside the last 1024 bytes", "zz<ab>" + std::string(1020, '\n'), "ab"},
    };
    for (const Case& c : cases) {
        std::uint32_t found = 0;
        EXPECT_EQ(Marker(c.text, &found), c.marker) << c.what;
        EXPECT_EQ(found, c.marker.empty() ? 0u : 1u) << c.what;
    }
}

// Every absence reads as 0 to the preparation; a tool can ask why.
TEST_F(BookmarksTest, WhyATextDeclaresNoMarker) {
    struct Case {
        std::string text;
        MarkerDeclaration verdict;
    };
    const Case cases[] = {
        {"Some text.\r\n<*#>\r\n", MarkerDeclaration::Declared},
        {"just text > here", MarkerDeclaration::None},
        {"", MarkerDeclaration::None},
        {"text <x>\r\n", MarkerDeclaration::TooShort},
        {"text <>\r\n", MarkerDeclaration::TooShort},
        {"x <ab> y <c\nd>", MarkerDeclaration::CutByLineEnd},
        {"x <" + std::string(64, 'm') + ">", MarkerDeclaration::TooLong},
    };
    for (const Case& c : cases) {
        OpenText(c.text);
        char marker[kMarkerBufferSize];
        std::uint32_t declaredAt = 0;
        EXPECT_EQ(FindMarkerDeclaration(marker, &file, &declaredAt), c.verdict) << c.text;
        const bool declared = c.verdict == MarkerDeclaration::Declared;
        EXPECT_EQ(marker[0] != 0, declared) << c.text;
        EXPECT_EQ(declaredAt != kNoDeclaration, declared) << c.text;
    }
}

// ---------------------------------------------------------------------------
// 2. The scan
// ---------------------------------------------------------------------------

TEST_F(BookmarksTest, ScanRules) {
    struct Case {
        const char* what;
        std::string text;
        std::string marker;
        std::vector<Bookmark> marks;
    };
    const std::string tail = "\r\nSome more text after it.\r\n<*#>\r\n";
    const std::vector<Case> cases = {
        {"a name ended by TAB", "Intro *#Chapter One\tText." + tail, "*#", {{"Chapter One", 8}}},
        {"ended by CR and by LF", "*#A\r\n*#B\nxx" + tail, "*#", {{"A", 2}, {"B", 7}}},
        {"a long name is cut at 15, the scan goes on at the 16th byte",
         "*#0123456789abcdefg*#hi\tmore" + tail,
         "*#",
         {{"0123456789abcde", 2}, {"hi", 21}}},
        {"a failed comparison goes on at the next byte",
         "aaab Name\tpadding<aab>\r\n",
         "aab",
         {{" Name", 4}}},
        {"the declaration itself makes none", "Plain text.\r\n<*#>\r\n", "*#", {}},
        {"more than 3 bytes must follow the name", "*#ab\tXYZ", "*#", {}},
        {"4 bytes following make one", "*#ab\tWXYZ", "*#", {{"ab", 2}}},
        {"an empty name", "*#\tpadding text" + tail, "*#", {{"", 2}}},
        {"'>' near the end stops the scan", "x>*#late\tpad", "*#", {}},
        {"'>' early does not", ">*#A\tpadding padding" + tail, "*#", {{"A", 3}}},
    };
    for (const Case& c : cases) {
        const ScanResult got = Scan(c.text, c.marker, false);
        EXPECT_EQ(got.status, 0u) << c.what;
        EXPECT_EQ(got.marks, c.marks) << c.what;
        ExpectSameAsReference(c.text, c.marker, c.what);
    }
}

// Writers end their texts with line ends: calibre with six CR LF pairs.
// Whatever follows the declaration, up to the 14 printable bytes that still
// let it be found, it never becomes a bookmark of its own.
TEST_F(BookmarksTest, TheDeclarationMakesNoBookmarkWhateverFollowsIt) {
    const std::string body = "Intro *#One\tsome text.\r\n*#Two\r\nmore text.\r\n<*#>";
    const std::vector<Bookmark> marks = {{"One", 8}, {"Two", 26}};
    const std::string fillers[] = {"\r\n", "\n", " ", "\t", "\r\n \t"};
    for (const std::string& filler : fillers) {
        for (std::size_t length = 0; length <= 14; ++length) {
            std::string trailer;
            while (trailer.size() < length) trailer += filler;
            trailer.resize(length);
            const std::string label = "filler " + std::to_string(filler.size()) + "/" +
                                      std::to_string(std::uint8_t(filler[0])) + ", " +
                                      std::to_string(length) + " bytes";
            std::uint32_t found = 0;
            ASSERT_EQ(Marker(body + trailer, &found), "*#") << label;
            std::uint32_t declaredAt = 0;
            char marker[kMarkerBufferSize];
            FindBookmarkMarker(marker, &file, &declaredAt);
            EXPECT_EQ(declaredAt, body.size() - 3) << label;
            EXPECT_EQ(Scan(body + trailer, "*#", false).marks, marks) << label;
            ExpectSameAsReference(body + trailer, "*#", label);
        }
    }
    // Another occurrence written like a declaration, earlier in the text,
    // still makes its bookmark: only the declaration found at the end is skipped.
    const std::string quoted = "Say <*#Quoted> here, and go on for a while.\r\n<*#>\r\n\r\n\r\n";
    EXPECT_EQ(Scan(quoted, "*#", false).marks, (std::vector<Bookmark>{{"Quoted> here, a", 7}}));
}

// Lead bytes of code page 932 (Shift-JIS).
bool ShiftJisLeadByte(std::uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// A name cut at 15 bytes never ends in the first byte of a double-byte
// character: the cut steps back before it. Lead bytes are told from second
// bytes by walking from the name's first byte, since a second byte may have a
// lead byte's value; the scan goes on after the 15th byte all the same.
struct CodePageCase {
    const char* what;
    std::string name;  // what follows the marker, up to its TAB
    std::string kept;  // the bookmark's name
};

const std::string kA = "\x82\xA0";     // one character
const std::string kAsia = "\x88\x9F";  // one character whose second byte is a lead byte's value

std::vector<CodePageCase> CodePageCases() {
    const std::string ascii14 = "abcdefghijklmn";
    return {
        {"a character across the cut loses its first byte", ascii14 + kA, ascii14},
        {"a character ending at the 15th byte stays", "abcdefghijklm" + kA + "z",
         "abcdefghijklm" + kA},
        {"seven characters, then one across the cut",
         std::string() + kA + kA + kA + kA + kA + kA + kA + kA, kA + kA + kA + kA + kA + kA + kA},
        {"second bytes of lead value are not lead bytes",
         "x" + kAsia + kAsia + kAsia + kAsia + kAsia + kAsia + kAsia + "y",
         "x" + kAsia + kAsia + kAsia + kAsia + kAsia + kAsia + kAsia},
        {"a name ended before the cut keeps its bytes", "ab\x82", "ab\x82"},
        {"a single-byte name of 15 bytes", "abcdefghijklmnopq", "abcdefghijklmno"},
    };
}

class CodePageScan : public BookmarksTest {
protected:
    void ExpectCuts(const std::string& label) {
        for (const CodePageCase& c : CodePageCases()) {
            // A second bookmark behind the name: the scan must go on after
            // the name's 15th byte, whatever the cut kept of it.
            const std::string text = "*#" + c.name + "\tsome words *#Next\tpadding\r\n<*#>\r\n";
            const ScanResult got = Scan(text, "*#", false);
            ASSERT_EQ(got.marks.size(), 2u) << label << ": " << c.what;
            EXPECT_EQ(got.marks[0], (Bookmark{c.kept, 2})) << label << ": " << c.what;
            EXPECT_EQ(got.marks[1].name, "Next") << label << ": " << c.what;
            // The rest of the field stays zero.
            EXPECT_EQ(got.rawList.substr(c.kept.size(), 16 - c.kept.size()),
                      std::string(16 - c.kept.size(), '\0'))
                << label << ": " << c.what;
            ExpectSameAsReference(text, "*#", std::string(label) + ": " + c.what);
        }
        // What stays in the text after a cut is scanned as text: a marker
        // right behind the 15th byte is found.
        const std::string after = "*#abcdefghijklmn" + kA + "*#Tail\tpadding padding\r\n<*#>\r\n";
        EXPECT_EQ(Scan(after, "*#", false).marks,
                  (std::vector<Bookmark>{{"abcdefghijklmn", 2}, {"Tail", 20}}))
            << label;
    }
};

TEST_F(CodePageScan, ACutNameNeverEndsInHalfACharacter) {
    os::Calls().IsDBCSLeadByte = ShiftJisLeadByte;
    ExpectCuts("Shift-JIS lead bytes");
}

// The system's own code page decides. Run with LC_ALL=ja_JP.UTF-8 under Wine
// (code page 932), MORVATCH_TEST_CODE_PAGE says which page the test expects.
TEST_F(CodePageScan, TheSystemsCodePageDecides) {
    const char* expected = std::getenv("MORVATCH_TEST_CODE_PAGE");
    if (expected == nullptr) {
        // With no double-byte code page a cut is a cut at 15 bytes.
        if (!os::IsDBCSLeadByte(0x82)) {
            const ScanResult got =
                Scan("*#abcdefghijklmn" + kA + "\tpadding padding\r\n<*#>\r\n", "*#", false);
            EXPECT_EQ(got.marks, (std::vector<Bookmark>{{"abcdefghijklmn\x82", 2}}));
        }
        return;
    }
    ASSERT_STREQ(expected, "932");
    ASSERT_TRUE(os::IsDBCSLeadByte(0x82)) << "the system's code page is not 932";
    ExpectCuts("the system's code page 932");
}

TEST_F(BookmarksTest, OneYieldPer512ConsumedBytes) {
    EXPECT_EQ(Scan(std::string(1024, 'q'), "*#", false).yields, 2);
    EXPECT_EQ(Scan(std::string(1023, 'q'), "*#", false).yields, 1);
    EXPECT_EQ(Scan(std::string(511, 'q'), "*#", false).yields, 0);
    EXPECT_EQ(Scan("", "*#", false).yields, 0);
}

TEST_F(BookmarksTest, TheBufferedScanReadsFarLessOften) {
    std::string text;
    while (text.size() < 5 * kScanReadAheadSize) text += "*#Part\tWords and words and words. ";
    text += "<*#>\r\n";
    const ScanResult reference = Scan(text, "*#", true);
    const ScanResult buffered = Scan(text, "*#", false);
    EXPECT_EQ(buffered.marks, reference.marks);
    EXPECT_GE(reference.reads, int(text.size()));
    EXPECT_LE(buffered.reads, int(text.size() / kScanReadAheadSize) + 2);
}

TEST_F(BookmarksTest, AgreesWithTheReferenceAcrossTheBufferBoundaries) {
    // How far before a boundary the occurrence starts: every distance for
    // short markers; for the longest marker, those around its two ends.
    std::vector<std::uint32_t> everyBack;
    for (std::uint32_t back = 0; back <= 22; ++back) everyBack.push_back(back);
    const std::vector<std::uint32_t> longBacks = {0,  1,  2,  31, 61, 62, 63,
                                                  64, 65, 70, 77, 78, 79, 80};
    struct Plan {
        std::string marker;
        std::vector<std::uint32_t> backs;
        std::vector<std::uint32_t> boundaries;
    };
    const std::vector<Plan> plans = {
        {"*#", everyBack, {kScanReadAheadSize, 2 * kScanReadAheadSize}},
        {"aab", everyBack, {kScanReadAheadSize}},
        {std::string(62, 'k') + "!", longBacks, {kScanReadAheadSize}},
    };
    for (const Plan& plan : plans) {
        const std::string& marker = plan.marker;
        for (std::uint32_t boundary : plan.boundaries) {
            for (std::uint32_t back : plan.backs) {
                const std::string label = marker.substr(0, 4) + " back " + std::to_string(back);
                // An occurrence, its name or its ending byte straddles the boundary.
                std::string text(boundary - back, '.');
                text += marker + "Boundary name!\tand after it a little more text";
                text += "\r\n<" + marker + ">\r\n";
                ExpectSameAsReference(text, marker, label);
                // A failed candidate across the boundary, then a real one.
                std::string failing(boundary - back, '.');
                failing +=
                    marker.substr(0, marker.size() - 1) + "?" + marker + "Second\tpadding padding";
                ExpectSameAsReference(failing, marker, "failing, " + label);
            }
            // The '>' stop rule right at the boundary.
            for (std::uint32_t back = 0; back < 8; ++back) {
                std::string text(boundary - back, '-');
                text += ">" + std::string(marker.size(), 'z');
                ExpectSameAsReference(text, marker, "stop, back " + std::to_string(back));
            }
        }
    }
}

TEST_F(BookmarksTest, AgreesWithTheReferenceOnRandomTexts) {
    std::mt19937 random(424242);
    const std::string pieces[] = {"*#",    "*",    "#",  ">",    "<",
                                  "\t",    "\r\n", "\n", "aab",  "aa",
                                  "b",     "Name", " ",  "\x80", std::string(1, '\0'),
                                  "words "};
    for (int round = 0; round < 60; ++round) {
        std::string text;
        const std::size_t size = random() % (3 * kScanReadAheadSize);
        while (text.size() < size) text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        const std::string marker = round % 3 == 0 ? "aab" : (round % 3 == 1 ? "*#" : "#");
        ExpectSameAsReference(text, marker, "round " + std::to_string(round));
    }
}

// A text handed over piece by piece, as a book's records are expanded: the
// piece sizes repeat `pattern` (0 for an empty piece).
class PiecesOf : public TextPieces {
public:
    PiecesOf(const std::string& text, std::vector<std::uint32_t> pattern)
        : text(text), pattern(std::move(pattern)) {}
    bool NextPiece(std::uint8_t* into, std::uint32_t* length) override {
        if (at == text.size() && next > 0) return false;
        std::uint32_t n = pattern[next++ % pattern.size()];
        if (n > text.size() - at) n = std::uint32_t(text.size() - at);
        std::memcpy(into, text.data() + at, n);
        at += n;
        *length = n;
        return n > 0 || at < text.size();
    }

private:
    std::string text;
    std::vector<std::uint32_t> pattern;
    std::size_t at = 0;
    std::size_t next = 0;
};

// However a text is cut into pieces -- markers, names, the '>' stop and the
// declaration across the cuts, pieces of one byte, empty pieces, pieces of
// a whole record -- the scan of the pieces finds what the scan of the file
// finds, with the same yields, and stops where the file's scan leaves it.
TEST_F(BookmarksTest, ATextInPiecesScansAsTheWholeFile) {
    std::mt19937 random(777);
    std::vector<std::pair<std::string, std::string>> texts;  // text, marker
    for (std::uint32_t back = 0; back <= 20; back += 4) {
        std::string text(4096 - back, '.');
        text += "*#Across a cut\tand after it a little more text\r\n<*#>\r\n";
        texts.push_back({text, "*#"});
        texts.push_back({std::string(300 - back, '-') + ">zz", "*#"});
    }
    texts.push_back(
        {std::string(62, 'k') + "!Long one\tpadding padding\r\n<" + std::string(62, 'k') + "!>\r\n",
         std::string(62, 'k') + "!"});
    // Candidates of the longest marker that fail after many bytes, each cut
    // anywhere by the pieces: the scan goes back 62 bytes every time.
    texts.push_back(
        {std::string(100, 'k') + "!Name\tpadding\r\n<" + std::string(62, 'k') + "!>\r\n",
         std::string(62, 'k') + "!"});
    texts.push_back({"*#A\tpadding *#B\tpad\r\n<*#>" + std::string(14, 'x'), "*#"});
    texts.push_back({"<*#>", "*#"});
    texts.push_back({"", "*#"});
    const std::string words[] = {"*#", "*", "#", ">", "<", "\t", "\r\n", "Name", " ", "words "};
    for (int round = 0; round < 20; ++round) {
        std::string text;
        const std::size_t size = random() % 9000;
        while (text.size() < size) text += words[random() % (sizeof words / sizeof words[0])];
        texts.push_back({text + (round % 2 ? "\r\n<*#>\r\n" : ""), "*#"});
    }
    const std::vector<std::vector<std::uint32_t>> patterns = {
        {1}, {2}, {3}, {7, 0, 5}, {64}, {1000}, {4096}, {kMaxTextPiece}, {0, 1, 32768, 2, 511},
    };
    for (const auto& [text, marker] : texts) {
        const ScanResult file = Scan(text, marker, false);
        const std::size_t from =
            text.size() > kDeclarationReachSize ? text.size() - kDeclarationReachSize : 0;
        char declared[kMarkerBufferSize];
        std::uint32_t fromEnd = kNoDeclaration;
        FindDeclarationInTail(reinterpret_cast<const std::uint8_t*>(text.data()) + from,
                              std::uint32_t(text.size() - from), declared, &fromEnd);
        if (marker != declared) fromEnd = kNoDeclaration;
        for (const std::vector<std::uint32_t>& pattern : patterns) {
            const std::string label = "text of " + std::to_string(text.size()) + ", pieces of " +
                                      std::to_string(pattern[0]) + "...";
            PiecesOf pieces(text, pattern);
            BlockHandle list = BlockNew(0);
            gYields = 0;
            std::uint32_t consumed = 0xBEEF;
            EXPECT_EQ(ScanBookmarkPieces(pieces, marker.c_str(), list, fromEnd, &consumed),
                      file.status)
                << label;
            EXPECT_EQ(gYields, file.yields) << label;
            EXPECT_EQ(consumed, file.finalPosition) << label;
            const std::uint8_t* bytes = BlockLock(list);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), BlockSize(list)),
                      file.rawList)
                << label;
            BlockUnlock(list);
            BlockFree(list);
        }
    }
}

TEST_F(BookmarksTest, AnEntryTheListCannotTakeIsLostAndReported) {
    const std::string text = "*#One\tpadding *#Two\tpadding padding<*#>\r\n";
    gRefuseGrowth = true;
    const ScanResult got = Scan(text, "*#", false);
    EXPECT_EQ(got.status, HERR_NO_MEMORY);
    EXPECT_EQ(got.marks, (std::vector<Bookmark>{{"Two", 16}}));  // the scan went on
}

TEST_F(BookmarksTest, AFailingReadIsRaisedNotTakenForTheEnd) {
    std::string text;
    while (text.size() < 3 * kScanReadAheadSize) text += "*#Name\tsome words of text. ";
    text += "<*#>\r\n";
    OpenText(text);
    char marker[kMarkerBufferSize];
    gFailReadAt = 1;
    EXPECT_THROW(FindBookmarkMarker(marker, &file), HException*);
    for (int failing : {1, 2, 3}) {
        BlockHandle list = BlockNew(0);
        gFailReadAt = failing;
        EXPECT_THROW(ScanBookmarks(&file, "*#", list, kNoDeclaration), HException*) << failing;
        BlockFree(list);
    }
}

TEST_F(BookmarksTest, AMarkerThatCannotHaveBeenDeclaredMatchesNothing) {
    const std::string tooLong(64, 'k');
    const ScanResult got = Scan(tooLong + "Name\tpadding padding", tooLong, false);
    EXPECT_EQ(got.status, 0u);
    EXPECT_TRUE(got.marks.empty());
    EXPECT_TRUE(Scan("Name\tpadding padding", "", false).marks.empty());
}

}  // namespace

// The rule make checks a --marker by is the finder's own: each marker it
// calls declarable is found in "<MARKER>" at the end of a text, and each it
// refuses is not.
TEST(DeclarableMarker, AgreesWithTheFinder) {
    const std::vector<std::string> markers = {
        "##", "*",    "@@@",  "a b", std::string(63, '#'), std::string(64, '#'), "<#",
        "#>", "#\n#", "#\r#", "\t#", "\x82\xa0",           "##There the"};
    for (const std::string& marker : markers) {
        const std::string text = "Front.\n" + marker + "One\nwords words\n<" + marker + ">\n";
        char declared[kMarkerBufferSize] = {};
        std::uint32_t fromEnd = kNoDeclaration;
        const bool found = FindDeclarationInTail(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 std::uint32_t(text.size()), declared,
                                                 &fromEnd) == MarkerDeclaration::Declared &&
                           marker == declared;
        EXPECT_EQ(IsDeclarableMarker(marker.data(), std::uint32_t(marker.size())), found)
            << "marker of " << marker.size() << " bytes";
    }
}
