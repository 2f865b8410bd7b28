// tests/unit/shortread_test.cpp -- every layout read of a send, cut short or failed.
//
// A read of bytes the database holds that brings fewer of them is a failed
// read, whichever read it is: the send reports that read's own status (the
// system's error, or ERROR_HANDLE_EOF when the system named none), never
// success and never HERR_BAD_DATABASE, which would tell the user that a
// sound file is damaged; and the file is left as it was.
//
// The reads are told apart by where they read and how much: a clean send is
// traced first, each read of the database is matched against the layout of
// the fixture (the header, the record list, record 0, ...), and then each
// such read in turn is cut to half its bytes or failed outright. The reads
// of the whole file in pieces (the PalmDOC text pass, which makes the
// journal's copy, and the remainder copy) are not layout reads and are left
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "error/HException.h"
#include "platform/os.h"
#include "plugin/Exports.h"
#include "support/CallOverride.h"
#include "support/PalmDocBuilder.h"
#include "support/RchBuilder.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kDatabaseName[] = "book.pdb";
constexpr std::uint32_t kHeaderSize = 78;
constexpr std::uint32_t kEntrySize = 8;
constexpr std::uint32_t kPalmDocHeaderSize = 16;
constexpr std::uint32_t kRchHeadSize = 94;
constexpr std::uint32_t kReadError = os::kErrorIoDevice;  // what a failed read leaves
constexpr std::uint32_t kNoErrorNamed = os::kErrorHandleEof;

// ---------------------------------------------------------------------------
// 1. Watching and breaking the reads of the database
// ---------------------------------------------------------------------------

struct DatabaseRead {
    std::uint32_t offset;
    std::uint32_t count;
};

enum class Break { None, Short, Fail };

// Replaces OpenFile, CloseFile, SetFilePointer and ReadFile while it lives;
// follows the position of every handle opened on the database and records
// each read of it. The read numbered `target` (0-based) is broken.
class ReadWatch {
public:
    ReadWatch(Break how, std::size_t target) : how_(how), target_(target) {
        active_ = this;
        os::Calls().OpenFile = Open;
        os::Calls().CloseFile = Close;
        os::Calls().SetFilePointer = Seek;
        os::Calls().ReadFile = Read;
    }
    ~ReadWatch() { active_ = nullptr; }  // calls_ puts the table back
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    const std::vector<DatabaseRead>& Reads() const { return reads_; }
    bool Fired() const { return fired_; }

private:
    struct Watched {
        os::FileHandle handle;
        std::uint32_t position;
    };

    Watched* Find(os::FileHandle handle) {
        for (Watched& w : watched_) {
            if (w.handle == handle) return &w;
        }
        return nullptr;
    }

    static os::FileHandle Open(const char* path, std::uint32_t access, std::uint32_t share,
                               std::uint32_t disposition) {
        const os::FileHandle f = active_->calls_.Saved().OpenFile(path, access, share, disposition);
        const std::size_t length = std::strlen(path);
        const std::size_t nameLength = sizeof kDatabaseName - 1;
        if (f != os::kInvalidFile && length >= nameLength &&
            std::strcmp(path + length - nameLength, kDatabaseName) == 0) {
            active_->watched_.push_back({f, 0});
        }
        return f;
    }
    static bool Close(os::FileHandle f) {
        std::vector<Watched>& w = active_->watched_;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i].handle == f) {
                w.erase(w.begin() + std::ptrdiff_t(i));
                break;
            }
        }
        return active_->calls_.Saved().CloseFile(f);
    }
    static std::uint32_t Seek(os::FileHandle f, std::int32_t distance, std::uint32_t origin) {
        const std::uint32_t at = active_->calls_.Saved().SetFilePointer(f, distance, origin);
        if (Watched* w = active_->Find(f)) {
            if (at != os::kInvalidPosition) w->position = at;
        }
        return at;
    }
    static bool Read(os::FileHandle f, void* buffer, std::uint32_t count, std::uint32_t* got) {
        Watched* w = active_->Find(f);
        if (w == nullptr) return active_->calls_.Saved().ReadFile(f, buffer, count, got);
        const bool broken =
            active_->reads_.size() == active_->target_ && active_->how_ != Break::None;
        active_->reads_.push_back({w->position, count});
        if (broken) {
            active_->fired_ = true;
            if (active_->how_ == Break::Fail) {
                *got = 0;
                active_->calls_.Saved().SetLastError(kReadError);
                return false;
            }
            count /= 2;  // succeeds with half the bytes, naming no error
        }
        const bool ok = active_->calls_.Saved().ReadFile(f, buffer, count, got);
        if (ok) w->position += *got;
        return ok;
    }

    static ReadWatch* active_;
    testsupport::CallOverride calls_;
    Break how_;
    std::size_t target_;
    std::vector<Watched> watched_;
    std::vector<DatabaseRead> reads_;
    bool fired_ = false;
};
ReadWatch* ReadWatch::active_ = nullptr;

// ---------------------------------------------------------------------------
// 2. The fixtures and the layout reads of each
// ---------------------------------------------------------------------------

struct LayoutRead {
    std::string what;
    DatabaseRead read;
};

struct Fixture {
    std::string name;
    Bytes bytes;
    std::vector<LayoutRead> layout;  // every read a send makes of the layout
    SendPrepInfo info;
};

std::uint32_t EntryOffset(const Bytes& file, std::uint32_t i) {
    return palmdoc::BE32(file.data() + kHeaderSize + i * kEntrySize);
}

std::vector<LayoutRead> HeaderAndList(const Bytes& file) {
    const std::uint32_t count = palmdoc::BE16(file.data() + 76);
    return {{"the header", {0, kHeaderSize}},
            {"the record list", {kHeaderSize, count * kEntrySize}}};
}

Fixture PalmDoc() {
    // Three text records of lengths no copy piece (512 bytes) has.
    palmdoc::Book book =
        palmdoc::BookOf(std::string(3000, 'x') + " the end <*>", palmdoc::kCompressed, 1100);
    Fixture f;
    f.name = "PalmDOC";
    f.bytes = palmdoc::Build(book);
    f.info = SendPrepInfo{};
    const std::uint32_t records = palmdoc::BE16(f.bytes.data() + 76);
    const std::uint32_t offset0 = EntryOffset(f.bytes, 0);
    const std::uint32_t offset1 = EntryOffset(f.bytes, 1);
    f.layout = HeaderAndList(f.bytes);
    // Without a size table record 0 is the PalmDOC header alone: it is read
    // once whole and once as the header, both "record 0" here.
    EXPECT_EQ(offset1 - offset0, kPalmDocHeaderSize);
    f.layout.push_back({"record 0", {offset0, offset1 - offset0}});
    // The last text records are read one by one for the declaration, until
    // they hold the 1024 bytes it is looked for in: the last (812 bytes of
    // text) and the one before it. The text pass reads the book in pieces,
    // as the journal's copy, which are not layout reads.
    EXPECT_EQ(records, 4u);
    for (std::uint32_t i = records - 1; i >= 2; --i) {
        const std::uint32_t end =
            i + 1 < records ? EntryOffset(f.bytes, i + 1) : std::uint32_t(f.bytes.size());
        f.layout.push_back({"text record " + std::to_string(i),
                            {EntryOffset(f.bytes, i), end - EntryOffset(f.bytes, i)}});
    }
    return f;
}

Fixture Titled() {
    rch::RchBuilder builder;
    builder.AddRecord(rch::Record0("Old title"))
        .AddRecord(rch::Pattern(40, 3))
        .AppInfo(rch::AppInfoBlock(110, 0, "Old title", 0x8000));
    Fixture f;
    f.name = "RCH1";
    f.bytes = builder.Build();
    f.info = SendPrepInfo{};
    std::strcpy(f.info.title, "New title");
    f.info.flag = 1;
    const std::uint32_t appInfo = builder.AppInfoOffset();
    f.layout = HeaderAndList(f.bytes);
    f.layout.push_back({"the head of record 0", {EntryOffset(f.bytes, 0), kRchHeadSize}});
    f.layout.push_back({"the block's length word", {appInfo, 2}});
    f.layout.push_back({"the application-info block", {appInfo, rch::kAppInfoFullSize}});
    return f;
}

const LayoutRead* LayoutReadAt(const Fixture& fixture, const DatabaseRead& read) {
    for (const LayoutRead& layout : fixture.layout) {
        if (layout.read.offset == read.offset && layout.read.count == read.count) return &layout;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// 3. The table
// ---------------------------------------------------------------------------

class ShortRead : public ::testing::Test {
protected:
    testsupport::TempFolder databaseFolder_;
    testsupport::TempFolder temporaryFolder_;  // the library's: empty after every send

    std::string Path() const { return databaseFolder_.Join(kDatabaseName); }

    HStatus Send(const Fixture& fixture) {
        EXPECT_TRUE(testsupport::WriteWholeFile(Path(), fixture.bytes));
        gFileError.Clear();  // a record keeps the first status it is given
        gError.Clear();
        return PrepFileForSendingEx(Path().c_str(), &fixture.info);
    }
};

TEST_F(ShortRead, EveryLayoutReadThatFailsReportsItsOwnStatusAndLeavesTheFile) {
    for (const Fixture& fixture : {PalmDoc(), Titled()}) {
        std::vector<DatabaseRead> reads;
        {
            ReadWatch clean(Break::None, 0);
            ASSERT_EQ(Send(fixture), 0u) << fixture.name;
            reads = clean.Reads();
        }
        ASSERT_NE(testsupport::ReadFileBytes(Path()), fixture.bytes)
            << fixture.name << " was not prepared";

        // Every layout read is met, the dispatcher's header probe first.
        std::vector<std::string> met;
        for (std::size_t k = 0; k < reads.size(); ++k) {
            const LayoutRead* layout = LayoutReadAt(fixture, reads[k]);
            if (layout == nullptr) continue;  // a piece of the remainder copy
            const std::string what = fixture.name + ", read " + std::to_string(k + 1) + " (" +
                                     (k == 0 ? std::string("the header probe") : layout->what) +
                                     ")";
            met.push_back(layout->what);
            const struct {
                Break how;
                HStatus expected;
            } cases[] = {{Break::Short, HERR_FROM_OS(kNoErrorNamed)},
                         {Break::Fail, HERR_FROM_OS(kReadError)}};
            for (const auto& c : cases) {
                HStatus status = 0;
                {
                    ReadWatch watch(c.how, k);
                    status = Send(fixture);
                    ASSERT_TRUE(watch.Fired()) << what;
                }
                const char* how = c.how == Break::Short ? "cut short" : "failed";
                EXPECT_EQ(status, c.expected)
                    << what << ", " << how << ": status 0x" << std::hex << status;
                EXPECT_EQ(testsupport::ReadFileBytes(Path()), fixture.bytes) << what << ", " << how;
                EXPECT_TRUE(testsupport::ListFolder(temporaryFolder_.Path()).empty())
                    << what << ", " << how;
            }
        }
        for (const LayoutRead& layout : fixture.layout) {
            EXPECT_NE(std::find(met.begin(), met.end(), layout.what), met.end())
                << fixture.name << ": no read of " << layout.what;
        }
        ASSERT_FALSE(met.empty()) << fixture.name << ": no layout read was seen";
        EXPECT_EQ(met.front(), "the header")
            << fixture.name << ": the probe reads the header first";
    }
}

}  // namespace
