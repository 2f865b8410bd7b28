// The bread-crumb log: the ring and the order its lines come out in, the
// write-through prefixes, the bread-crumb line, creating and appending to the
// log file, a log file that cannot be opened, ring sizes that cannot be
// reserved, over-long lines, and who owns the attached file object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/HException.h"
#include "error/HLog.h"
#include "file/HFile.h"
#include "support/TempFolder.h"

using testsupport::TempFolder;

namespace {

const std::string kCrLf = "\r\n";
const std::string kErrorPrefix = "\r\n***ERROR*** :: ";

// The whole content of a file, "<missing>" when there is none.
std::string ContentOf(const char* path) {
    if (!testsupport::FileExists(path)) return "<missing>";
    std::string bytes;
    if (!testsupport::ReadWholeFile(path, &bytes)) return "<unreadable>";
    return bytes;
}

// A fresh file name in the test's temporary folder: made by MakeTemp (so it
// exists and is empty) and removed when the object goes.
class ScratchFile {
public:
    ScratchFile() { file.MakeTemp(); }
    const char* Path() const { return file.PathText(); }
    void Remove() { file.Delete(); }

private:
    HFile file;
};

// An HFile that counts what the log asks of it and notes the codes a
// creation is given, then does the real work.
class WatchedFile : public HFile {
public:
    using HFile::operator<<;

    std::uint32_t Exists(std::uint32_t flag) override {
        ++existsCalls;
        return HFile::Exists(flag);
    }
    HStatus Create(std::uint32_t type, std::uint32_t creator) override {
        ++createCalls;
        createdType = type;
        createdCreator = creator;
        return HFile::Create(type, creator);
    }
    HStatus Open(std::uint32_t mode) override {
        ++openCalls;
        return HFile::Open(mode);
    }
    HStatus Write(const void* buffer, std::uint32_t count) override {
        ++writeCalls;
        return HFile::Write(buffer, count);
    }
    int Touches() const { return existsCalls + createCalls + openCalls + writeCalls; }

    int existsCalls = 0;
    int createCalls = 0;
    int openCalls = 0;
    int writeCalls = 0;
    std::uint32_t createdType = 0;
    std::uint32_t createdCreator = 0;
};

class LogTest : public ::testing::Test {
protected:
    TempFolder folder;
    ScratchFile scratch;
};

TEST(LogAtLoad, GlobalLogIsOffWithoutAFile) {
    EXPECT_EQ(gLog.RingLines(), 0u);
    EXPECT_EQ(gLog.LogFile(), nullptr);
}

TEST_F(LogTest, NewLogIsOffAndTouchesNoFile) {
    HLog log;
    WatchedFile file;
    file.SetPath(scratch.Path());
    log.SetFile(&file);
    log.Log(HLOG_ERROR, "error %d", 1);
    log.Log(HLOG_INFO, "info");
    log.BreadCrumb("parser.src", 42);
    EXPECT_EQ(file.Touches(), 0);
    EXPECT_EQ(ContentOf(scratch.Path()), "");
}

TEST_F(LogTest, WriteThroughWritesEveryLineWithItsPrefix) {
    HLog log;
    log.CreateFileFromPath(scratch.Path());
    log.SetRingLines(kLogWriteThrough);
    log.Log(HLOG_INFO, "one %d", 1);
    log.Log(HLOG_WARNING, "two %s", "x");
    log.Log(HLOG_ERROR, "three");
    log.Log(7, "four");
    EXPECT_EQ(ContentOf(scratch.Path()),
              "one 1\r\nWarning :: two x\r\n" + kErrorPrefix + "three\r\nfour\r\n");
}

TEST_F(LogTest, BreadCrumbEndsWithTwoLineEnds) {
    HLog log;
    log.CreateFileFromPath(scratch.Path());
    log.SetRingLines(kLogWriteThrough);
    log.BreadCrumb("parser.src", 42);
    EXPECT_EQ(ContentOf(scratch.Path()), "Bread Crumb :: File 'parser.src', line 42\r\n\r\n");
}

struct RingStep {
    std::int32_t level;
    const char* text;
};

struct RingCase {
    const char* what;
    std::uint32_t lines;
    std::vector<RingStep> steps;
    std::string expected;
};

// Kept lines come out oldest first in front of each error line; slots keep
// their lines after an error, so a later error writes the survivors again.
TEST_F(LogTest, RingWritesKeptLinesOldestFirstBeforeEachError) {
    const std::string A = "A\r\n", B = "B\r\n", C = "C\r\n", D = "D\r\n";
    const std::vector<RingCase> cases = {
        {"A..D then E",
         3,
         {{HLOG_INFO, "A"},
          {HLOG_INFO, "B"},
          {HLOG_INFO, "C"},
          {HLOG_INFO, "D"},
          {HLOG_ERROR, "E"}},
         B + C + D + kErrorPrefix + "E\r\n"},
        {"A, B, E skips the unused slot",
         3,
         {{HLOG_INFO, "A"}, {HLOG_INFO, "B"}, {HLOG_ERROR, "E"}},
         A + B + kErrorPrefix + "E\r\n"},
        {"A, B, E1, C, E2",
         3,
         {{HLOG_INFO, "A"},
          {HLOG_INFO, "B"},
          {HLOG_ERROR, "E1"},
          {HLOG_INFO, "C"},
          {HLOG_ERROR, "E2"}},
         A + B + kErrorPrefix + "E1\r\n" + B + C + kErrorPrefix + "E2\r\n"},
        {"ring of one keeps the newest",
         1,
         {{HLOG_INFO, "A"}, {HLOG_INFO, "B"}, {HLOG_ERROR, "E"}},
         B + kErrorPrefix + "E\r\n"},
        {"warnings and other levels are kept",
         3,
         {{HLOG_WARNING, "W"}, {7, "X"}, {HLOG_ERROR, "E"}},
         "Warning :: W\r\nX\r\n" + kErrorPrefix + "E\r\n"},
        {"no error, nothing written", 3, {{HLOG_INFO, "A"}, {HLOG_WARNING, "B"}}, ""},
    };
    for (const RingCase& c : cases) {
        ScratchFile target;
        HLog log;
        log.CreateFileFromPath(target.Path());
        log.SetRingLines(c.lines);
        for (const RingStep& step : c.steps) log.Log(step.level, "%s", step.text);
        EXPECT_EQ(ContentOf(target.Path()), c.expected) << c.what;
    }
}

TEST_F(LogTest, ErrorResetsThePositionAndNewRingDropsKeptLines) {
    HLog log;
    log.CreateFileFromPath(scratch.Path());
    log.SetRingLines(3);
    log.Log(HLOG_INFO, "A");
    log.Log(HLOG_INFO, "B");
    EXPECT_EQ(log.RingPos(), 2u);
    log.SetRingLines(3);
    EXPECT_EQ(log.RingPos(), 0u);
    log.Log(HLOG_INFO, "C");
    log.Log(HLOG_ERROR, "E");
    EXPECT_EQ(log.RingPos(), 0u);
    EXPECT_EQ(ContentOf(scratch.Path()), "C\r\n" + kErrorPrefix + "E\r\n");
}

TEST_F(LogTest, MissingLogFileIsCreatedAsTextThenAppendedTo) {
    scratch.Remove();
    ASSERT_EQ(ContentOf(scratch.Path()), "<missing>");
    HLog log;
    WatchedFile file;
    file.SetPath(scratch.Path());
    log.SetFile(&file);
    log.SetRingLines(kLogWriteThrough);
    log.Log(HLOG_INFO, "first");
    log.Log(HLOG_INFO, "second");
    EXPECT_EQ(file.createCalls, 1);
    EXPECT_EQ(file.createdType, kFileTypeTEXT);
    EXPECT_EQ(file.createdCreator, kCreatorAnon);
    EXPECT_EQ(file.existsCalls, 2);
    EXPECT_EQ(file.openCalls, 2);
    EXPECT_EQ(file.writeCalls, 2);
    EXPECT_EQ(file.IsOpen(), 0u);
    EXPECT_EQ(ContentOf(scratch.Path()), "first\r\nsecond\r\n");
    scratch.Remove();
}

// A log file that cannot be opened loses the line and nothing leaves the log;
// once the file can be opened again, the log goes on.
TEST_F(LogTest, UnopenableLogFileLosesTheLineQuietly) {
    HFile existing;
    existing.SetPath(scratch.Path());
    existing.Open(kOpenReadWriteExclusive);
    existing.Write("keep", 4);

    HLog log;
    WatchedFile file;
    file.SetPath(scratch.Path());
    log.SetFile(&file);
    log.SetRingLines(kLogWriteThrough);
    EXPECT_NO_THROW(log.Log(HLOG_ERROR, "lost"));
    EXPECT_EQ(file.openCalls, 1);
    EXPECT_EQ(file.writeCalls, 0);
    EXPECT_EQ(file.IsOpen(), 0u);
    existing.Close();
    EXPECT_EQ(ContentOf(scratch.Path()), "keep");

    log.Log(HLOG_INFO, "later");
    EXPECT_EQ(ContentOf(scratch.Path()), "keeplater\r\n");
}

TEST_F(LogTest, FolderAsLogFileLosesTheLineQuietly) {
    HLog log;
    log.CreateFileFromPath(folder.Path().c_str());
    log.SetRingLines(kLogWriteThrough);
    EXPECT_NO_THROW(log.Log(HLOG_ERROR, "lost"));
    EXPECT_EQ(log.LogFile()->IsOpen(), 0u);
}

// A file object without a path (what CreateFileFromParts leaves) cannot be
// created; the log drops the line.
TEST_F(LogTest, FileFromPartsHasNoPathAndLosesLinesQuietly) {
    HLog log;
    log.CreateFileFromParts(1, 2, 3);
    ASSERT_NE(log.LogFile(), nullptr);
    EXPECT_STREQ(log.LogFile()->PathText(), "");
    log.SetRingLines(kLogWriteThrough);
    EXPECT_NO_THROW(log.Log(HLOG_ERROR, "lost"));
    EXPECT_EQ(log.LogFile()->IsOpen(), 0u);
    EXPECT_STREQ(log.LogFile()->PathText(), "");  // nothing was made in its place
}

TEST_F(LogTest, LogOnWithoutAFileKeepsLinesAndWritesNothing) {
    HLog log;
    log.SetRingLines(2);
    log.Log(HLOG_INFO, "A");
    EXPECT_EQ(log.RingPos(), 1u);
    EXPECT_NO_THROW(log.Log(HLOG_ERROR, "E"));
    EXPECT_EQ(log.RingPos(), 0u);
    log.SetRingLines(kLogWriteThrough);
    EXPECT_NO_THROW(log.Log(HLOG_ERROR, "E"));
}

// Ring sizes whose ring would reach 2^31 bytes (all ones apart) switch the
// log off and throw gError; its status is HERR_LOG_MEMORY unless gError
// already held a status.
TEST_F(LogTest, RingTooLargeSwitchesTheLogOffAndThrows) {
    const std::uint32_t sizes[] = {kLogMaxRingLines, 0x80000000u, 0xFFFFFFFEu};
    for (std::uint32_t size : sizes) {
        HLog log;
        WatchedFile file;
        file.SetPath(scratch.Path());
        log.SetFile(&file);
        log.SetRingLines(kLogWriteThrough);
        const HStatus before = gError.Code();
        HException* caught = nullptr;
        try {
            log.SetRingLines(size);
        } catch (HException* record) {
            caught = record;
        }
        ASSERT_EQ(caught, &gError) << size;
        HStatus status = 0;
        caught->GetError(&status);
        EXPECT_EQ(status, before == 0 ? HERR_LOG_MEMORY : before) << size;
        EXPECT_EQ(log.RingLines(), kLogOff) << size;
        log.Log(HLOG_ERROR, "off");
        EXPECT_EQ(file.Touches(), 0) << size;
    }
    EXPECT_EQ(ContentOf(scratch.Path()), "");
}

// A line longer than a slot keeps its CR LF: the message is cut instead.
TEST_F(LogTest, LongLineKeepsItsLineEnd) {
    const std::string longMessage(600, 'x');
    struct LongCase {
        std::int32_t level;
        std::string prefix;
    };
    const std::vector<LongCase> cases = {
        {HLOG_INFO, ""}, {HLOG_WARNING, "Warning :: "}, {HLOG_ERROR, kErrorPrefix}};
    for (const LongCase& c : cases) {
        ScratchFile target;
        HLog log;
        log.CreateFileFromPath(target.Path());
        log.SetRingLines(kLogWriteThrough);
        log.Log(c.level, "%s", longMessage.c_str());
        const std::string expected =
            c.prefix + std::string(kLogLineSize - 1 - 2 - c.prefix.size(), 'x') + kCrLf;
        EXPECT_EQ(expected.size(), kLogLineSize - 1);
        EXPECT_EQ(ContentOf(target.Path()), expected) << c.level;
    }

    // The same cut line as kept in a ring slot.
    ScratchFile target;
    HLog log;
    log.CreateFileFromPath(target.Path());
    log.SetRingLines(2);
    log.Log(HLOG_INFO, "%s", longMessage.c_str());
    log.Log(HLOG_ERROR, "E");
    EXPECT_EQ(ContentOf(target.Path()),
              std::string(kLogLineSize - 3, 'x') + kCrLf + kErrorPrefix + "E\r\n");
}

// Attaching a file object while the log owns one it made deletes the log's
// own; the caller's object is never deleted by the log.
TEST_F(LogTest, AttachingReplacesTheLogsOwnFileObject) {
    HFile callers;
    callers.SetPath(scratch.Path());
    {
        HLog log;
        log.CreateFileFromPath(scratch.Path());
        HFile* own = log.LogFile();
        ASSERT_NE(own, nullptr);
        log.SetFile(own);  // attaching its own object again keeps it
        EXPECT_EQ(log.LogFile(), own);
        log.SetFile(&callers);
        EXPECT_EQ(log.LogFile(), &callers);
        log.CreateFileFromPath(scratch.Path());
        EXPECT_NE(log.LogFile(), &callers);
        log.SetRingLines(kLogWriteThrough);
        log.Log(HLOG_INFO, "owned");
    }
    EXPECT_EQ(callers.IsOpen(), 0u);
    EXPECT_STREQ(callers.PathText(), scratch.Path());
    EXPECT_EQ(ContentOf(scratch.Path()), "owned\r\n");
}

}  // namespace
