// Tests of the exported functions and the send-preparation dispatcher, run
// in this process: what the exports write and answer, the send descriptor
// PrepFileForSending builds, the header probe, and the guard that turns
// every failure into a status (on win32 processor faults too), the sync
// host's yield, the error records each call starts with, a temporary folder
// that cannot take the scratch files, and a file replaced between the header
// probe and the preparation. Statuses of a freshly loaded library are
// checked by the host-level tests (tests/host/).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "journal/UserKey.h"
#include "pdb/PdbLayout.h"
#include "platform/os.h"
#include "plugin/Dispatch.h"
#include "plugin/Exports.h"
#include "plugin/ExportsInternal.h"
#include "support/CallOverride.h"
#include "support/FaultInjection.h"
#include "support/PalmDocBuilder.h"
#include "support/RchBuilder.h"
#include "support/TempFolder.h"
#include "sync/HostYield.h"

#if defined(_WIN32)
#include <windows.h>
#undef DeleteFile  // the seam's entry of that name, not the ANSI macro

#include "support/HostExceptions.h"
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace {

// Bytes of a would-be database whose type (bytes 60..63) is `type`.
std::string DatabaseBytes(std::size_t size, const char* type) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = char('A' + i % 26);
    }
    for (std::size_t i = 0; i < 4 && 60 + i < size; ++i) {
        bytes[60 + i] = type[i];
    }
    return bytes;
}

// The status a failing file operation reports: the one its call recorded.
void ExpectFileFailure(HStatus status) {
    EXPECT_NE(status & 0x80000000u, 0u);
    EXPECT_EQ(status, gFileError.Code());
}

class PluginTest : public ::testing::Test {
protected:
    std::string MakeFile(const char* name, const std::string& bytes) {
        const std::string path = folder.Join(name);
        EXPECT_TRUE(testsupport::WriteWholeFile(path, bytes));
        return path;
    }

    // Nobody holds the file any more: an exclusive open succeeds.
    static bool NotHeld(const std::string& path) {
        HFile file;
        file.SetPath(path.c_str());
        try {
            file.Open(kOpenReadWriteExclusive);
        } catch (HException*) {
            return false;
        }
        file.Close();
        return true;
    }

    testsupport::TempFolder folder;
    // Every entry a test replaces is put back after it.
    testsupport::CallOverride calls_;
};

// ---------------------------------------------------------------------------
// 1. PalmFormatInfo and the stubs
// ---------------------------------------------------------------------------

TEST_F(PluginTest, PalmFormatInfoWritesTheCodesAndExactlyNineNameBytes) {
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    char name[16];
    std::memset(name, 0x5A, sizeof(name));
    EXPECT_EQ(PalmFormatInfo(&type, &creator, name), 0u);
    EXPECT_EQ(type, 0x54455874u);
    EXPECT_EQ(creator, 0x52454164u);
    EXPECT_EQ(std::memcmp(name, "Tablinor", 9), 0);
    for (std::size_t i = 9; i < sizeof(name); ++i) {
        EXPECT_EQ(name[i], 0x5A) << i;
    }
}

TEST_F(PluginTest, PalmFormatInfoSkipsMissingOutputs) {
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    char name[9] = {};
    EXPECT_EQ(PalmFormatInfo(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(PalmFormatInfo(&type, nullptr, nullptr), 0u);
    EXPECT_EQ(type, 0x54455874u);
    EXPECT_EQ(PalmFormatInfo(nullptr, &creator, nullptr), 0u);
    EXPECT_EQ(creator, 0x52454164u);
    EXPECT_EQ(PalmFormatInfo(nullptr, nullptr, name), 0u);
    EXPECT_STREQ(name, "Tablinor");
}

TEST_F(PluginTest, TheDesktopConversionsAnswerNotImplementedAndTouchNothing) {
    const std::string text = MakeFile("desk.txt", "desktop text");
    const std::string pdb = MakeFile("book.pdb", DatabaseBytes(100, "TEXt"));
    const std::string missing = folder.Join("missing.pdb");
    testsupport::FaultPlan counts;
    EXPECT_EQ(DesktopFileInfo(text.c_str(), 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(DesktopFileInfo(missing.c_str(), 5, 6), 0xFFFFFFFFu);
    EXPECT_EQ(DesktopFileInfo(nullptr, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(DesktopFileToPalmPDB(text.c_str(), pdb.c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(DesktopFileToPalmPDB(missing.c_str(), nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(counts.Count(testsupport::Call::OpenFile), 0);  // neither file is ever opened
    EXPECT_EQ(testsupport::ReadWholeFile(text), "desktop text");
    EXPECT_EQ(testsupport::ReadWholeFile(pdb), DatabaseBytes(100, "TEXt"));
    EXPECT_FALSE(testsupport::FileExists(missing));
}

// ---------------------------------------------------------------------------
// 2. The send descriptor of PrepFileForSending
// ---------------------------------------------------------------------------

TEST_F(PluginTest, PrepFileForSendingBuildsItsDescriptorWithinTheField) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {"", ""},
        {"host", "host"},
        {std::string(31, 'x'), std::string(31, 'x')},
        {std::string(32, 'y'), std::string(31, 'y')},  // cut to what the field holds
        {std::string(500, 'z'), std::string(31, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        SendPrepInfo info;
        std::memset(&info, 0xEE, sizeof(info));
        BuildSendPrepInfo(&info, 0xBEEF, c.text.c_str());
        EXPECT_EQ(info.size, kSendPrepInfoSize);
        EXPECT_EQ(info.hostValue, 0xBEEF);
        EXPECT_EQ(std::string(info.hostText), c.kept);
        for (std::size_t i = c.kept.size(); i < kHostTextSize; ++i) {
            EXPECT_EQ(info.hostText[i], 0) << i;
        }
        for (std::size_t i = 0; i < kTitleSize; ++i) {
            EXPECT_EQ(info.title[i], 0) << i;  // the title is always empty
        }
        EXPECT_EQ(info.flag, 0);
    }
    SendPrepInfo info;
    BuildSendPrepInfo(&info, 3, nullptr);
    EXPECT_EQ(info.hostText[0], 0);
    EXPECT_EQ(info.hostValue, 3);
}

// ---------------------------------------------------------------------------
// 3. The header probe
// ---------------------------------------------------------------------------

TEST_F(PluginTest, ReadDatabaseHeaderReadsWhatThereIsAndClosesTheFile) {
    for (std::size_t size : {0u, 10u, 77u, 78u, 500u}) {
        SCOPED_TRACE(size);
        const std::string bytes = DatabaseBytes(size, "DATA");
        const std::string path = MakeFile("probe.pdb", bytes);
        HFile file;
        file.SetPath(path.c_str());
        std::uint8_t header[kPdbHeaderSize + 4];
        std::memset(header, 0x77, sizeof(header));
        EXPECT_EQ(ReadDatabaseHeader(&file, header), 0u);
        EXPECT_EQ(file.IsOpen(), 0u);
        const std::size_t got = size < 78 ? size : 78;
        EXPECT_EQ(std::memcmp(header, bytes.data(), got), 0);
        for (std::size_t i = got; i < sizeof(header); ++i) {
            EXPECT_EQ(header[i], 0x77) << i;  // left as it was
        }
    }
}

TEST_F(PluginTest, TheProbeSharesTheFileWithOpenersThatShare) {
    const std::string bytes = DatabaseBytes(100, "DATA");
    const std::string path = MakeFile("shared.pdb", bytes);
    HFile other;
    other.SetPath(path.c_str());
    other.Open(kOpenReadWriteShared);
    EXPECT_EQ(PrepFileForSendingEx(path.c_str(), nullptr), 0u);
    other.Close();
}

// ---------------------------------------------------------------------------
// 4. Dispatch and the guard
// ---------------------------------------------------------------------------

TEST_F(PluginTest, FilesThatAreNotOursAreReadAndLeftAsTheyWere) {
    SendPrepInfo info;
    BuildSendPrepInfo(&info, 1, "host");
    std::strcpy(info.title, "A title");
    info.flag = 1;
    struct Case {
        std::size_t size;
        const char* type;
    };
    // Short of 64 bytes the type is incomplete; the rest name other types.
    const Case cases[] = {{0, "TEXt"},  {1, "TEXt"},  {63, "TEXt"},  {63, "RCH1"},
                          {64, "DATA"}, {78, "TEXT"}, {300, "rch1"}, {300, "\0\0\0\0"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, type " << std::string(c.type, 4));
        const std::string bytes = DatabaseBytes(c.size, c.type);
        const std::string path = MakeFile(("other" + std::to_string(n++) + ".pdb").c_str(), bytes);
        EXPECT_EQ(PrepFileForSendingEx(path.c_str(), &info), 0u);
        EXPECT_EQ(PrepFileForSendingEx(path.c_str(), nullptr), 0u);
        EXPECT_EQ(PrepFileForSending(path.c_str(), 9, std::string(100, 'h').c_str()), 0u);
        EXPECT_EQ(testsupport::ReadWholeFile(path), bytes);
        EXPECT_TRUE(NotHeld(path));
    }
}

TEST_F(PluginTest, AFileThatCannotBeReadGivesTheRecordedStatus) {
    const std::string missing = folder.Join("missing.pdb");
    ExpectFileFailure(PrepFileForSendingEx(missing.c_str(), nullptr));
    ExpectFileFailure(PrepFileForSending(missing.c_str(), 0, "x"));
    ExpectFileFailure(PrepFileForSendingEx(nullptr, nullptr));  // no path is an empty one
    ExpectFileFailure(PrepFileForSending(nullptr, 0, nullptr));
    EXPECT_FALSE(testsupport::FileExists(missing));
}

TEST_F(PluginTest, AFileHeldWithoutReadSharingIsNotTouched) {
    const std::string bytes = DatabaseBytes(200, "TEXt");
    const std::string path = MakeFile("held.pdb", bytes);
    HFile holder;
    holder.SetPath(path.c_str());
    holder.Open(kOpenReadWriteExclusive);
    ExpectFileFailure(PrepFileForSendingEx(path.c_str(), nullptr));
    holder.Close();
    EXPECT_EQ(testsupport::ReadWholeFile(path), bytes);
}

// A sound database padded with a hole to 4 GB and more: by the low word of
// its size alone it would pass for the small database it starts with.
TEST_F(PluginTest, ADatabaseOfFourGigabytesOrMoreIsRefusedBeforeAnythingIsWritten) {
    constexpr std::uint64_t kFourGigabytes = std::uint64_t(1) << 32;
    rch::RchBuilder titled;
    titled.AppInfo(rch::AppInfoBlock(0x6E, 0, "Old block title", 0x8000));
    titled.AddRecord(rch::Record0("Old title"));
    titled.AddRecord(rch::Pattern(60, 5));
    const palmdoc::Bytes book = palmdoc::Build(palmdoc::BookOf(std::string(3000, 'w')));
    const palmdoc::Bytes rch = titled.Build();
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"PalmDOC", std::string(book.begin(), book.end())},
        {"titled", std::string(rch.begin(), rch.end())},
    };
    SendPrepInfo info;
    BuildSendPrepInfo(&info, 1, "host");
    std::strcpy(info.title, "New title");
    info.flag = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Join("large.pdb");
        const std::uint64_t size = kFourGigabytes + c.head.size();
        ASSERT_TRUE(testsupport::WriteSparseFile(path, c.head, size));
        HFile file;
        file.SetPath(path.c_str());
        EXPECT_EQ(file.GetSize(), kSizeBeyondReach);
        EXPECT_EQ(PrepFileForSendingEx(path.c_str(), &info), HERR_BAD_DATABASE);
        EXPECT_EQ(testsupport::FileSize(path), std::int64_t(size));
        EXPECT_TRUE(testsupport::ReadFileHead(path, c.head.size()) == c.head)
            << "the database's bytes changed";
        EXPECT_TRUE(NotHeld(path));
        std::remove(path.c_str());
    }
}

// Seam entries that fail in ways the dispatcher must absorb.
bool ThrowingRead(os::FileHandle, void*, std::uint32_t, std::uint32_t*) { throw 42; }
bool ErrorRecordRead(os::FileHandle, void*, std::uint32_t, std::uint32_t*) {
    ThrowError(HERR_BAD_DATABASE, "read refused");
}

TEST_F(PluginTest, TheGuardTurnsEveryExceptionIntoAStatusAndTheFileIsClosedAfterwards) {
    const std::string bytes = DatabaseBytes(100, "DATA");
    const std::string path = MakeFile("guarded.pdb", bytes);

    os::Calls().ReadFile = ThrowingRead;
    EXPECT_EQ(PrepFileForSendingEx(path.c_str(), nullptr), HERR_UNKNOWN_EXCEPTION);
    calls_.Restore();
    EXPECT_TRUE(NotHeld(path));  // deleting the file object closed it

    os::Calls().ReadFile = ErrorRecordRead;
    const HStatus status = PrepFileForSendingEx(path.c_str(), nullptr);
    calls_.Restore();
    EXPECT_EQ(status, gError.Code());
    EXPECT_NE(status, 0u);
    EXPECT_TRUE(NotHeld(path));
    EXPECT_EQ(testsupport::ReadWholeFile(path), bytes);
}

#if defined(_WIN32)

// ---------------------------------------------------------------------------
// 5. Processor faults (win32)
// ---------------------------------------------------------------------------

// A small PalmDOC book, and whether a file holds it prepared (byte 3 of
// record 0 set to 3).
std::string SmallBook() {
    const palmdoc::Bytes bytes =
        palmdoc::Build(palmdoc::BookOf("A book of a few words. *#", palmdoc::kPlain));
    return std::string(bytes.begin(), bytes.end());
}
bool HoldsPreparedBook(const std::string& path) {
    const palmdoc::Parsed db = palmdoc::Parse(testsupport::ReadFileBytes(path));
    return db.ok && !db.records.empty() && db.records[0].size() > 3 && db.records[0][3] == 3;
}

int* volatile gNowhere = nullptr;
volatile std::uint32_t gZero = 0;

// Seam entries that fault the way a bug of ours would.
bool ReadWritingThroughNull(os::FileHandle, void*, std::uint32_t, std::uint32_t*) {
    *gNowhere = 1;
    return false;
}
bool ReadDividingByZero(os::FileHandle, void*, std::uint32_t count, std::uint32_t* got) {
    *got = count / gZero;
    return false;
}
bool ReadRaisingAccessViolation(os::FileHandle, void*, std::uint32_t, std::uint32_t*) {
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
    return false;
}

TEST_F(PluginTest, AProcessorFaultInTheWorkIsAnUnknownExceptionAndTheNextCallWorks) {
    using ReadFn = bool (*)(os::FileHandle, void*, std::uint32_t, std::uint32_t*);
    const ReadFn faultingReads[] = {ReadWritingThroughNull, ReadDividingByZero,
                                    ReadRaisingAccessViolation};
    const std::string book = SmallBook();
    int n = 0;
    for (ReadFn read : faultingReads) {
        SCOPED_TRACE(n);
        const std::string name = "faulting" + std::to_string(n++) + ".pdb";
        const std::string path = MakeFile(name.c_str(), book);
        os::Calls().ReadFile = read;  // the header probe faults
        const HStatus status = PrepFileForSendingEx(path.c_str(), nullptr);
        calls_.Restore();
        EXPECT_EQ(status, HERR_UNKNOWN_EXCEPTION);
        EXPECT_TRUE(NotHeld(path));  // the entry point deleted its file object
        EXPECT_EQ(testsupport::ReadWholeFile(path), book);
    }
    // Still alive, and the next call on another file is an ordinary one.
    const std::string next = MakeFile("next.pdb", book);
    EXPECT_EQ(PrepFileForSendingEx(next.c_str(), nullptr), 0u);
    EXPECT_TRUE(HoldsPreparedBook(next));
}

// Follows the files the work opens; the first write to the database faults.
struct FaultAtFirstWrite {
    std::string database;
    os::FileHandle databaseHandle = os::kInvalidFile;
    std::map<os::FileHandle, std::string> open;
    bool faulted = false;
    int writesAfterFault = 0;
};
FaultAtFirstWrite* gFaultAtFirstWrite = nullptr;

os::FileHandle TrackingOpen(const char* p, std::uint32_t a, std::uint32_t s, std::uint32_t d) {
    const os::FileHandle file = os::DefaultCalls().OpenFile(p, a, s, d);
    if (file != os::kInvalidFile) {
        gFaultAtFirstWrite->open[file] = p;
        if (gFaultAtFirstWrite->database == p && (a & os::kAccessWrite) != 0) {
            gFaultAtFirstWrite->databaseHandle = file;
        }
    }
    return file;
}
bool TrackingClose(os::FileHandle file) {
    gFaultAtFirstWrite->open.erase(file);
    return os::DefaultCalls().CloseFile(file);
}
bool FaultingWrite(os::FileHandle f, const void* b, std::uint32_t n, std::uint32_t* put) {
    FaultAtFirstWrite& plan = *gFaultAtFirstWrite;
    if (plan.faulted) {
        ++plan.writesAfterFault;
    } else if (f == plan.databaseHandle) {
        plan.faulted = true;
        *gNowhere = 1;
    }
    return os::DefaultCalls().WriteFile(f, b, n, put);
}
bool CountingSetEndOfFile(os::FileHandle f) {
    if (gFaultAtFirstWrite->faulted) {
        ++gFaultAtFirstWrite->writesAfterFault;
    }
    return os::DefaultCalls().SetEndOfFile(f);
}

TEST_F(PluginTest, AFaultAsTheRewriteBeginsLeavesTheDatabaseClosedAndNothingWritesAfterIt) {
    const std::string book = SmallBook();
    FaultAtFirstWrite plan;
    plan.database = MakeFile("rewritten.pdb", book);
    gFaultAtFirstWrite = &plan;
    os::Calls().OpenFile = TrackingOpen;
    os::Calls().CloseFile = TrackingClose;
    os::Calls().WriteFile = FaultingWrite;
    os::Calls().SetEndOfFile = CountingSetEndOfFile;
    const HStatus status = PrepFileForSendingEx(plan.database.c_str(), nullptr);
    calls_.Restore();
    gFaultAtFirstWrite = nullptr;

    EXPECT_TRUE(plan.faulted);
    EXPECT_EQ(status, HERR_UNKNOWN_EXCEPTION);
    // The fault came before the first byte of the database changed, so the
    // recovery after it finds the original and writes nothing.
    EXPECT_EQ(plan.writesAfterFault, 0);
    EXPECT_TRUE(NotHeld(plan.database));
    EXPECT_EQ(testsupport::ReadWholeFile(plan.database), book);

    // The dispatcher closes what the abandoned work held open; anything
    // still open here is a scratch file of the run, never the database, and
    // is closed and removed so that the folder can go.
    for (const auto& leaked : plan.open) {
        EXPECT_NE(leaked.second, plan.database);
        EXPECT_EQ(leaked.second.rfind(folder.Path(), 0), 0u) << leaked.second;
        CloseHandle(reinterpret_cast<HANDLE>(leaked.first));
        DeleteFileA(leaked.second.c_str());
    }
}

int gHostYields = 0;
std::uint32_t YieldRaisingForTheHost(std::uint32_t) {
    ++gHostYields;
    testsupport::RaiseHostException(EXCEPTION_ACCESS_VIOLATION);
    return 0;
}

TEST_F(PluginTest, AnExceptionTheHostRaisesAndHandlesInItsYieldStaysTheHosts) {
    const std::string path = MakeFile("yielding.pdb", SmallBook());
    testsupport::HostHandler host;
    gHostYields = 0;
    os::Calls().SyncYieldCycles = YieldRaisingForTheHost;
    const HStatus status = PrepFileForSendingEx(path.c_str(), nullptr);
    calls_.Restore();
    EXPECT_EQ(status, 0u);
    EXPECT_GT(gHostYields, 0);
    EXPECT_EQ(host.Count(), gHostYields);  // every one reached the host's handler
    EXPECT_TRUE(HoldsPreparedBook(path));
}

#endif  // _WIN32

bool FailingRead(os::FileHandle, void*, std::uint32_t, std::uint32_t* got) {
    *got = 0;
    os::SetLastError(os::kErrorIoDevice);
    return false;
}
bool HalfRead(os::FileHandle f, void* b, std::uint32_t n, std::uint32_t* got) {
    return os::DefaultCalls().ReadFile(f, b, n / 2, got);
}

TEST_F(PluginTest, AHeaderReadThatStopsShortOfTheFileIsAFailureNotAForeignFile) {
    // A database whose header cannot be read must not pass for "not ours":
    // it would be sent unprepared with a status of success.
    using ReadFn = bool (*)(os::FileHandle, void*, std::uint32_t, std::uint32_t*);
    for (ReadFn read : {ReadFn(FailingRead), ReadFn(HalfRead)}) {
        const std::string bytes = DatabaseBytes(300, "TEXt");
        const std::string path = MakeFile("unreadable.pdb", bytes);
        os::Calls().ReadFile = read;
        const HStatus status = PrepFileForSendingEx(path.c_str(), nullptr);
        calls_.Restore();
        ExpectFileFailure(status);
        EXPECT_EQ(testsupport::ReadWholeFile(path), bytes);
        EXPECT_TRUE(NotHeld(path));
    }
    // A file that is simply shorter than a header still reads as one.
    const std::string shortPath = MakeFile("short.pdb", DatabaseBytes(50, "TEXt"));
    os::Calls().ReadFile = HalfRead;  // 39 of its 50 bytes
    ExpectFileFailure(PrepFileForSendingEx(shortPath.c_str(), nullptr));
    calls_.Restore();
    EXPECT_EQ(PrepFileForSendingEx(shortPath.c_str(), nullptr), 0u);
}

// ---------------------------------------------------------------------------
// 6. The sync host
// ---------------------------------------------------------------------------

std::uint32_t gYieldArgument = 0;
int gYields = 0;
std::uint32_t CountingYield(std::uint32_t count) {
    gYieldArgument = count;
    ++gYields;
    return 0xFFFFFFFFu;  // never looked at
}

TEST_F(PluginTest, YieldToHostHandsOverOneCycle) {
    os::Calls().SyncYieldCycles = CountingYield;
    gYields = 0;
    YieldToHost();
    YieldToHost();
    EXPECT_EQ(gYields, 2);
    EXPECT_EQ(gYieldArgument, 1u);
}

// ---------------------------------------------------------------------------
// 7. The error records across calls
// ---------------------------------------------------------------------------

// Every call reports its own first failure, never one an earlier call left:
// many failing calls in turn, each with its own status, and gError's info
// area holds only what the last one added (it would have filled up for good
// after about a hundred failures).
TEST_F(PluginTest, EachCallReportsItsOwnFailure) {
    const std::string held = MakeFile("held.pdb", DatabaseBytes(200, "TEXt"));
    const std::string missing = folder.Join("missing.pdb");
    HFile holder;
    holder.SetPath(held.c_str());
    holder.Open(kOpenReadWriteExclusive);
    struct Step {
        const char* what;
        const std::string& path;
        HStatus status;
    };
    const Step steps[] = {
        {"held", held, HERR_FROM_OS(os::kErrorSharingViolation)},
        {"missing", missing, HERR_FROM_OS(os::kErrorFileNotFound)},
    };
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds; ++round) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            ASSERT_EQ(PrepFileForSendingEx(step.path.c_str(), nullptr), step.status) << round;
            ASSERT_EQ(PrepFileForSending(step.path.c_str(), 0, ""), step.status) << round;
        }
    }
    char names[kInfoAreaSize];
    EXPECT_EQ(gError.GetInfo(HINFO_FILE_NAME, names, sizeof names), 0u);
    EXPECT_STREQ(names, "missing.pdb, ");
    holder.Close();
}

// Leaves a status and a message in gError, as a general failure does.
void ThrowErrorCaught() {
    try {
        ThrowError(HERR_NO_MEMORY, "left over");
    } catch (HException*) {
    }
}

// Each of the five exports starts with both records cleared, status and
// info, whatever the call before it left.
TEST_F(PluginTest, EveryExportStartsWithBothRecordsCleared) {
    const std::string missing = folder.Join("missing.pdb");
    const std::string other = MakeFile("other.pdb", DatabaseBytes(100, "DATA"));
    struct Export {
        const char* name;
        std::function<void()> call;
    };
    const Export exports[] = {
        {"PalmFormatInfo", [] { PalmFormatInfo(nullptr, nullptr, nullptr); }},
        {"DesktopFileInfo", [&] { DesktopFileInfo(other.c_str(), 0, 0); }},
        {"DesktopFileToPalmPDB", [&] { DesktopFileToPalmPDB(other.c_str(), other.c_str()); }},
        {"PrepFileForSending", [&] { PrepFileForSending(other.c_str(), 0, ""); }},
        {"PrepFileForSendingEx", [&] { PrepFileForSendingEx(other.c_str(), nullptr); }},
    };
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        ExpectFileFailure(PrepFileForSendingEx(missing.c_str(), nullptr));
        ThrowErrorCaught();
        ASSERT_NE(gError.Code(), 0u);
        ASSERT_NE(gError.InfoUsed(), 0u);
        e.call();
        EXPECT_EQ(gFileError.Code(), 0u);
        EXPECT_EQ(gError.Code(), 0u);
        EXPECT_EQ(gError.InfoUsed(), 0u);
    }
}

// Within one call the first status still wins: a write of the PalmDOC
// preparation fails with a full disk, then the deletion of its scratch
// files is refused too; the call reports the full disk.
TEST_F(PluginTest, WithinOneCallTheFirstFailureIsReported) {
    const palmdoc::Bytes book =
        palmdoc::Build(palmdoc::BookOf("A book of a few words. *#", palmdoc::kPlain));
    const std::string path = MakeFile("book.pdb", std::string(book.begin(), book.end()));
    // The user's key is there already, as after the first send: the first
    // write is the preparation's.
    HashKey key;
    std::uint32_t keyError = 0;
    ASSERT_TRUE(GetUserKey(&key, &keyError)) << keyError;
    HStatus status = 0;
    {
        testsupport::FaultPlan plan;
        plan.FailCallAt(testsupport::Call::WriteFile, 1, os::kErrorDiskFull);
        plan.FailCallFrom(testsupport::Call::DeleteFile, 1, os::kErrorAccessDenied);
        status = PrepFileForSendingEx(path.c_str(), nullptr);
        EXPECT_GE(plan.Count(testsupport::Call::DeleteFile), 1);
    }
    EXPECT_EQ(status, HERR_FROM_OS(os::kErrorDiskFull));
    EXPECT_EQ(testsupport::ReadWholeFile(path), std::string(book.begin(), book.end()));
}

#if !defined(_WIN32)
// ---------------------------------------------------------------------------
// 8. A temporary folder that cannot take the scratch files
// ---------------------------------------------------------------------------

// Points the library's temporary folder at TMPDIR, through the seam's own
// GetTempPath, while it lives.
class TmpdirScope {
public:
    explicit TmpdirScope(const std::string& folder) {
        const char* old = std::getenv("TMPDIR");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
        os::Calls().GetTempPath = os::DefaultCalls().GetTempPath;
    }
    ~TmpdirScope() {
        // calls_ puts the GetTempPath entry back.
        if (hadOld_) {
            ::setenv("TMPDIR", old_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    TmpdirScope(const TmpdirScope&) = delete;
    TmpdirScope& operator=(const TmpdirScope&) = delete;

private:
    testsupport::CallOverride calls_;
    bool hadOld_ = false;
    std::string old_;
};

constexpr uid_t kNobody = 65534;

// The status of one preparation run as an ordinary user. Folder permissions
// bind no one when this process runs as root, so the call then runs in a
// child process that has dropped to "nobody", and the status comes back
// through a pipe.
HStatus PrepareAsOrdinaryUser(const std::string& path) {
    if (::geteuid() != 0) return PrepFileForSendingEx(path.c_str(), nullptr);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "no pipe";
        return 0;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        HStatus status = 0;  // 0 is never what this is asked for: a failed drop shows
        if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
            status = PrepFileForSendingEx(path.c_str(), nullptr);
        }
        const bool sent = ::write(pipeEnds[1], &status, sizeof status) == sizeof status;
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    HStatus status = 0;
    EXPECT_EQ(::read(pipeEnds[0], &status, sizeof status), ssize_t(sizeof status));
    ::close(pipeEnds[0]);
    int exitStatus = 0;
    ::waitpid(child, &exitStatus, 0);
    return status;
}

// The PalmDOC preparation makes no scratch file, and its journal goes beside
// a book whose folder takes it: a temporary folder that is full, missing or
// read-only stands in the way of nothing, and the book is prepared as with a
// usable one; a missing book is still the book's own failure.
TEST_F(PluginTest, ATemporaryFolderThatTakesNoScratchFileDoesNotStopAPalmDocSend) {
    const palmdoc::Bytes book =
        palmdoc::Build(palmdoc::BookOf("A book of a few words. *#", palmdoc::kPlain));
    const std::string original(book.begin(), book.end());
    const std::string usable = folder.Join("usable");
    const std::string readOnly = folder.Join("read-only");
    ASSERT_EQ(::mkdir(usable.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
    // Whatever the umask, for "nobody" too; sticky, as /tmp is, so that the
    // scratch files go into it and not into a private folder of their own.
    ASSERT_EQ(::chmod(usable.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);

    struct Case {
        const char* what;
        std::string temporaryFolder;
        bool diskFull;  // the first scratch file meets a full disk
        bool bookMissing;
        HStatus status;
    };
    const Case cases[] = {
        {"usable", usable, false, false, 0},
        {"full", usable, true, false, 0},
        {"missing", folder.Join("gone"), false, false, 0},
        {"read-only", readOnly, false, false, 0},
        {"usable, the book missing", usable, false, true, HERR_FROM_OS(os::kErrorFileNotFound)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.Join("book.pdb");
        std::remove(path.c_str());
        if (!c.bookMissing) {
            ASSERT_TRUE(testsupport::WriteWholeFile(path, original));
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        }
        TmpdirScope temporary(c.temporaryFolder);
        HStatus status = 0;
        {
            testsupport::FaultPlan plan;
            if (c.diskFull)
                plan.FailCallAt(testsupport::Call::GetTempFileName, 1, os::kErrorDiskFull);
            status = PrepareAsOrdinaryUser(path);
        }
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            EXPECT_NE(testsupport::ReadWholeFile(path), original);
        } else if (!c.bookMissing) {
            EXPECT_EQ(testsupport::ReadWholeFile(path), original);
        }
        EXPECT_TRUE(testsupport::ListFolder(usable).empty());
    }
}
#endif

// ---------------------------------------------------------------------------
// 9. A file replaced between the header probe and the preparation
// ---------------------------------------------------------------------------

// The dispatcher reads the type, closes the file, and the preparation opens
// it again. Whatever is at the path by then is what the preparation works
// on: it reads the type itself, and a file that is not of its type is left
// alone with 0, as the dispatcher leaves a file that is not ours.
TEST_F(PluginTest, AFileReplacedAfterTheHeaderProbeIsTreatedAsItNowIs) {
    const palmdoc::Bytes bookBytes =
        palmdoc::Build(palmdoc::BookOf("Another book of a few words. *#", palmdoc::kPlain));
    const std::string book(bookBytes.begin(), bookBytes.end());
    rch::RchBuilder titledBuilder;
    titledBuilder.AddRecord(rch::Record0("Old title"))
        .AppInfo(rch::AppInfoBlock(110, 0, "Old title", 0));
    const rch::Bytes titledBytes = titledBuilder.Build();
    const std::string titled(titledBytes.begin(), titledBytes.end());
    const std::string data = DatabaseBytes(300, "DATA");

    const struct {
        const char* what;
        std::string probed;  // what the dispatcher reads
        std::string opened;  // what the preparation finds
        bool prepared;       // the PalmDOC preparation ran on it
    } cases[] = {
        {"a book replaced by a DATA database", book, data, false},
        {"a book replaced by a titled document", book, titled, false},
        {"a titled document replaced by a DATA database", titled, data, false},
        {"a titled document replaced by a book", titled, book, false},
        {"a book replaced by another book", DatabaseBytes(300, "TEXt"), book, true},
    };
    for (const auto& c : cases) {
        const std::string path = MakeFile("replaced.pdb", c.probed);
        SendPrepInfo info = {};
        std::strcpy(info.title, "New title");
        info.flag = 1;
        HStatus status = 0;
        {
            testsupport::FaultPlan plan;
            // The probe's open is the first; the preparation's the second.
            plan.BeforeCallAt(testsupport::Call::OpenFile, 2,
                              [&] { EXPECT_TRUE(testsupport::WriteWholeFile(path, c.opened)); });
            status = PrepFileForSendingEx(path.c_str(), &info);
            EXPECT_GE(plan.Count(testsupport::Call::OpenFile), 2) << c.what;
        }
        EXPECT_EQ(status, 0u) << c.what;
        const std::string after = testsupport::ReadWholeFile(path);
        if (c.prepared) {
            const palmdoc::Parsed db = palmdoc::Parse(testsupport::ReadFileBytes(path));
            EXPECT_TRUE(db.ok && db.records[0].size() > 3 && db.records[0][3] == 3) << c.what;
        } else {
            EXPECT_EQ(after, c.opened) << c.what << ": left alone";
        }
        EXPECT_TRUE(NotHeld(path)) << c.what;
    }
}

}  // namespace
