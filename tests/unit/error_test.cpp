// Tests of the status table and the error records: the first-status rule,
// the packing of info entries, GetInfo's joining and truncation, and what
// ThrowError and RaiseError throw and record.
//
// gError and gFileError live for the whole test program, so tests of them
// assert only what holds whatever ran before; everything else uses records
// of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "error/HException.h"
#include "error/Status.h"
#include "file/HFile.h"
#include "platform/os.h"
#include "support/CallOverride.h"

namespace {

using Entry = std::pair<std::uint32_t, std::string>;

// Builds the value byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of p. The bytes 3, 0, 0, 0 give 3.
std::uint32_t LoadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The info entries of a record, decoded from its raw bytes.
std::vector<Entry> Entries(const HException& record) {
    // Walks the area from the start, as entries lie back to back with no index: each head's length
    // leads to the next head. The loop ends once less than a whole head is left, so a head is not
    // read past the used bytes.
    std::vector<Entry> entries;
    const std::uint8_t* info = record.InfoBytes();
    std::uint32_t pos = 0;
    while (pos + kInfoEntryHeadSize <= record.InfoUsed()) {
        const std::uint32_t kind = LoadLE32(info + pos);
        const std::uint32_t length = LoadLE32(info + pos + 4);
        // The text is read up to its terminator and not by the stored length, which lets the next
        // line check the two against each other. The stored length counts the terminator, hence
        // the + 1 there.
        entries.emplace_back(kind, std::string(reinterpret_cast<const char*>(info + pos + 8)));
        EXPECT_EQ(entries.back().second.size() + 1, length);
        pos += kInfoEntryHeadSize + length;
    }
    // Landing anywhere but exactly on the used size would mean a wrong length or stray bytes after
    // the last entry.
    EXPECT_EQ(pos, record.InfoUsed());
    return entries;
}

std::string Info(HException& record, std::uint32_t kind, std::int32_t capacity, HStatus* status) {
    // The spare byte and the '#' filling keep the buffer non-empty for small capacities and make
    // unwritten bytes visible. The string built below needs a terminator from GetInfo, so callers
    // pass a capacity of at least 1; with 0 nothing is written.
    std::vector<char> buffer(std::size_t(capacity) + 1, '#');
    *status = record.GetInfo(kind, buffer.data(), capacity);
    return std::string(buffer.data());
}

// ---------------------------------------------------------------------------
// 1. Status names
// ---------------------------------------------------------------------------

TEST(StatusTest, EveryStatusHasItsNameAndAMeaning) {
    // Two different system errors share the one name HERR_FROM_OS, while 0x8021007A and
    // 0x0021007A, which differ in the top bit alone, need separate names. The lookup therefore has
    // to keep the top bit.
    const std::pair<HStatus, const char*> cases[] = {
        {0, "success"},
        {HERR_FROM_OS(2), "HERR_FROM_OS"},
        {HERR_FROM_OS(206), "HERR_FROM_OS"},
        {0x80080037u, "HERR_FILE_OFFLINE"},
        {0x80210078u, "HERR_NOT_SUPPORTED"},
        {0x8021007Au, "HERR_INFO_FULL"},
        {0x0021007Au, "HERR_INFO_TRUNCATED"},
        {0x80210100u, "HERR_FILE_DATE"},
        {0x80210108u, "HERR_FILE_COPY"},
        {0x80210110u, "HERR_BAD_DATABASE"},
        {0x8021FFCEu, "HERR_NO_INFO_BUFFER"},
        {0x8021FFDCu, "HERR_UNKNOWN_EXCEPTION"},
        {0x8021FF94u, "HERR_NO_MEMORY"},
        {0x0021FF94u, "HERR_LOG_MEMORY"},
        {0x8007000Eu, "E_OUTOFMEMORY"},
        {0xFFFFFFFFu, "HERR_NOT_IMPLEMENTED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        ASSERT_NE(StatusName(c.first), nullptr);
        EXPECT_STREQ(StatusName(c.first), c.second);
        // Asserted and not just expected, because strlen on a null pointer in the next line would
        // be undefined.
        ASSERT_NE(StatusMeaning(c.first), nullptr);
        EXPECT_GT(std::strlen(StatusMeaning(c.first)), 0u);
    }
    EXPECT_STREQ(StatusMeaning(HERR_BAD_DATABASE), "the database's layout is damaged");
}

TEST(StatusTest, ValuesTheLibraryNeverProducesHaveNoName) {
    // These are near misses of known values: 0x80090002 is one step above the HERR_FROM_OS range,
    // and 0x0008000E lies in that range but for its top bit. The name is null for them, yet the
    // meaning is still a usable pointer.
    for (HStatus status : {0x00000001u, 0x80210001u, 0x80090002u, 0x0008000Eu}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(StatusName(status), nullptr);
        EXPECT_NE(StatusMeaning(status), nullptr);
    }
}

TEST(StatusTest, FromOsKeepsTheLow16BitsOfTheSystemError) {
    EXPECT_EQ(HERR_FROM_OS(2), 0x80080002u);
    EXPECT_EQ(HERR_FROM_OS(32), 0x80080020u);
    // The upper half 0x1234 is dropped and the low half 0x5678 is joined to 0x80080000.
    EXPECT_EQ(HERR_FROM_OS(0x12345678u), 0x80085678u);
}

// ---------------------------------------------------------------------------
// 2. The record
// ---------------------------------------------------------------------------

TEST(HExceptionTest, ANewRecordHoldsNothing) {
    HException record;
    // Seeded with a non-zero value, so that reading 0 afterwards proves GetError wrote it.
    HStatus status = 0xDEADBEEFu;
    record.GetError(&status);
    EXPECT_EQ(status, 0u);
    for (std::uint32_t kind : {HINFO_MESSAGE, HINFO_FILE_NAME, 2u, HINFO_DIR_NAME}) {
        HStatus got = 1;
        // Finding no entry of a kind counts as success with an empty text, not as a truncation.
        EXPECT_EQ(Info(record, kind, 16, &got), "");
        EXPECT_EQ(got, 0u);
    }
    record.GetError(nullptr);  // does nothing
}

TEST(HExceptionTest, TheFirstStatusStays) {
    HException record;
    // A zero does not use up the first-status slot: the next non-zero status is still taken. The
    // later zero does not clear it either.
    record.SetError(0);  // no status yet
    record.SetError(0x80080002u);
    record.SetError(0x80080020u);
    record.SetError(0);
    HStatus status = 0;
    record.GetError(&status);
    EXPECT_EQ(status, 0x80080002u);
}

TEST(HExceptionTest, ACaughtRecordWithoutAStatusIsNeverASuccess) {
    HException empty;
    // A handler that passed on a plain 0 would report success after a throw, so CaughtStatus
    // replaces it. A non-zero status passes through unchanged.
    EXPECT_EQ(CaughtStatus(&empty), HERR_UNKNOWN_EXCEPTION);
    HException failed;
    failed.SetError(0x80080005u);
    EXPECT_EQ(CaughtStatus(&failed), 0x80080005u);
}

TEST(HExceptionTest, EntriesArePackedKindLengthText) {
    HException record;
    EXPECT_EQ(record.AddInfo(HINFO_FILE_NAME, "ab"), 0u);
    EXPECT_EQ(record.AddInfo(HINFO_MESSAGE, ""), 0u);
    // Kind and length are four little-endian bytes each, and the length includes the terminator:
    // "ab" has length 3. There is no padding, so the second head starts at the odd offset 11 and
    // the total is 20 bytes.
    const std::uint8_t expected[] = {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0,  // 11 bytes
                                     0, 0, 0, 0, 1, 0, 0, 0, 0};           // empty text: 9 bytes
    ASSERT_EQ(record.InfoUsed(), sizeof(expected));
    EXPECT_EQ(std::memcmp(record.InfoBytes(), expected, sizeof(expected)), 0);
}

TEST(HExceptionTest, TheAreaTakesAnEntryEndingExactlyAtItsEnd) {
    // The area is 4096 bytes: 8 for the head, 4087 for the text and 1 for the terminator fill it
    // completely.
    const std::string exact(kInfoAreaSize - kInfoEntryHeadSize - 1, 'x');  // 4087 characters
    {
        HException record;
        EXPECT_EQ(record.AddInfo(HINFO_MESSAGE, exact.c_str()), 0u);
        EXPECT_EQ(record.InfoUsed(), kInfoAreaSize);
        // Even an empty text needs 9 bytes, so a full area refuses it and its used size stays as
        // it was.
        EXPECT_EQ(record.AddInfo(HINFO_MESSAGE, ""), HERR_INFO_FULL);
        EXPECT_EQ(record.InfoUsed(), kInfoAreaSize);
    }
    {
        HException record;
        const std::string tooLong = exact + "x";
        // One character more needs 4097 bytes. The entry is refused whole instead of being cut,
        // leaving nothing half written.
        EXPECT_EQ(record.AddInfo(HINFO_MESSAGE, tooLong.c_str()), HERR_INFO_FULL);
        EXPECT_EQ(record.InfoUsed(), 0u);
    }
    {
        // Fill to within 8 bytes of the end: not even an entry head fits.
        HException record;
        // The text has 4082 characters, so its entry takes 8 + 4082 + 1 = 4091 bytes and leaves 5.
        // A space check that subtracts the head size from the remaining room must not wrap around
        // here.
        const std::string almost(kInfoAreaSize - 2 * kInfoEntryHeadSize + 3 - 1, 'y');
        ASSERT_EQ(record.AddInfo(HINFO_MESSAGE, almost.c_str()), 0u);
        ASSERT_EQ(record.InfoUsed(), kInfoAreaSize - kInfoEntryHeadSize + 3);
        EXPECT_EQ(record.AddInfo(HINFO_MESSAGE, ""), HERR_INFO_FULL);
        EXPECT_EQ(record.InfoUsed(), kInfoAreaSize - kInfoEntryHeadSize + 3);
    }
}

TEST(HExceptionTest, GetInfoJoinsTheTextsOfOneKind) {
    HException record;
    record.AddInfo(1, "a");
    record.AddInfo(3, "b");
    record.AddInfo(1, "cd");
    struct Case {
        std::uint32_t kind;
        const char* text;
    };
    // Texts come out in the order they were added, each followed by ", ", the last one included.
    // The entry of kind 3 between the two of kind 1 is skipped without ending the search.
    const Case cases[] = {{1, "a, cd, "}, {3, "b, "}, {2, ""}, {0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        HStatus status = 1;
        EXPECT_EQ(Info(record, c.kind, 100, &status), c.text);
        EXPECT_EQ(status, 0u);
    }
}

TEST(HExceptionTest, GetInfoStopsAtTheFirstTextThatDoesNotFit) {
    HException record;
    record.AddInfo(1, "abc");
    record.AddInfo(1, "de");
    struct Case {
        std::int32_t capacity;
        const char* text;
        HStatus status;
    };
    // A text needs its own length, 2 bytes for ", " and room for the final terminator. Both texts
    // take 5 + 4 + 1 = 10 bytes, the first alone 6. At capacity 5 "de, " would fit by itself, but
    // the result is empty: GetInfo stops at the first misfit and does not go on to shorter texts.
    const Case cases[] = {
        {10, "abc, de, ", 0},
        {9, "abc, ", HERR_INFO_TRUNCATED},
        {6, "abc, ", HERR_INFO_TRUNCATED},
        {5, "", HERR_INFO_TRUNCATED},
        {1, "", HERR_INFO_TRUNCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        HStatus status = 1;
        EXPECT_EQ(Info(record, 1, c.capacity, &status), c.text);
        EXPECT_EQ(status, c.status);
    }
}

TEST(HExceptionTest, GetInfoNeverWritesPastTheCapacity) {
    HException record;
    record.AddInfo(1, "abc");
    record.AddInfo(1, "de");
    // The range runs from room for the terminator alone to two bytes more than the full text
    // needs. The buffer is larger than every capacity tried, so an overrun lands on a '#' and
    // shows up.
    for (std::int32_t capacity = 1; capacity <= 12; ++capacity) {
        SCOPED_TRACE(capacity);
        std::vector<char> buffer(32, '#');
        record.GetInfo(1, buffer.data(), capacity);
        for (std::size_t i = std::size_t(capacity); i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], '#');
        }
    }
    // No room at all: nothing is written.
    char untouched = '#';
    // With capacity 0 there is no room even for a terminator, so the buffer must not be read as a
    // string after this call.
    EXPECT_EQ(record.GetInfo(1, &untouched, 0), HERR_INFO_TRUNCATED);
    EXPECT_EQ(untouched, '#');
}

TEST(HExceptionTest, GetInfoWithoutABufferSaysSo) {
    HException record;
    // The missing buffer is reported even when the record is empty, where a real buffer would have
    // given success.
    EXPECT_EQ(record.GetInfo(1, nullptr, 100), HERR_NO_INFO_BUFFER);
    record.AddInfo(1, "x");
    EXPECT_EQ(record.GetInfo(1, nullptr, 100), HERR_NO_INFO_BUFFER);
}

// ---------------------------------------------------------------------------
// 3. The process-wide records
// ---------------------------------------------------------------------------

TEST(ErrorRecordsTest, GetFileErrorRecordHandsOutTheStaticRecord) {
    HFileException* record = nullptr;
    EXPECT_EQ(GetFileErrorRecord(&record), 0u);
    EXPECT_EQ(record, &gFileError);
}

TEST(ErrorRecordsTest, ThrowErrorThrowsGErrorWithItsFirstStatusAndTheMessage) {
    // Taken before the throw, because the message itself uses up space in the shared area.
    const std::uint16_t usedBefore = gError.InfoUsed();
    HException* caught = nullptr;
    try {
        ThrowError(0x80210110u, "layout check");
    } catch (HException* record) {
        caught = record;
    }
    ASSERT_EQ(caught, &gError);
    HStatus status = 0;
    caught->GetError(&status);
    // The exact status cannot be expected: if an earlier test already gave gError one, that one
    // stays and 0x80210110 is ignored.
    EXPECT_NE(status, 0u);
    EXPECT_EQ(status, gError.Code());

    // The message was appended unless the area was already too full for it.
    const std::uint32_t entrySize = kInfoEntryHeadSize + sizeof("layout check");
    // The entry takes 8 + 13 = 21 bytes, as sizeof counts the literal's terminator. When it does
    // not fit, the throw still happens and the area stays unchanged.
    if (usedBefore + entrySize <= kInfoAreaSize) {
        const std::vector<Entry> entries = Entries(gError);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back(), Entry(HINFO_MESSAGE, "layout check"));
    } else {
        EXPECT_EQ(gError.InfoUsed(), usedBefore);
    }
}

TEST(ErrorRecordsTest, ThrowErrorCanBeCaughtAsVoidPointer) {
    bool caught = false;
    try {
        // This status has its top bit clear, and ThrowError throws for it all the same.
        ThrowError(HERR_LOG_MEMORY, "Insufficient Logging Memory");
    } catch (void* record) {
        caught = record == &gError;
    }
    EXPECT_TRUE(caught);
}

// RaiseError through a file object with a given path; returns what gError
// gained, or nothing when its area had no room for both entries.
struct Raised {
    HException* caught = nullptr;
    HStatus status = 0;
    std::vector<Entry> added;
    bool recorded = false;
};

Raised RaiseOn(const char* path, HStatus status) {
    Raised result;
    HFile file;
    file.SetPath(path);
    // Entries are appended, so the count before the raise marks where the new ones start in the
    // list read afterwards.
    const std::size_t entriesBefore = Entries(gError).size();
    try {
        file.RaiseError(status);
    } catch (HFileException* record) {
        // The caught record supplies the status, while the path entries are looked up in gError.
        // If nothing were thrown, caught would stay null and the callers' assertions would fail.
        result.caught = record;
        record->GetError(&result.status);
    }
    const std::vector<Entry> after = Entries(gError);
    result.added.assign(after.begin() + std::ptrdiff_t(entriesBefore), after.end());
    return result;
}

TEST(ErrorRecordsTest, RaiseErrorAddsTheFolderAndTheNameToGError) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    // The split comes after the last backslash, slash or colon, and the separator stays with the
    // folder, so folder and name joined give the path again. Dots play no part, and an empty half
    // still gets its entry.
    const Case cases[] = {
        {"C:\\docs\\book.pdb", "C:\\docs\\", "book.pdb"},
        {"C:book.pdb", "C:", "book.pdb"},
        {"book.pdb", "", "book.pdb"},
        {"C:\\docs\\", "C:\\docs\\", ""},
        {"/tmp/x/y.pdb", "/tmp/x/", "y.pdb"},
        {"a/b\\c.d.e", "a/b\\", "c.d.e"},
        {"\\\\server\\share\\f.pdb", "\\\\server\\share\\", "f.pdb"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::uint32_t room = kInfoAreaSize - gError.InfoUsed();
        // Two heads, both texts and two terminators: for "C:\docs\book.pdb" that is 16 + 8 + 8 + 2
        // = 34 bytes.
        const std::uint32_t needed = 2 * kInfoEntryHeadSize + std::uint32_t(std::strlen(c.folder)) +
                                     std::uint32_t(std::strlen(c.name)) + 2;
        const Raised raised = RaiseOn(c.path, HERR_FROM_OS(2));
        ASSERT_EQ(raised.caught, &gFileError);
        EXPECT_EQ(raised.status, gFileError.Code());
        // gError's area fills up as the program runs, so the entries are checked only while both
        // fit. The thrown record and its status are checked in any case.
        if (needed <= room) {
            ASSERT_EQ(raised.added.size(), 2u);
            EXPECT_EQ(raised.added[0], Entry(HINFO_DIR_NAME, c.folder));
            EXPECT_EQ(raised.added[1], Entry(HINFO_FILE_NAME, c.name));
        }
    }
}

TEST(ErrorRecordsTest, TheCatcherReadsGFileErrorsFirstStatusNotGErrors) {
    // Whatever ran before, gFileError now holds a status, and every later
    // file failure reports that one, however it differs.
    RaiseOn("C:\\a.pdb", HERR_FROM_OS(5));
    const HStatus first = gFileError.Code();
    ASSERT_NE(first, 0u);
    // None of these can replace the status gFileError already holds, so a catcher cannot tell from
    // it why the latest call failed.
    for (HStatus status : {HERR_FROM_OS(32), HERR_FILE_OFFLINE, HERR_FROM_OS(112)}) {
        const Raised raised = RaiseOn("C:\\b.pdb", status);
        EXPECT_EQ(raised.status, first);
    }
    // gError keeps a status of its own (or none), separately.
    try {
        // This goes through gError. The raise that follows shows that doing so leaves gFileError's
        // status alone.
        ThrowError(HERR_NO_MEMORY, "m");
    } catch (HException*) {
    }
    const Raised raised = RaiseOn("C:\\c.pdb", HERR_FROM_OS(3));
    // RaiseError puts the folder and the name into gError, so a handler holding gFileError has to
    // ask gError for the path.
    EXPECT_EQ(raised.status, first);
    // gFileError's own info area is never written.
    EXPECT_EQ(gFileError.InfoUsed(), 0u);
    HStatus status = 1;
    EXPECT_EQ(Info(gFileError, HINFO_FILE_NAME, 100, &status), "");
}

TEST(ErrorRecordsTest, RaiseErrorCanBeCaughtAsEitherRecordTypeOrVoidPointer) {
    HFile file;
    file.SetPath("C:\\x.pdb");
    // 0 means that no handler ran, 1 that the right record arrived and -1 that it was some other
    // object.
    int asBase = 0;
    int asVoid = 0;
    try {
        file.RaiseError(HERR_FROM_OS(2));
    } catch (HException* record) {
        asBase = record == &gFileError ? 1 : -1;
    }
    try {
        file.RaiseError(HERR_FROM_OS(2));
    } catch (void* record) {
        // A void pointer handler receives the address of the thrown HFileException object, so the
        // comparison uses that same address cast to void*.
        asVoid = record == static_cast<void*>(&gFileError) ? 1 : -1;
    }
    EXPECT_EQ(asBase, 1);
    EXPECT_EQ(asVoid, 1);
}

// Lead bytes as in code page 932, so the split can be tried on every build.
bool ShiftJisLeadByte(std::uint8_t b) {
    // The byte 0x95 falls in the first range, while a backslash, 0x5C, is in neither and counts as
    // a separator unless a lead byte precedes it.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

TEST(ErrorRecordsTest, TheSecondByteOfADoubleByteCharacterIsNoSeparator) {
    testsupport::CallOverride calls;
    os::Calls().IsDBCSLeadByte = ShiftJisLeadByte;
    // "\x95\x5C" is one character whose second byte is a backslash.
    const char* path = "C:\\dir\\na\x95\\me.pdb";
    const std::uint32_t room = kInfoAreaSize - gError.InfoUsed();
    const Raised raised = RaiseOn(path, HERR_FROM_OS(2));
    // The table is put back before the assertions, so the replacement is in force for the raise
    // alone, even if an assertion leaves the test early.
    calls.Restore();
    ASSERT_EQ(raised.caught, &gFileError);
    if (room >= 2 * kInfoEntryHeadSize + 7 + 11 + 2) {
        ASSERT_EQ(raised.added.size(), 2u);
        EXPECT_EQ(raised.added[0], Entry(HINFO_DIR_NAME, "C:\\dir\\"));
        // The backslash after 0x95 stays in the name. A search that looked at single bytes would
        // split there and leave just "me.pdb".
        EXPECT_EQ(raised.added[1], Entry(HINFO_FILE_NAME, "na\x95\\me.pdb"));
    }
}

}  // namespace
