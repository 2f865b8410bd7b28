// tests/unit/journal_test.cpp -- what the next call does with the journal an
// interrupted preparation left.
//
// An interrupted run is made by failing every seam call from the k-th on:
// the rewrite stops, its undo fails too, and the journal stays beside the
// file, which is then at whatever stage the k-th call found it. Then:
//   - at every stage, the next call puts the original back and prepares it;
//   - a journal whose file has since been replaced is left alone;
//   - one whose file is the prepared one already just goes;
//   - a journal cut short or failing its checksum goes, and the file, which
//     such a journal never covered, is prepared as it is;
//   - a journal whose file another opener holds is not touched;
//   - a file of the journal's name that is not a journal, or (POSIX) one
//     others may write, is never applied nor removed;
//   - (POSIX) a journal is its user's alone from the open that makes it;
//   - LookForJournals tells each of these apart without writing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "file/HFile.h"
#include "file/Scratch.h"
#include "journal/Checksum.h"
#include "journal/JournalRecovery.h"
#include "journal/SavedCopy.h"
#include "plugin/Exports.h"
#include "support/CallOverride.h"
#include "support/FaultInjection.h"
#include "support/InterruptedRuns.h"
#include "support/PalmDocBuilder.h"
#include "support/RchBuilder.h"
#include "support/SendFixture.h"
#include "support/TempFolder.h"
#include "toolkit/JournalLook.h"
#include "toolkit/KeptJournals.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// The identity of the file at `path`, as a journal records its book's.
HFileIdentity IdentityOf(const std::string& path) {
    HFile file;
    file.SetPath(path.c_str());
    file.Open(kOpenReadShared);
    const HFileIdentity identity = file.Identity();
    file.Close();
    return identity;
}

using Bytes = std::vector<std::uint8_t>;
using testsupport::Call;
using testsupport::FaultPlan;

using Kind = testsupport::SendKind;
using testsupport::WritesAfterTheSeal;

Kind PalmDocKind() { return testsupport::PalmDocKind("the keeper wound the clock. ", 6000); }
Kind TitledKind() { return testsupport::TitledKind("Harbour notes", 7, 300); }

class JournalTest : public testsupport::InterruptedSendTest {
protected:
    JournalLook LookBeside() const {
        JournalLook looks[kJournalPlaces];
        LookForJournals(Database().c_str(), looks);
        EXPECT_EQ(looks[1].finding, JournalFinding::None);
        EXPECT_EQ(looks[2].finding, JournalFinding::None);
        return looks[0];
    }

    // The next call prepares the file and leaves nothing else behind.
    void ExpectNextCallFinishes(const Kind& kind, const Bytes& prepared, const std::string& where) {
        EXPECT_TRUE(send_.SentAndOnlyThePreparedBookIsLeft(Send(kind), prepared)) << where;
    }
};

TEST_F(JournalTest, AtEveryStageTheNextCallPutsTheOriginalBackAndPreparesIt) {
    for (const Kind& kind : {PalmDocKind(), TitledKind()}) {
        const Bytes prepared = Prepared(kind);
        const std::vector<int> stages = WritesAfterTheSeal(TraceOf(kind));
        ASSERT_FALSE(stages.empty()) << kind.name;
        bool metInBetween = false;
        for (int k : stages) {
            const std::string where =
                std::string(kind.name) + ", stopped at call " + std::to_string(k);
            Interrupt(kind, k);
            ASSERT_TRUE(testsupport::FileExists(Beside())) << where;
            const Bytes stopped = testsupport::ReadFileBytes(Database());
            const JournalFinding finding = LookBeside().finding;
            if (stopped != kind.original && stopped != prepared) {
                EXPECT_EQ(finding, JournalFinding::InBetween) << where;
                metInBetween = true;
            }
            EXPECT_EQ(testsupport::ReadFileBytes(Database()), stopped)
                << where << ": looking wrote";
            ExpectNextCallFinishes(kind, prepared, where);
        }
        EXPECT_TRUE(metInBetween) << kind.name << ": no stage left the file half rewritten";
    }
}

TEST_F(JournalTest, AJournalOfAReplacedFileIsKeptAsideUnlessTheCopyIsTheOriginal) {
    const Kind kind = TitledKind();
    const Bytes prepared = Prepared(kind);
    // Another book of the same kind and size: a different title block.
    const Kind other = testsupport::TitledKind("Quayside log", 9, 300);
    ASSERT_EQ(other.original.size(), kind.original.size());
    const Bytes otherPrepared = Prepared(other);
    struct Case {
        const char* what;
        const Kind* copy;
        const Bytes* expected;
        bool kept;
    };
    const Case cases[] = {
        {"a copy of the original", &kind, &prepared, false},
        {"another book", &other, &otherPrepared, true},
    };
    for (const Case& c : cases) {
        Interrupt(kind, WritesAfterTheSeal(TraceOf(kind)).back());
        const Bytes journal = testsupport::ReadFileBytes(Beside());

        // The user puts a new copy in its place: another file. (Made before
        // the old one goes, so that it cannot get the old one's number.)
        const std::string copy = send_.DatabaseFolder().Join("book.new");
        ASSERT_TRUE(testsupport::WriteWholeFile(copy, c.copy->original));
        std::remove(Database().c_str());
        ASSERT_EQ(std::rename(copy.c_str(), Database().c_str()), 0);
        EXPECT_EQ(LookBeside().finding,
                  c.kept ? JournalFinding::OtherFile : JournalFinding::Original)
            << c.what;

        EXPECT_EQ(Send(*c.copy), 0u) << c.what;
        EXPECT_EQ(testsupport::ReadFileBytes(Database()), *c.expected) << c.what;
        const std::string kept = Kept(1);
        if (c.kept) {
            EXPECT_EQ(testsupport::ReadFileBytes(kept), journal)
                << c.what << ": the other book's journal changed";
            std::remove(kept.c_str());
        }
        EXPECT_EQ(DatabaseFolder(), std::vector<std::string>{"book.pdb"}) << c.what;
        EXPECT_TRUE(testsupport::ListFolder(send_.TemporaryFolder().Path()).empty()) << c.what;
    }
}

TEST_F(JournalTest, AJournalWhoseFileIsPreparedAlreadyJustGoes) {
    for (const Kind& kind : {PalmDocKind(), TitledKind()}) {
        const Bytes prepared = Prepared(kind);
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
        {
            // The run's last file call is the journal's removal: a journal
            // that cannot be deleted is the call's failure, for every kind.
            FaultPlan plan;
            plan.FailCallFrom(Call::DeleteFile, 1);  // the journal does not go
            EXPECT_EQ(Send(kind), HERR_FROM_OS(testsupport::NaturalError(Call::DeleteFile)))
                << kind.name;
        }
        ASSERT_TRUE(testsupport::FileExists(Beside())) << kind.name;
        EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared) << kind.name;
        EXPECT_EQ(LookBeside().finding, JournalFinding::Result) << kind.name;
        ExpectNextCallFinishes(kind, prepared, std::string(kind.name) + ": prepared, journal kept");
    }
}

TEST_F(JournalTest, AJournalCutShortOrFailingItsChecksumGoes) {
    const Kind kind = PalmDocKind();
    const Bytes prepared = Prepared(kind);
    Interrupt(kind, WritesAfterTheSeal(TraceOf(kind)).front());
    const Bytes journal = testsupport::ReadFileBytes(Beside());
    ASSERT_GT(journal.size(), 700u);
    // The damaged copies below no longer name the run's text file.
    for (const std::string& name : testsupport::ListFolder(send_.TemporaryFolder().Path())) {
        std::remove(send_.TemporaryFolder().Join(name).c_str());
    }

    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes flipped = journal;
    flipped[flipped.size() / 2] ^= 0x01;
    const std::vector<Case> cases = {
        {"empty", {}},
        {"a part of the signature", Bytes(journal.begin(), journal.begin() + 5)},
        {"cut inside the preamble", Bytes(journal.begin(), journal.begin() + 300)},
        {"cut inside the data", Bytes(journal.begin(), journal.end() - 10)},
        {"one data byte changed", flipped},
    };
    for (const Case& c : cases) {
        // Such a journal was never sealed: the file is still the original.
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
        ASSERT_TRUE(testsupport::WriteWholeFile(Beside(), c.bytes));
        testsupport::MakeTheUsersAlone(Beside());
        EXPECT_EQ(LookBeside().finding, JournalFinding::CutOff) << c.what;
        ExpectNextCallFinishes(kind, prepared, c.what);
    }
}

TEST_F(JournalTest, AJournalWhoseFileAnotherOpenerHoldsIsNotTouched) {
    const Kind kind = PalmDocKind();
    Prepared(kind);
    Interrupt(kind, WritesAfterTheSeal(TraceOf(kind)).at(1));
    const Bytes journal = testsupport::ReadFileBytes(Beside());
    const Bytes stopped = testsupport::ReadFileBytes(Database());

    // As a preparation running elsewhere holds it: no sharing at all.
    const os::FileHandle holder =
        os::OpenFile(Database().c_str(), os::kAccessRead | os::kAccessWrite, 0, os::kOpenExisting);
    ASSERT_NE(holder, os::kInvalidFile);
    EXPECT_EQ(Send(kind), HERR_FROM_OS(os::kErrorSharingViolation));
    os::CloseFile(holder);
    EXPECT_EQ(testsupport::ReadFileBytes(Beside()), journal);
    EXPECT_EQ(testsupport::ReadFileBytes(Database()), stopped);
}

TEST_F(JournalTest, AFileOfTheJournalsNameThatIsNoJournalOfOursIsNeverAppliedOrRemoved) {
    const Kind kind = TitledKind();
    const Bytes prepared = Prepared(kind);
    ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
    const std::string notes = "the user's own notes, which merely share the name\n";
    ASSERT_TRUE(testsupport::WriteWholeFile(Beside(), notes));
    EXPECT_EQ(LookBeside().finding, JournalFinding::NotAJournal);

    // Its run keeps its journal in the temporary folder instead.
    EXPECT_EQ(Send(kind), 0u);
    EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared);
    EXPECT_EQ(testsupport::ReadWholeFile(Beside()), notes);
    EXPECT_TRUE(testsupport::ListFolder(send_.TemporaryFolder().Path()).empty());
}

#ifndef _WIN32
TEST_F(JournalTest, AJournalOthersMayWriteIsNeverApplied) {
    const Kind kind = PalmDocKind();
    Prepared(kind);
    Interrupt(kind, WritesAfterTheSeal(TraceOf(kind)).at(1));
    const Bytes journal = testsupport::ReadFileBytes(Beside());
    // Anyone could have put these bytes there: they are not applied.
    ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
    ASSERT_EQ(::chmod(Beside().c_str(), 0666), 0);
    EXPECT_EQ(LookBeside().finding, JournalFinding::NotOwn);
    Send(kind);
    EXPECT_EQ(testsupport::ReadFileBytes(Beside()), journal);
    std::remove(Beside().c_str());
}

// The mode of the journal the moment the open that makes it returns: a
// journal made readable and closed down only afterwards could be opened by
// another user in between, and that descriptor would read the whole book.
std::string gJournalPath;
std::uint32_t gJournalModeAtCreation = 0;

os::FileHandle OpenNotingTheJournalsMode(const char* path, std::uint32_t access,
                                         std::uint32_t share, std::uint32_t disposition) {
    const os::FileHandle file = os::DefaultCalls().OpenFile(path, access, share, disposition);
    struct stat info;
    if (file != os::kInvalidFile && gJournalPath == path && ::stat(path, &info) == 0) {
        gJournalModeAtCreation = info.st_mode & 07777;
    }
    return file;
}

TEST_F(JournalTest, AJournalIsItsUsersAloneFromTheMomentItExists) {
    const Kind kind = PalmDocKind();
    ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
    gJournalPath = Beside();
    gJournalModeAtCreation = 0;
    const mode_t savedMask = ::umask(0);  // the mode asked for, not one the mask cut down
    {
        testsupport::CallOverride calls;
        os::Calls().OpenFile = OpenNotingTheJournalsMode;
        EXPECT_EQ(Send(kind), 0u);
    }
    ::umask(savedMask);
    EXPECT_EQ(gJournalModeAtCreation, 0600u);
}
#endif

#if defined(_WIN32)
// A write that faults, as a bug of ours mid-rewrite would; the guard of the
// dispatcher catches it.
int gWritesBeforeFault = 0;
const os::CallTable* gBeforeFault = nullptr;
int* volatile gNowhere = nullptr;

bool WriteThatFaults(os::FileHandle file, const void* buffer, std::uint32_t count,
                     std::uint32_t* written) {
    if (--gWritesBeforeFault == 0) *gNowhere = 1;
    return gBeforeFault->WriteFile(file, buffer, count, written);
}

TEST_F(JournalTest, AFaultMidRewriteIsPutBackInTheSameCall) {
    const Kind kind = PalmDocKind();
    const Bytes prepared = Prepared(kind);
    const std::vector<Call> trace = TraceOf(kind);
    int writes = 0;
    int sealedAt = 0;
    for (Call call : trace) {
        if (call == Call::FlushFileBuffers && sealedAt == 0) sealedAt = writes;
        if (call == Call::WriteFile) ++writes;
    }
    ASSERT_GT(writes, sealedAt + 2);
    for (int fault : {sealedAt + 1, (sealedAt + writes) / 2, writes}) {
        const std::string where = "a fault at write " + std::to_string(fault);
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
        HStatus status = 0;
        {
            testsupport::CallOverride calls;
            gBeforeFault = &calls.Saved();
            gWritesBeforeFault = fault;
            os::Calls().WriteFile = WriteThatFaults;
            status = Send(kind);
        }
        EXPECT_EQ(status, HERR_UNKNOWN_EXCEPTION) << where;
        EXPECT_EQ(testsupport::ReadFileBytes(Database()), kind.original) << where;
        EXPECT_EQ(DatabaseFolder(), std::vector<std::string>{"book.pdb"}) << where;
        EXPECT_TRUE(testsupport::ListFolder(send_.TemporaryFolder().Path()).empty()) << where;
        ExpectNextCallFinishes(kind, prepared, where);
    }
}
#endif

// The checksum is the polynomial of its definition, whatever the pieces it
// is fed in, and parts of it join and split at any byte.
TEST(JournalChecksum, JoinsAndSplitsAtAnyByte) {
    Bytes bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + i / 13);
    std::uint64_t defined = 0;
    for (std::uint8_t b : bytes) defined = defined * 0x9E3779B97F4A7C15ull + b + 1;
    const Checksum whole = ChecksumOf(bytes.data(), std::uint32_t(bytes.size()));
    EXPECT_EQ(whole.value, defined);
    EXPECT_EQ(whole.length, bytes.size());
    for (std::uint32_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
        const Checksum front = ChecksumOf(bytes.data(), cut);
        const Checksum back = ChecksumOf(bytes.data() + cut, std::uint32_t(bytes.size()) - cut);
        EXPECT_EQ(ChecksumJoin(front, back).value, whole.value) << cut;
        EXPECT_EQ(ChecksumBehind(whole, front).value, back.value) << cut;
        Checksum fed = front;
        ChecksumAdd(&fed, bytes.data() + cut, std::uint32_t(bytes.size()) - cut);
        EXPECT_EQ(fed.value, whole.value) << cut;
    }
    // Zeros count: runs of them of different lengths differ.
    const Bytes zeros(16, 0);
    EXPECT_NE(ChecksumOf(zeros.data(), 8).value, ChecksumOf(zeros.data(), 16).value);
}

TEST_F(JournalTest, TheNamesOfTheJournalsPlaces) {
    char beside[kPathSize];
    char inTemp[kPathSize];
    ASSERT_TRUE(JournalPathBeside(Database().c_str(), beside));
    EXPECT_EQ(std::string(beside), Database() + "-journal");
    ASSERT_TRUE(JournalPathInTemp(Database().c_str(), inTemp));
    const std::string name =
        std::string(inTemp).substr(send_.TemporaryFolder().TempPathForm().size());
    EXPECT_EQ(name.substr(0, 4), "$QKJ");
    EXPECT_EQ(name.size(), 4u + 16u + 4u);
    // Either separator names the same file, so the same journal.
    std::string other = Database();
    for (char& c : other) c = c == '\\' ? '/' : c == '/' ? '\\' : c;
    char otherInTemp[kPathSize];
    ASSERT_TRUE(JournalPathInTemp(other.c_str(), otherInTemp));
    EXPECT_STREQ(inTemp, otherInTemp);
    // A name that would reach 260 bytes beside the file has no place there.
    const std::string longPath(kPathSize - 3, 'a');
    EXPECT_FALSE(JournalPathBeside(longPath.c_str(), beside));
}

// Journals left by the first build to write them: a PalmDOC rewrite ended
// half-way and a titled update ended between its two writes, each made by
// tests/cli/cutoff on a book in tests/fixtures/journal/. The fixture's
// journal names the book it was made for by identity and a scratch file by
// path; both are set to this copy's, the two checksums over them made
// again, and nothing else of it changes.
Bytes AsJournalOf(Bytes journal, const HFileIdentity& identity, const std::string& scratch) {
    constexpr std::size_t kPreambleSumAt = 16, kVolumeAt = 24, kIndexAt = 32, kScratchAt = 40;
    constexpr std::size_t kPreambleEnd = 560, kJournalSumAt = 616;
    auto put64 = [&journal](std::size_t at, std::uint64_t value) {
        for (int i = 0; i < 8; ++i) journal[at + i] = std::uint8_t(value >> (56 - 8 * i));
    };
    put64(kVolumeAt, identity.volume);
    put64(kIndexAt, identity.file);
    std::fill(journal.begin() + kScratchAt, journal.begin() + kScratchAt + kPathSize, 0);
    std::copy(scratch.begin(), scratch.end(), journal.begin() + kScratchAt);
    const Checksum front = ChecksumOf(journal.data(), kPreambleSumAt);
    const Checksum back = ChecksumOf(journal.data() + kVolumeAt, kPreambleEnd - kVolumeAt);
    put64(kPreambleSumAt, ChecksumJoin(front, back).value);
    const Checksum head = ChecksumOf(journal.data(), kJournalSumAt);
    const Checksum data = ChecksumOf(journal.data() + kJournalFirstLayoutHeaderSize,
                                     std::uint32_t(journal.size() - kJournalFirstLayoutHeaderSize));
    put64(kJournalSumAt, ChecksumJoin(head, data).value);
    return journal;
}

TEST_F(JournalTest, AJournalOfTheFirstLayoutIsStillRecovered) {
    const std::string fixtures = std::string(MORVATCH_TEST_FIXTURES) + "/journal/";
    for (const char* kind : {"palmdoc", "titled"}) {
        const Bytes original = testsupport::ReadFileBytes(fixtures + kind + "-original.pdb");
        const Bytes cut = testsupport::ReadFileBytes(fixtures + kind + "-cut.pdb");
        const Bytes journal = testsupport::ReadFileBytes(fixtures + kind + "-cut.pdb-journal");
        ASSERT_FALSE(original.empty() || cut.empty() || journal.empty()) << kind;
        ASSERT_NE(cut, original) << kind << ": the fixture was cut before its first write";

        // What the first send of the original leaves.
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), original));
        ASSERT_EQ(PrepFileForSending(Database().c_str(), 0, ""), 0u) << kind;
        const Bytes prepared = testsupport::ReadFileBytes(Database());

        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), cut));
        const HFileIdentity identity = IdentityOf(Database());
        const std::string scratch = send_.TemporaryFolder().Join("$QKA1B2.TMP");
        ASSERT_TRUE(testsupport::WriteWholeFile(scratch, Bytes(40, 'x')));
        ASSERT_TRUE(testsupport::WriteWholeFile(Beside(), AsJournalOf(journal, identity, scratch)));
#ifdef _WIN32
        // Nothing tells such a journal from one planted by anyone who can
        // read the book: it is kept aside, and applied on the user's word.
        // (The send goes on with the file as it finds it, which may or may
        // not be a book it can prepare.)
        EXPECT_EQ(LookBeside().finding, JournalFinding::Foreign) << kind;
        PrepFileForSending(Database().c_str(), 0, "");
        EXPECT_TRUE(testsupport::FileExists(Beside() + ".kept-1")) << kind;
        EXPECT_EQ(ApplyKeptJournal(Database().c_str(), 1, ApplyRule::KeepTheFile).outcome,
                  KeptOutcome::Applied)
            << kind;
        EXPECT_EQ(testsupport::ReadFileBytes(Database()), original) << kind;
        RemoveScratchFile(scratch.c_str());
        EXPECT_EQ(PrepFileForSending(Database().c_str(), 0, ""), 0u) << kind;
#else
        EXPECT_EQ(LookBeside().finding, JournalFinding::InBetween) << kind;
        EXPECT_EQ(PrepFileForSending(Database().c_str(), 0, ""), 0u) << kind;
        // Such a journal tells its run's file by the file's identity alone,
        // which a new file may take over: what it is put back over is saved.
        const std::string saved = Database() + kSavedCopyMark + "1";
        EXPECT_EQ(testsupport::ReadFileBytes(saved), cut) << kind;
        std::remove(saved.c_str());
#endif
        EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared) << kind;
        EXPECT_EQ(DatabaseFolder(), std::vector<std::string>{"book.pdb"}) << kind;
        EXPECT_TRUE(testsupport::ListFolder(send_.TemporaryFolder().Path()).empty()) << kind;
    }
}

// A first-layout journal of the temporary folder that the send may not
// apply -- its book replaced by another, or (win32) nothing to tell it from
// a plant -- is kept where `pdbprep recover` looks and no cleaner of
// temporary files deletes it: moved, with its scratch file, to the user's
// private folder; and where there is no private folder, kept in the
// temporary folder, where the listing finds it too. Either way the user's
// word puts its original back.
TEST_F(JournalTest, AFirstLayoutJournalInTheTemporaryFolderIsKeptWhereTheUserLooks) {
    const std::string fixtures = std::string(MORVATCH_TEST_FIXTURES) + "/journal/";
    const Bytes original = testsupport::ReadFileBytes(fixtures + "palmdoc-original.pdb");
    const Bytes cut = testsupport::ReadFileBytes(fixtures + "palmdoc-cut.pdb");
    const Bytes journal = testsupport::ReadFileBytes(fixtures + "palmdoc-cut.pdb-journal");
    const Kind other = TitledKind();
    ASSERT_FALSE(original.empty() || cut.empty() || journal.empty());
    const std::string privateFolder =
        send_.TemporaryFolder().StatePath() + testsupport::kPathSeparator + "MorvatchWordPlugin";
    for (const bool privateFolderToBeHad : {true, false}) {
        const std::string where = privateFolderToBeHad ? "to the private folder" : "kept in temp";
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), cut));
        const HFileIdentity identity = IdentityOf(Database());
        char inTemp[kPathSize];
        ASSERT_TRUE(JournalPathInTemp(Database().c_str(), inTemp));
        const std::string scratch = send_.TemporaryFolder().Join("$QKA1B2.TMP");
        ASSERT_TRUE(testsupport::WriteWholeFile(scratch, Bytes(40, 'x')));
        ASSERT_TRUE(testsupport::WriteWholeFile(inTemp, AsJournalOf(journal, identity, scratch)));
#ifndef _WIN32
        ::chmod(inTemp, 0600);
#endif
        // Another book put in place of the cut one (a new file): the journal
        // is not its own.
        const std::string made = Database() + ".new";
        ASSERT_TRUE(testsupport::WriteWholeFile(made, other.original));
        std::remove(Database().c_str());  // Windows renames onto no existing file
        ASSERT_EQ(std::rename(made.c_str(), Database().c_str()), 0);
        {
            testsupport::CallOverride calls;
            if (!privateFolderToBeHad) {
                os::Calls().GetPrivateStateFolder = [](const char*, std::uint32_t,
                                                       char*) -> std::uint32_t {
                    os::SetLastError(os::kErrorPathNotFound);
                    return 0;
                };
            }
            EXPECT_EQ(Send(other), 0u) << where;
        }
        EXPECT_FALSE(testsupport::FileExists(inTemp)) << where;
        const std::vector<std::string> temp =
            testsupport::ListFolder(send_.TemporaryFolder().Path());
        if (privateFolderToBeHad) {
            EXPECT_TRUE(temp.empty()) << where;
            const std::vector<std::string> kept = testsupport::ListFolder(privateFolder);
            EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                                    [](const std::string& name) {
                                        return name.find(".kept-1") != std::string::npos &&
                                               name.find(".scratch") == std::string::npos;
                                    }),
                      1)
                << where;
        } else {
            EXPECT_TRUE(testsupport::FileExists(std::string(inTemp) + ".kept-1")) << where;
        }
        // `recover` lists it and applies it.
        std::vector<std::string> listed;
        ListKeptJournals(
            Database().c_str(),
            [](void* context, const KeptJournal& kept) {
                static_cast<std::vector<std::string>*>(context)->push_back(kept.path);
            },
            &listed);
        ASSERT_EQ(listed.size(), 1u) << where;
        // Another book is there now: the user's word with --force saves it
        // beside it first.
        const Bytes putInPlace = testsupport::ReadFileBytes(Database());
        EXPECT_EQ(ApplyKeptJournal(Database().c_str(), 1, ApplyRule::KeepTheFile).outcome,
                  KeptOutcome::FileRefused)
            << where;
        const KeptApplication forced =
            ApplyKeptJournal(Database().c_str(), 1, ApplyRule::SaveTheFileFirst);
        EXPECT_EQ(forced.outcome, KeptOutcome::Applied) << where;
        EXPECT_EQ(testsupport::ReadFileBytes(forced.savedPath), putInPlace) << where;
        std::remove(forced.savedPath);
        EXPECT_EQ(testsupport::ReadFileBytes(Database()), original) << where;
        EXPECT_FALSE(testsupport::FileExists(listed[0])) << where;
        for (const std::string& name : testsupport::ListFolder(privateFolder)) {
            if (name != "journal-key") std::remove((privateFolder + "/" + name).c_str());
        }
        send_.ClearStrays();
    }
}

// The scratch files a first-layout journal took with it to the private
// folder go when the user's word discards it.
TEST_F(JournalTest, AKeptJournalGoesWithTheScratchFilesMovedBesideIt) {
    ASSERT_TRUE(testsupport::WriteWholeFile(Database(), TitledKind().original));
    char aside[kPathSize];
    char kept[kPathSize];
    char scratch[kPathSize];
    ASSERT_TRUE(JournalPathAside(Database().c_str(), aside));
    ASSERT_TRUE(KeptJournalPath(aside, 1, kept));
    ASSERT_TRUE(KeptScratchPath(kept, 0, scratch));
    ASSERT_TRUE(testsupport::WriteWholeFile(kept, Bytes(64, 'j')));
    ASSERT_TRUE(testsupport::WriteWholeFile(scratch, Bytes(40, 'x')));
    EXPECT_EQ(DiscardKeptJournal(Database().c_str(), 1), HERR_OK);
    EXPECT_FALSE(testsupport::FileExists(kept));
    EXPECT_FALSE(testsupport::FileExists(scratch));
}

#ifndef _WIN32
// Another program writes to the book while a send rewrites it (POSIX, where
// nothing stops it): the send stops, writes nothing more over the other
// program's bytes, answers the sharing violation and keeps its journal
// aside at once. No later send takes the other program's bytes for a half
// written run; the user's word puts the original back.
TEST_F(JournalTest, AnotherWriterDuringASendLosesNothing) {
    struct Case {
        const char* what;
        void (*change)(const std::string& path, const Bytes& other);
    };
    const Case cases[] = {
        {"cut to half its length",
         [](const std::string& path, const Bytes&) {
             std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         }},
        {"another book copied over it",
         [](const std::string& path, const Bytes& other) {
             ASSERT_TRUE(testsupport::WriteWholeFile(path, other));
         }},
    };
    const Kind palm = PalmDocKind();
    const Kind titled = TitledKind();
    for (const Kind* kindOf : {&palm, &titled}) {
        const Kind& kind = *kindOf;
        const Kind& replacement = kindOf == &palm ? titled : palm;
        const std::vector<Call> trace = TraceOf(kind);
        const std::vector<int> stages = WritesAfterTheSeal(trace);
        ASSERT_GE(stages.size(), 2u);
        // The second write to the book after the seal, as the n-th WriteFile.
        const int n = int(std::count(trace.begin(), trace.begin() + stages[1], Call::WriteFile));
        for (const Case& c : cases) {
            const std::string where = std::string(kind.name) + ", " + c.what;
            ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
            HStatus status = 0;
            {
                FaultPlan plan;
                const std::string path = Database();
                const Bytes other = replacement.original;
                plan.BeforeCallAt(Call::WriteFile, n, [&] { c.change(path, other); });
                status = Send(kind);
            }
            EXPECT_EQ(status, HERR_FROM_OS(os::kErrorSharingViolation)) << where;
            EXPECT_FALSE(testsupport::FileExists(Beside())) << where;
            ASSERT_TRUE(testsupport::FileExists(Kept(1))) << where;
            const Bytes kept = testsupport::ReadFileBytes(Kept(1));
            // The next send leaves the journal kept: the file is not its run's.
            Send(kind);
            EXPECT_EQ(testsupport::ReadFileBytes(Kept(1)), kept) << where;
            // Not the run's file: the user's word alone applies it, and the
            // other program's bytes are saved beside the book first.
            const KeptApplication refused =
                ApplyKeptJournal(Database().c_str(), 1, ApplyRule::KeepTheFile);
            EXPECT_EQ(refused.outcome, KeptOutcome::FileRefused) << where;
            const Bytes others = testsupport::ReadFileBytes(Database());
            const KeptApplication forced =
                ApplyKeptJournal(Database().c_str(), 1, ApplyRule::SaveTheFileFirst);
            EXPECT_EQ(forced.outcome, KeptOutcome::Applied) << where;
            EXPECT_EQ(testsupport::ReadFileBytes(forced.savedPath), others) << where;
            std::remove(forced.savedPath);
            // A journal of the whole file puts back every byte; one of the
            // extents a titled update changes puts back those, and the
            // length (what the other program cut off is its doing).
            if (&kind == &palm) {
                EXPECT_EQ(testsupport::ReadFileBytes(Database()), kind.original) << where;
            }
            EXPECT_EQ(testsupport::ReadFileBytes(Database()).size(), kind.original.size()) << where;
            send_.ClearStrays();
        }
    }
}
#endif

}  // namespace
