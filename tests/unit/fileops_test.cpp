// tests/unit/fileops_test.cpp -- the whole-file operations of HFile.
//
// Each test works in a scratch folder of its own, which is also the
// temporary folder the library sees through the seam, and clears the two
// error records first so that the status it reads is the one its own
// failure recorded (a record keeps its first status until an exported call
// clears it).
//
// Divisions:
//   1. Scratch folder, error records and small helpers
//   2. Temporary files and Create
//   3. Failure statuses (exists, not found, offline, path too long)
//   4. Names, paths and Rename
//   5. Dates and Touch
//   6. CopyTo, IsDirectory, Duplicate and the initialisers
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "error/HException.h"
#include "file/HFile.h"
#include "platform/os.h"
#include "support/CallOverride.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// 1. Scratch folder, error records and small helpers
// ---------------------------------------------------------------------------

// The folder GetTempPath answers while a test runs, with its separator.
std::string gTempFolder;

// Follows the GetTempPath contract: on success it returns the length without the terminator, and
// when the buffer is null or too small it returns the size needed, terminator included. It reads
// gTempFolder at call time, so SetUp must have filled that before the library asks.
std::uint32_t ScratchTempPath(std::uint32_t size, char* buffer) {
    const std::uint32_t length = std::uint32_t(gTempFolder.size());
    // The test is >= because the terminator needs a byte too. For a 20-character folder, size 20
    // is refused with the answer 21, while size 21 succeeds with the answer 20.
    if (buffer == nullptr || length >= size) return length + 1;
    std::memcpy(buffer, gTempFolder.c_str(), length + 1);
    return length;
}

// An HFile whose `offline` flag a test can raise, as reading a reference
// to an offline network file does.
class TestFile : public HFile {
public:
    void MarkOffline() { offline = 1; }
};

// The status of an operation that raises or returns it.
struct Outcome {
    HStatus status;
    // True when the status came out of a thrown HException, false when the operation returned it.
    // The two ways of failing are part of what the tests check.
    bool raised;
};

// Runs the operation and folds both ways of reporting a status into one Outcome. Records are
// thrown by pointer, so the catch takes HException*; it reads the record and does not delete it.
// Anything else that is thrown passes through and fails the test.
Outcome Attempt(const std::function<HStatus()>& operation) {
    try {
        return {operation(), false};
    } catch (HException* record) {
        HStatus status = 0;
        record->GetError(&status);
        return {status, true};
    }
}

std::string Hex(HStatus status) {
    // "0x", eight digits and the terminator take 11 bytes, so 16 leave room.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(status));
    return text;
}

// A date as text, so a mismatch shows every field at once.
std::string DateText(const HFileDate& date) {
    // Fields are not padded: {2001, 2, 3, 4, 5, 6} becomes "2001-2-3 4:5:6". That is enough for
    // comparing two dates made by this same function.
    return (testing::Message() << date.year << "-" << date.month << "-" << date.day << " "
                               << date.hour << ":" << date.minute << ":" << date.second)
        .GetString();
}

// Whether `path` is a scratch file's name in the temporary folder: "$QK",
// the system's unique number in hex, then ".TMP". Windows writes four digits
// and capitals; Wine writes as few digits as the number needs (a number
// below 0x1000, as its tick count gives for four seconds in every 65, has
// three) and small letters.
bool IsScratchName(const std::string& path) {
#ifdef _WIN32
    constexpr std::size_t kFewestDigits = 1;
#else
    constexpr std::size_t kFewestDigits = 4;
#endif
    constexpr std::size_t kMostDigits = 4;
    const std::string prefix = gTempFolder + "$QK";
    const std::string extension = ".TMP";
    // The length limits come first because the code below depends on them: they keep digitsEnd
    // from wrapping below zero and path[digitsEnd + i] inside the string. With a prefix of P
    // characters, P + 8 is accepted everywhere, and P + 5 to P + 7 on Windows as well.
    if (path.size() < prefix.size() + kFewestDigits + extension.size() ||
        path.size() > prefix.size() + kMostDigits + extension.size() ||
        path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // The digits lie between the prefix and the last four characters. Without its folder,
    // "$QK1A2B.TMP" has 11 characters, so digitsEnd is 7 and the loop checks positions 3 to 6.
    const std::size_t digitsEnd = path.size() - extension.size();
    for (std::size_t i = prefix.size(); i < digitsEnd; ++i) {
        // The cast matters: isxdigit and toupper are undefined for a negative char other than EOF,
        // which a byte above 0x7F can be.
        if (!std::isxdigit(static_cast<unsigned char>(path[i]))) return false;
    }
    for (std::size_t i = 0; i < extension.size(); ++i) {
        // Raising the path's letter, not the expected one, makes ".tmp" and ".TMP" both match,
        // since the expected extension is already in capitals.
        const char c = char(std::toupper(static_cast<unsigned char>(path[digitsEnd + i])));
        if (c != extension[i]) return false;
    }
    return true;
}

// googletest builds a new fixture object for each test, so folder and replaced calls do not carry
// over from one test to the next. Members are destroyed in reverse order: calls_ goes before
// folder_.
class FileOpsTest : public ::testing::Test {
protected:
    // The folder must exist before gTempFolder is taken from it, as the helpers build and check
    // names with that string.
    void SetUp() override {
        folder_ = std::make_unique<testsupport::TempFolder>();
        gTempFolder = folder_->TempPathForm();
        gFileError.Clear();
        gError.Clear();
    }

    std::string PathOf(const std::string& name) const { return folder_->Join(name); }

    // Writes the file in the scratch folder and returns its full path. The check is EXPECT, not
    // ASSERT, because ASSERT returns without a value and cannot be used in a function that returns
    // one.
    std::string MakeFile(const std::string& name, const std::string& content) {
        const std::string path = PathOf(name);
        EXPECT_TRUE(testsupport::WriteWholeFile(path, content)) << path;
        return path;
    }

    static std::string Content(const std::string& path) { return testsupport::ReadWholeFile(path); }

    std::unique_ptr<testsupport::TempFolder> folder_;
    // Every entry a test replaces is put back after it.
    testsupport::CallOverride calls_;
};

// ---------------------------------------------------------------------------
// 2. Temporary files and Create
// ---------------------------------------------------------------------------

TEST_F(FileOpsTest, MakeTempNamesANewEmptyFileThatTheObjectDeletes) {
    // Declared outside the block so that the name outlives the HFile, whose destructor runs at the
    // closing brace.
    std::string made;
    {
        HFile temp;
        ASSERT_EQ(temp.MakeTemp(), HERR_OK);
        made = temp.PathText();
        EXPECT_EQ(temp.Temporary(), 1u);
        EXPECT_EQ(temp.IsOpen(), 0u);
        EXPECT_TRUE(IsScratchName(made)) << made;
        // ASSERT, because file_size on the next line throws when the file is missing.
        ASSERT_TRUE(fs::exists(made));
        EXPECT_EQ(fs::file_size(made), 0u);
    }
    EXPECT_FALSE(fs::exists(made)) << "the destructor deletes a temporary file";
}

TEST_F(FileOpsTest, MakeTempWithoutANameLeavesNoPathAndDeletesNothing) {
    struct Case {
        const char* what;
        // Replaces one system entry so that MakeTemp fails at a chosen step. It runs after the
        // working entries are in place, and the loop undoes it afterwards.
        std::function<void()> breakSystem;
        HStatus expected;
    };
    const Case cases[] = {
        {"no temporary folder",
         [] {
             os::Calls().GetTempPath = [](std::uint32_t, char*) -> std::uint32_t {
                 os::SetLastError(os::kErrorPathNotFound);
                 return 0;
             };
         },
         HERR_FROM_OS(os::kErrorPathNotFound)},
        {"temporary folder too long for a path",
         [] {
             // An answer larger than the buffer means "this much is needed", and nothing is
             // written. No last error is set here, so the expected status has to come from the
             // library's own length check.
             os::Calls().GetTempPath = [](std::uint32_t size, char*) -> std::uint32_t {
                 return size + 40;
             };
         },
         HERR_FROM_OS(os::kErrorFilenameExcedRange)},
        {"no free name",
         [] {
             // GetTempPath still works in this row, so the failure comes at the second step, when
             // a folder is known but no file name can be made in it.
             os::Calls().GetTempFileName = [](const char*, const char*, std::uint32_t,
                                              char*) -> std::uint32_t {
                 os::SetLastError(os::kErrorAccessDenied);
                 return 0;
             };
         },
         HERR_FROM_OS(os::kErrorAccessDenied)},
    };
    // A real file whose path the object holds before MakeTemp is tried. It would be lost if a
    // failed MakeTemp kept the old path, because the object is by then marked temporary.
    const std::string bystander = MakeFile("keep.txt", "keep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restore comes before the assignment below, as it would otherwise put the replaced
        // GetTempPath back to the system's own.
        calls_.Restore();
        os::Calls().GetTempPath = ScratchTempPath;
        {
            HFile temp;
            temp.SetPath(bystander.c_str());
            c.breakSystem();
            const Outcome outcome = Attempt([&] { return temp.MakeTemp(); });
            EXPECT_FALSE(outcome.raised);
            EXPECT_EQ(Hex(outcome.status), Hex(c.expected));
            EXPECT_STREQ(temp.PathText(), "");
            // The flag stays set even though no file was made, so the empty path checked above is
            // what keeps the destructor from deleting the bystander.
            EXPECT_EQ(temp.Temporary(), 1u);
            // Done inside the block, so the destructor runs with the real system entries and not
            // with the broken one.
            calls_.Restore();
        }
        // Checked after the block has closed, since the destructor is where a wrong deletion would
        // happen.
        EXPECT_EQ(Content(bystander), "keep") << "the old path's file survives the object";
    }
}

TEST_F(FileOpsTest, CreateEmptiesATemporaryFileAndLeavesTheObjectClosed) {
    HFile temp;
    ASSERT_EQ(temp.MakeTemp(), HERR_OK);
    // Gives the file three bytes, so that the size of 0 after Create shows it was emptied.
    // MakeTemp alone already leaves an empty file, which would prove nothing.
    testsupport::WriteWholeFile(temp.PathText(), std::string("abc"));
    // The file exists at this point, yet Create succeeds because the object is temporary. For an
    // ordinary object the same situation raises the "file exists" status, as the table in division
    // 3 shows.
    ASSERT_EQ(temp.Create(kFileTypeBINA, kCreatorAnon), HERR_OK);
    EXPECT_EQ(fs::file_size(temp.PathText()), 0u);
    EXPECT_EQ(temp.IsOpen(), 0u);

    HFile fresh;
    fresh.SetPath(PathOf("new.pdb").c_str());
    ASSERT_EQ(fresh.Create(kFileTypeTEXT, kCreatorAnon), HERR_OK);
    EXPECT_TRUE(fs::exists(PathOf("new.pdb")));
    EXPECT_EQ(fresh.IsOpen(), 0u);
    // Starting from 1 shows that GetTypeCreator really wrote the zeros.
    std::uint32_t type = 1, creator = 1;
    fresh.GetTypeCreator(&type, &creator);
    EXPECT_EQ(type, 0u) << "Create neither uses nor stores the codes";
    EXPECT_EQ(creator, 0u);
}

// ---------------------------------------------------------------------------
// 3. Failure statuses
// ---------------------------------------------------------------------------
//
// One table: each row sets the situation up, runs one operation and names
// the status and whether it is raised or returned. "present" is a file with
// content, "missing" names no file, "offline" is the present file on an
// object marked offline, "too long" an object given a 300-byte path.

enum class Situation { Present, Missing, Offline, TooLong };

struct FailureCase {
    const char* what;
    Situation situation;
    // Receives an object that the loop has already put into the row's situation, so the operation
    // itself sets up no path.
    std::function<HStatus(TestFile&)> operation;
    HStatus expected;
    // When true, the status must arrive as an exception and also stand in gFileError; when false,
    // it is the return value and the record is not checked.
    bool raises;
};

TEST_F(FileOpsTest, EveryOperationFailsWithItsOwnStatus) {
    const HFileDate someDate = {2001, 2, 3, 4, 5, 6};
    const HStatus kNotFound = HERR_FROM_OS(os::kErrorFileNotFound);
    const HStatus kTooLong = HERR_FROM_OS(os::kErrorFilenameExcedRange);

    // The operations, each named once; a row runs one in one situation.
    using Operation = std::function<HStatus(TestFile&)>;
    const Operation create = [](TestFile& f) { return f.Create(0, 0); };
    const Operation creationDate = [](TestFile& f) {
        HFileDate d{};
        return f.GetCreationDate(&d);
    };
    const Operation modificationDate = [](TestFile& f) {
        HFileDate d{};
        return f.GetModificationDate(&d);
    };
    const Operation setModificationDate = [someDate](TestFile& f) {
        return f.SetModificationDate(&someDate);
    };
    const Operation renameToOther = [](TestFile& f) { return f.Rename("other.txt"); };
    const Operation touch = [](TestFile& f) { return f.Touch(); };
    // The destination object lives inside the lambda, so it is gone before the loop checks that
    // copy.txt was not created.
    const Operation copyToCopy = [this](TestFile& f) {
        HFile to;
        to.SetPath(PathOf("copy.txt").c_str());
        return f.CopyTo(&to);
    };
    // IsDirectory's result, provided it also cleared its answer.
    const Operation isDirectory = [](TestFile& f) {
        // The 7 makes a missing write visible. If IsDirectory fails without setting the answer to
        // 0, the lambda returns 0x12345678, which no row expects, and the row fails.
        std::uint32_t answer = 7;
        const std::int32_t result = f.IsDirectory(&answer);
        return answer == 0 ? HStatus(result) : HStatus(0x12345678);
    };

    const FailureCase cases[] = {
        {"Create on an existing file", Situation::Present, create,
         HERR_FROM_OS(os::kErrorFileExists), true},
        {"Create offline", Situation::Offline, create, HERR_FILE_OFFLINE, true},
        {"Create too long", Situation::TooLong, create, kTooLong, true},
        {"GetCreationDate missing", Situation::Missing, creationDate, kNotFound, true},
        {"GetCreationDate offline", Situation::Offline, creationDate, HERR_FILE_OFFLINE, true},
        {"GetModificationDate missing", Situation::Missing, modificationDate, kNotFound, true},
        {"GetModificationDate offline", Situation::Offline, modificationDate, HERR_FILE_OFFLINE,
         true},
        {"GetModificationDate too long", Situation::TooLong, modificationDate, kTooLong, true},
        {"SetModificationDate missing", Situation::Missing, setModificationDate, kNotFound, true},
        {"SetModificationDate offline", Situation::Offline, setModificationDate, HERR_FILE_OFFLINE,
         true},
        {"Rename missing", Situation::Missing, renameToOther, kNotFound, true},
        {"Rename onto an existing name", Situation::Present,
         [this](TestFile& f) {
             // The obstacle is made here and not in the loop, because this row alone needs it. The
             // loop removes it again before the next row.
             testsupport::WriteWholeFile(PathOf("taken.txt"), std::string("t"));
             return f.Rename("taken.txt");
         },
         HERR_FROM_OS(os::kErrorAlreadyExists), true},
        {"Rename too long", Situation::TooLong, renameToOther, kTooLong, true},
        {"Touch missing", Situation::Missing, touch, HERR_FILE_DATE, false},
        {"Touch too long", Situation::TooLong, touch, HERR_FILE_DATE, false},
        {"CopyTo from a missing file", Situation::Missing, copyToCopy, HERR_FILE_COPY, false},
        {"CopyTo from a too-long path", Situation::TooLong, copyToCopy, HERR_FILE_COPY, false},
        {"IsDirectory missing", Situation::Missing, isDirectory, HStatus(-1), false},
        {"IsDirectory too long", Situation::TooLong, isDirectory, HStatus(-1), false},
    };

    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A record keeps its first status, so without this the second raising row would still read
        // the status of the first.
        gFileError.Clear();
        // Written anew for each row, so a row that wrongly changed or renamed the file cannot
        // disturb the ones after it.
        const std::string present = MakeFile("present.txt", "content");
        // The error_code overload keeps remove from throwing. In most rows neither file exists,
        // and that is no failure.
        std::error_code ignored;
        fs::remove(PathOf("taken.txt"), ignored);
        fs::remove(PathOf("copy.txt"), ignored);

        // A new object per row, so that the offline flag, the path or an open handle cannot leak
        // into the next one.
        TestFile file;
        switch (c.situation) {
            case Situation::Present:
                file.SetPath(present.c_str());
                break;
            case Situation::Missing:
                file.SetPath(PathOf("missing.txt").c_str());
                break;
            case Situation::Offline:
                file.SetPath(present.c_str());
                file.MarkOffline();
                break;
            case Situation::TooLong:
                // The 300 letters alone exceed the 259 bytes that fit, whatever the length of the
                // folder.
                file.SetPath((gTempFolder + std::string(300, 'n')).c_str());
                // Confirms the situation before the operation runs; otherwise a row could fail or
                // pass for another reason.
                ASSERT_EQ(file.PathTooLong(), 1u);
                break;
        }
        const Outcome outcome = Attempt([&] { return c.operation(file); });
        EXPECT_EQ(Hex(outcome.status), Hex(c.expected));
        EXPECT_EQ(outcome.raised, c.raises);
        if (c.raises) {
            EXPECT_EQ(Hex(gFileError.Code()), Hex(c.expected));
        }
        EXPECT_EQ(Content(present), "content") << "no failure touches the file";
        EXPECT_EQ(file.IsOpen(), 0u);
        EXPECT_FALSE(fs::exists(PathOf("missing.txt")));
        EXPECT_FALSE(fs::exists(PathOf("other.txt")));
        EXPECT_FALSE(fs::exists(PathOf("copy.txt")));
    }
}

TEST_F(FileOpsTest, DatesOfAMissingFile) {
    TestFile file;
    file.SetPath(PathOf("missing.txt").c_str());
    // Distinct nonzero fields, so that a partial overwrite shows as well as a full one.
    HFileDate modification = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(Attempt([&] { return file.GetModificationDate(&modification); }).raised);
    const HFileDate noDate = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(std::memcmp(&modification, &noDate, sizeof noDate), 0)
        << "a failed GetModificationDate leaves the no-date record";

    // GetCreationDate behaves differently from GetModificationDate: on failure it leaves the
    // caller's record as it was. Callers cannot use the no-date record to detect its failure.
    HFileDate creation = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(Attempt([&] { return file.GetCreationDate(&creation); }).raised);
    const HFileDate untouched = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(&creation, &untouched, sizeof untouched), 0);

    file.SetPath(PathOf("x.txt").c_str());
    // The file does exist this time, so the failure below comes from the offline flag and not from
    // a missing file.
    MakeFile("x.txt", "x");
    file.MarkOffline();
    HFileDate offlineDate = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(Attempt([&] { return file.GetModificationDate(&offlineDate); }).raised);
    EXPECT_EQ(std::memcmp(&offlineDate, &noDate, sizeof noDate), 0);
}

// ---------------------------------------------------------------------------
// 4. Names, paths and Rename
// ---------------------------------------------------------------------------

TEST_F(FileOpsTest, GetNameTakesTheLastComponent) {
    struct Case {
        const char* path;
        const char* name;
    };
    // Backslash, slash and the drive colon all end a folder part, whichever comes last:
    // "C:book.pdb" gives "book.pdb". A path that ends in a separator gives an empty name, not the
    // folder's name.
    const Case cases[] = {
        {"C:\\docs\\book.pdb", "book.pdb"},
        {"C:\\docs\\", ""},
        {"C:book.pdb", "book.pdb"},
        {"book.pdb", "book.pdb"},
        {"/home/user/a.b.c", "a.b.c"},
        {"C:\\mixed/sep\\name.txt", "name.txt"},
        {"\\\\server\\share\\f.txt", "f.txt"},
        {"", ""},
    };
    for (const Case& c : cases) {
        HFile file;
        file.SetPath(c.path);
        char name[kPathSize];
        // Filling the buffer shows that GetName writes the terminator itself; in the two rows with
        // an empty name, a buffer left alone would read as a run of x.
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(file.GetName(name), HERR_OK);
        EXPECT_STREQ(name, c.name) << c.path;
        char path[kPathSize];
        EXPECT_EQ(file.GetPath(path), HERR_OK);
        EXPECT_STREQ(path, c.path);
    }
}

TEST_F(FileOpsTest, RenameKeepsTheFolderAndNamesTheNewFile) {
    const std::string old = MakeFile("old.pdb", "data");
    HFile file;
    file.SetPath(old.c_str());
    // Rename takes a bare name, not a path: the object joins it to the folder of its present path
    // and then holds the new path.
    ASSERT_EQ(file.Rename("new.pdb"), HERR_OK);
    EXPECT_EQ(std::string(file.PathText()), PathOf("new.pdb"));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(Content(PathOf("new.pdb")), "data");
    EXPECT_EQ(file.IsOpen(), 0u);
}

TEST_F(FileOpsTest, RenameToAPathThatDoesNotFitKeepsTheOldPath) {
    const std::string old = MakeFile("old.pdb", "data");
    HFile file;
    file.SetPath(old.c_str());
    // Exactly 259 bytes fit; one more does not.
    const std::size_t room = kPathSize - 1 - gTempFolder.size();
    // With a 30-byte folder, room is 229 and this name has 230 bytes, so the joined path has 260
    // and no space is left for the terminator.
    const std::string tooLong(room + 1, 'r');
    const Outcome outcome = Attempt([&] { return file.Rename(tooLong.c_str()); });
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(Hex(outcome.status), Hex(HERR_FROM_OS(os::kErrorFilenameExcedRange)));
    EXPECT_EQ(std::string(file.PathText()), old);
    EXPECT_TRUE(fs::exists(old));
}

// ---------------------------------------------------------------------------
// 5. Dates and Touch
// ---------------------------------------------------------------------------

TEST_F(FileOpsTest, ModificationDateRoundTripsAndLeavesTheFileOpen) {
    const std::string path = MakeFile("dated.txt", "x");
    HFile file;
    file.SetPath(path.c_str());
    HFileDate created{};
    ASSERT_EQ(file.GetCreationDate(&created), HERR_OK);
    EXPECT_GE(created.year, 2020) << "the file was made by this test";

    const HFileDate wanted = {2001, 2, 3, 4, 5, 6};
    ASSERT_EQ(file.SetModificationDate(&wanted), HERR_OK);
    // A successful SetModificationDate leaves the file open, so the caller has to close it, as the
    // tests here do before they go on.
    EXPECT_EQ(file.IsOpen(), 1u);
    file.Close();

    HFileDate got{};
    ASSERT_EQ(file.GetModificationDate(&got), HERR_OK);
    EXPECT_EQ(DateText(got), DateText(wanted));
}

TEST_F(FileOpsTest, ARecordThatIsNoDateChangesNothing) {
    const std::string path = MakeFile("dated.txt", "x");
    HFile file;
    file.SetPath(path.c_str());
    const HFileDate start = {2001, 2, 3, 4, 5, 6};
    ASSERT_EQ(file.SetModificationDate(&start), HERR_OK);
    // Needed for the loop below, which takes a closed file as proof that a refused date never
    // opened it.
    file.Close();

    // One field is wrong at a time: month 13 and 0, 29 February in a common year, 31 April, day 0,
    // hour 24, minute 60 and second 60. Then come 1600, a year before Windows file times begin in
    // 1601, and the no-date record.
    const HFileDate bad[] = {
        {2001, 13, 1, 0, 0, 0}, {2001, 0, 1, 0, 0, 0},
        {2001, 2, 29, 0, 0, 0}, {2001, 4, 31, 0, 0, 0},
        {2001, 1, 0, 0, 0, 0},  {2001, 1, 1, 24, 0, 0},
        {2001, 1, 1, 0, 60, 0}, {2001, 1, 1, 0, 0, 60},
        {1600, 1, 1, 0, 0, 0},  {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const HFileDate& date : bad) {
        SCOPED_TRACE(DateText(date));
        const Outcome outcome = Attempt([&] { return file.SetModificationDate(&date); });
        EXPECT_FALSE(outcome.raised);
        EXPECT_EQ(Hex(outcome.status), Hex(HERR_FILE_DATE));
        EXPECT_EQ(file.IsOpen(), 0u) << "the file is not even opened";
        HFileDate got{};
        ASSERT_EQ(file.GetModificationDate(&got), HERR_OK);
        EXPECT_EQ(DateText(got), DateText(start));
    }
    // The counterpart of the refused 29 February 2001: 2004 is a leap year, so the day limit must
    // depend on the year.
    const HFileDate leapDay = {2004, 2, 29, 12, 0, 0};
    EXPECT_EQ(file.SetModificationDate(&leapDay), HERR_OK);
    file.Close();
}

TEST_F(FileOpsTest, TouchSetsTheTimesToNow) {
    const std::string path = MakeFile("touched.txt", "x");
    HFile file;
    file.SetPath(path.c_str());
    // An old date goes in first. The file was made moments ago, so without this the year check at
    // the end would hold even if Touch did nothing.
    const HFileDate old = {2001, 2, 3, 4, 5, 6};
    ASSERT_EQ(file.SetModificationDate(&old), HERR_OK);
    file.Close();
    ASSERT_EQ(file.Touch(), HERR_OK);
    HFileDate got{};
    ASSERT_EQ(file.GetModificationDate(&got), HERR_OK);
    EXPECT_GE(got.year, 2020);
}

// ---------------------------------------------------------------------------
// 6. CopyTo, IsDirectory, Duplicate and the initialisers
// ---------------------------------------------------------------------------

TEST_F(FileOpsTest, CopyToReplacesTheDestination) {
    const std::string from = MakeFile("from.txt", "new content");
    const std::string to = MakeFile("to.txt", "old");
    HFile source;
    source.SetPath(from.c_str());
    HFile destination;
    destination.SetPath(to.c_str());

    // A null destination counts as success, with nothing to copy, so callers cannot take HERR_OK
    // as proof that a copy was made.
    EXPECT_EQ(source.CopyTo(nullptr), HERR_OK);
    ASSERT_EQ(source.CopyTo(&destination), HERR_OK);
    EXPECT_EQ(Content(to), "new content");
    EXPECT_EQ(Content(from), "new content");
    EXPECT_EQ(source.IsOpen(), 0u);
    EXPECT_EQ(destination.IsOpen(), 0u);

    // The destination need not exist: CopyTo creates it, and the source object can be used for a
    // second copy.
    HFile fresh;
    fresh.SetPath(PathOf("fresh.txt").c_str());
    ASSERT_EQ(source.CopyTo(&fresh), HERR_OK);
    EXPECT_EQ(Content(PathOf("fresh.txt")), "new content");
}

TEST_F(FileOpsTest, IsDirectoryCachesItsFirstAnswer) {
    HFile empty;
    std::uint32_t answer = 7;
    // An object without a path fails with -1, but the answer is still written as 0. Callers must
    // look at the result to tell "not a directory" from "unknown".
    EXPECT_EQ(empty.IsDirectory(&answer), -1);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(empty.DirectoryState(), -1);

    const std::string sub = PathOf("sub");
    fs::create_directory(sub);
    HFile folder;
    folder.SetPath(sub.c_str());
    EXPECT_EQ(folder.IsDirectory(&answer), 0);
    EXPECT_EQ(answer, 1u);
    // With the folder gone, the second call can answer 1 only from what the object kept. Code that
    // needs the present state of the disk must use a new object.
    fs::remove(sub);
    answer = 7;
    EXPECT_EQ(folder.IsDirectory(&answer), 0);
    EXPECT_EQ(answer, 1u) << "the answer is kept for the object's life";

    HFile plain;
    plain.SetPath(MakeFile("plain.txt", "x").c_str());
    EXPECT_EQ(plain.IsDirectory(&answer), 0);
    EXPECT_EQ(answer, 0u);
}

TEST_F(FileOpsTest, DuplicateHoldsTheSameOpenFile) {
    const std::string path = MakeFile("dup.txt", "0123456789");
    HFile file;
    file.SetPath(path.c_str());
    ASSERT_EQ(file.Open(kOpenReadWriteExclusive), HERR_OK);
    ASSERT_EQ(file.Seek(4, os::kSeekBegin), HERR_OK);

    // The duplicate has its own handle to the same open file, which is why the position is shared,
    // but it does not take the path. The caller owns the returned object and deletes it.
    HFile* copy = file.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->IsOpen(), 1u);
    EXPECT_STREQ(copy->PathText(), "");
    EXPECT_NE(copy->Handle(), file.Handle());
    EXPECT_EQ(copy->Tell(), 4u) << "a duplicate shares the position";
    char got[3] = {};
    // Goes in as the number of bytes wanted and comes back as the number read, so it is set again
    // before the second Read.
    std::uint32_t count = 2;
    copy->Read(got, &count);
    EXPECT_EQ(count, 2u);
    // The position was 4, so the two bytes are "45"; the third element of got stays zero and ends
    // the string. Both objects now stand at 6, hence the Seek to 0 before the original reads.
    EXPECT_STREQ(got, "45");
    delete copy;

    // The original stays usable after the duplicate is gone.
    ASSERT_EQ(file.Seek(0, os::kSeekBegin), HERR_OK);
    count = 2;
    file.Read(got, &count);
    EXPECT_STREQ(got, "01");
    file.Close();

    // An object that holds no file has nothing to duplicate.
    const Outcome outcome = Attempt([&] {
        HFile* none = file.Duplicate();
        delete none;
        // Reached only if Duplicate does not throw; Attempt then reports raised as false and the
        // check below fails.
        return HStatus(0);
    });
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(Hex(outcome.status), Hex(HERR_FROM_OS(os::kErrorInvalidHandle)));
}

TEST_F(FileOpsTest, InitialisersTakeOnlyThePath) {
    HFile source;
    source.SetPath(PathOf("a.pdb").c_str());
    // Gives the source real codes, so that the zeros found in the copy show they were left out and
    // not merely absent from the source.
    source.SetTypeCreator(kFileTypeTEXT, kCreatorAnon);
    std::uint32_t type = 0, creator = 0;
    source.GetTypeCreator(&type, &creator);
    EXPECT_EQ(type, kFileTypeTEXT);
    EXPECT_EQ(creator, kCreatorAnon);

    HFile copy;
    EXPECT_EQ(copy.InitFromFile(&source), HERR_OK);
    EXPECT_EQ(std::string(copy.PathText()), PathOf("a.pdb"));
    copy.GetTypeCreator(&type, &creator);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(creator, 0u);

    HFile tooLong;
    tooLong.SetPath(std::string(300, 'x').c_str());
    // Taking over a path that does not fit still returns HERR_OK. The condition is carried in
    // PathTooLong, so a caller that checks the result alone will not notice it.
    EXPECT_EQ(copy.InitFromFile(&tooLong), HERR_OK);
    EXPECT_EQ(copy.PathTooLong(), 1u) << "an unusable path stays unusable";

    // The refusal must leave the object as it was, which the path and the closed state below
    // confirm.
    EXPECT_EQ(Hex(source.InitFromParts(1, 2, 3)), Hex(HERR_NOT_SUPPORTED));
    EXPECT_EQ(std::string(source.PathText()), PathOf("a.pdb"));
    EXPECT_EQ(source.IsOpen(), 0u);
}

}  // namespace
