// tests/unit/recovery_test.cpp -- recovery that can never destroy a book.
//
// A journal is applied only to a file that its interrupted run could have
// left, and only a journal that its own user made. An interrupted run is
// made as in journal_test: every seam call from the k-th on fails, so the
// run stops there, its undo fails too, and its journal stays. Then:
//   - a book put in place of the file (written over it, or removed and
//     made again) is left alone and prepared as usual, and the journal is
//     kept aside -- for both types, and with the type swapped;
//   - a journal sealed with another user's key is never applied, only kept
//     aside, and the user's explicit word applies it;
//   - a run killed just before the book's flush, then the next send, then a
//     power cut that keeps any part of what was pending: the book is sound;
//   - a run killed under one spelling of the path is recovered by a send
//     under another;
//   - a file or a link planted at every name a send looks at leaves the
//     send unharmed and the planted thing untouched;
// and what must keep working: a killed run recovered by the next send (at
// every stage, in journal_test), a book replaced by an identical copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/JournalRecovery.h"
#include "journal/SavedCopy.h"
#include "journal/UserKey.h"
#include "plugin/Exports.h"
#include "support/CallOverride.h"
#include "support/FaultInjection.h"
#include "support/InterruptedRuns.h"
#include "support/PalmDocBuilder.h"
#include "support/PowerCut.h"
#include "support/RchBuilder.h"
#include "support/SendFixture.h"
#include "support/TempFolder.h"
#include "toolkit/JournalLook.h"
#include "toolkit/KeptJournals.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::Call;
using testsupport::FaultPlan;
using testsupport::PowerCut;
using testsupport::TempFolder;

using Kind = testsupport::SendKind;
using testsupport::PalmDocKind;
using testsupport::TitledKind;
using testsupport::WritesAfterTheSeal;

class RecoveryTest : public testsupport::InterruptedSendTest {
protected:
    // The first, a middle and the last of them.
    static std::vector<int> SomeStages(const std::vector<int>& stages) {
        if (stages.size() < 3) return stages;
        return {stages.front(), stages[stages.size() / 2], stages.back()};
    }

    // Another user's profile while it lives: its own temporary and private
    // folders, and its own key, made before the run so that the run's calls
    // are those of the traces.
    struct AnotherUser {
        AnotherUser() {
            HashKey key;
            std::uint32_t error = 0;
            EXPECT_TRUE(GetUserKey(&key, &error)) << error;
        }
        TempFolder folders;
    };

    std::vector<std::string> PrivateFolder() const {
        return testsupport::ListFolder(send_.TemporaryFolder().StatePath() +
                                       testsupport::kPathSeparator + "MorvatchWordPlugin");
    }
};

// The private folder holds the user's key and nothing of any run.
const std::vector<std::string> kOnlyTheKey = {"journal-key"};

// ---------------------------------------------------------------------------
// A book put in place after a kill
// ---------------------------------------------------------------------------

TEST_F(RecoveryTest, ABookPutInPlaceAfterAKillIsPreparedAndTheJournalKeptAside) {
    const Kind palmA = PalmDocKind("the keeper wound the clock. ", 6000);
    const Kind palmB = PalmDocKind("a ship passed in the night. ", 9000);
    const Kind titledA = TitledKind("Harbour notes", 7, 300);
    const Kind titledB = TitledKind("Quayside log", 9, 300);  // the same size as A
    const Kind titledC = TitledKind("Quayside log", 9, 900);  // and another size
    struct Case {
        const Kind* interrupted;
        const Kind* putInPlace;
    };
    const Case cases[] = {
        {&palmA, &palmB},   {&titledA, &titledB}, {&titledA, &titledC},
        {&titledA, &palmB}, {&palmA, &titledB},
    };
    enum class How { WrittenOver, RemovedAndMade };
    for (const Case& c : cases) {
        const Bytes prepared = Prepared(*c.putInPlace);
        const std::vector<int> stages = SomeStages(WritesAfterTheSeal(TraceOf(*c.interrupted)));
        ASSERT_FALSE(stages.empty());
        for (How how : {How::WrittenOver, How::RemovedAndMade}) {
            for (int k : stages) {
                const std::string where =
                    std::string(c.interrupted->name) + " stopped at call " + std::to_string(k) +
                    ", then a " + c.putInPlace->name +
                    (how == How::WrittenOver ? " written over it" : " put in its place");
                Interrupt(*c.interrupted, k);
                const Bytes journal = testsupport::ReadFileBytes(Beside());
                ASSERT_FALSE(journal.empty()) << where;
                // `cp` writes into the file, so its identity stays; a new file
                // may well get the old one's number back.
                if (how == How::RemovedAndMade) std::remove(Database().c_str());
                ASSERT_TRUE(testsupport::WriteWholeFile(Database(), c.putInPlace->original));
                EXPECT_EQ(FindingBeside(), JournalFinding::OtherFile) << where;

                EXPECT_EQ(Send(*c.putInPlace), 0u) << where;
                EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared) << where;
                EXPECT_EQ(testsupport::ReadFileBytes(Kept(1)), journal) << where;
                EXPECT_EQ(DatabaseFolder(),
                          (std::vector<std::string>{"book.pdb", "book.pdb-journal.kept-1"}))
                    << where;
                EXPECT_TRUE(testsupport::ListFolder(send_.TemporaryFolder().Path()).empty())
                    << where;
                // Applied on the user's word, the kept journal never costs the
                // book now there: refused with nothing written, or the book
                // saved beside it first. (A titled journal holds only the
                // bytes its update writes, and its content test looks only
                // there, so what another book is against it is the design
                // notes' "what it cannot do"; the PalmDOC journal holds the
                // whole book.)
                if (c.interrupted != &palmA) {
                    std::remove(Kept(1).c_str());
                    continue;
                }
                const KeptApplication refused =
                    ApplyKeptJournal(Database().c_str(), 1, ApplyRule::KeepTheFile);
                EXPECT_EQ(refused.outcome, KeptOutcome::FileRefused) << where;
                EXPECT_EQ(refused.kept.fit, KeptFileFit::OtherBook) << where;
                EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared) << where;
                const KeptApplication forced =
                    ApplyKeptJournal(Database().c_str(), 1, ApplyRule::SaveTheFileFirst);
                EXPECT_EQ(forced.outcome, KeptOutcome::Applied) << where;
                EXPECT_EQ(testsupport::ReadFileBytes(Database()), c.interrupted->original) << where;
                EXPECT_EQ(std::string(forced.savedPath), Database() + ".saved-1") << where;
                EXPECT_EQ(testsupport::ReadFileBytes(Database() + ".saved-1"), prepared) << where;
                EXPECT_EQ(DatabaseFolder(),
                          (std::vector<std::string>{"book.pdb", "book.pdb.saved-1"}))
                    << where;
                std::remove((Database() + ".saved-1").c_str());
            }
        }
    }
}

TEST_F(RecoveryTest, ABookReplacedByAnIdenticalCopyIsRecoveredAsItsOwn) {
    const Kind kind = PalmDocKind("the keeper wound the clock. ", 6000);
    const Bytes prepared = Prepared(kind);
    for (int k : SomeStages(WritesAfterTheSeal(TraceOf(kind)))) {
        Interrupt(kind, k);
        // The user copies the original back from elsewhere: another file,
        // the original's bytes.
        const std::string copy = send_.DatabaseFolder().Join("book.copy");
        ASSERT_TRUE(testsupport::WriteWholeFile(copy, kind.original));
        std::remove(Database().c_str());
        ASSERT_EQ(std::rename(copy.c_str(), Database().c_str()), 0);
        EXPECT_EQ(Send(kind), 0u) << k;
        EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared) << k;
        EXPECT_EQ(DatabaseFolder(), std::vector<std::string>{"book.pdb"}) << k;
    }
}

// ---------------------------------------------------------------------------
// Only the user's own journal
// ---------------------------------------------------------------------------

TEST_F(RecoveryTest, AJournalSealedWithAnotherUsersKeyIsNeverApplied) {
    const Kind palm = PalmDocKind("the keeper wound the clock. ", 6000);
    const Kind titled = TitledKind("Harbour notes", 7, 300);
    for (const Kind* kind : {&palm, &titled}) {
        const Bytes prepared = Prepared(*kind);
        for (int k : SomeStages(WritesAfterTheSeal(TraceOf(*kind)))) {
            const std::string where = std::string(kind->name) + ", call " + std::to_string(k);
            Bytes stopped;
            {
                // Another user -- another profile, its own key -- on the
                // same files.
                AnotherUser otherUser;
                Interrupt(*kind, k);
                stopped = testsupport::ReadFileBytes(Database());
            }
            ASSERT_TRUE(testsupport::FileExists(Beside())) << where;
            const Bytes journal = testsupport::ReadFileBytes(Beside());
            EXPECT_EQ(FindingBeside(), JournalFinding::Foreign) << where;
            // This user's send does not apply it, and keeps it as it is; it
            // takes the file as it finds it. (Applied, a half rewritten
            // PalmDOC book would have become the prepared one.)
            Send(*kind);
            EXPECT_EQ(testsupport::ReadFileBytes(Kept(1)), journal) << where;
            EXPECT_FALSE(testsupport::FileExists(Beside())) << where;
            if (kind == &palm && stopped != kind->original && stopped != prepared) {
                EXPECT_NE(testsupport::ReadFileBytes(Database()), prepared) << where;
            }
            // On the user's explicit word it is applied.
            EXPECT_EQ(ApplyKeptJournal(Database().c_str(), 1, ApplyRule::KeepTheFile).outcome,
                      KeptOutcome::Applied)
                << where;
            EXPECT_EQ(testsupport::ReadFileBytes(Database()), kind->original) << where;
            EXPECT_FALSE(testsupport::FileExists(Kept(1))) << where;
        }
    }
}

// ---------------------------------------------------------------------------
// A journal kept under another key or folder
// ---------------------------------------------------------------------------

// Where a send finds no key of the user's: it keeps the user's own journal
// aside, and the user's next send with the right key puts it to use.
struct KeySetting {
    const char* what;
    void (*under)(const std::function<void()>& send);
};

const KeySetting kKeySettings[] = {
    {"another state folder, with no key yet",
     [](const std::function<void()>& send) {
         TempFolder elsewhere;
         send();
     }},
    {"another key (another build's, another profile's)",
     [](const std::function<void()>& send) {
         TempFolder elsewhere;
         HashKey key;
         std::uint32_t error = 0;
         EXPECT_TRUE(GetUserKey(&key, &error)) << error;
         send();
     }},
    {"no state folder at all (no HOME)",
     [](const std::function<void()>& send) {
         testsupport::CallOverride calls;
         os::Calls().GetPrivateStateFolder = [](const char*, std::uint32_t,
                                                char*) -> std::uint32_t {
             os::SetLastError(os::kErrorPathNotFound);
             return 0;
         };
         send();
     }},
    {"a key that cannot be read",
     [](const std::function<void()>& send) {
         static const os::CallTable* saved = nullptr;
         testsupport::CallOverride calls;
         saved = &calls.Saved();
         os::Calls().OpenFile = [](const char* path, std::uint32_t access, std::uint32_t share,
                                   std::uint32_t disposition) -> os::FileHandle {
             if (std::strstr(path, "journal-key") != nullptr) {
                 os::SetLastError(os::kErrorAccessDenied);
                 return os::kInvalidFile;
             }
             return saved->OpenFile(path, access, share, disposition);
         };
         send();
     }},
};

TEST_F(RecoveryTest, AJournalKeptUnderAnotherKeyIsPutToUseOnceTheUsersKeyIsBack) {
    const Kind palm = PalmDocKind("the keeper wound the clock. ", 6000);
    const Kind titled = TitledKind("Harbour notes", 7, 300);
    for (const Kind* kind : {&palm, &titled}) {
        const Bytes prepared = Prepared(*kind);
        const std::vector<int> stages = WritesAfterTheSeal(TraceOf(*kind));
        for (const KeySetting& setting : kKeySettings) {
            for (int k : {stages.front(), stages.back()}) {
                const std::string where =
                    std::string(kind->name) + ", " + setting.what + ", call " + std::to_string(k);
                Interrupt(*kind, k);
                ASSERT_TRUE(testsupport::FileExists(Beside())) << where;
                // The send without the user's key keeps the journal aside,
                // as it must: it cannot tell it from a plant.
                setting.under([&] { Send(*kind); });
                EXPECT_TRUE(testsupport::FileExists(Kept(1))) << where;
                const Bytes found = testsupport::ReadFileBytes(Database());
                // The user's own next send puts it to use: the book is
                // prepared, and no journal is left. A file the run left half
                // written is saved beside it before the original goes back.
                EXPECT_EQ(Send(*kind), 0u) << where;
                EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared) << where;
                const std::string saved = Database() + kSavedCopyMark + "1";
                std::vector<std::string> expected = {"book.pdb"};
                if (found != kind->original && found != prepared) {
                    expected.push_back("book.pdb.saved-1");
                    EXPECT_EQ(testsupport::ReadFileBytes(saved), found) << where;
                }
                EXPECT_EQ(DatabaseFolder(), expected) << where;
                EXPECT_EQ(PrivateFolder(), kOnlyTheKey) << where;
                EXPECT_TRUE(testsupport::ListFolder(send_.TemporaryFolder().Path()).empty())
                    << where;
                std::remove(saved.c_str());
            }
        }
    }
}

TEST_F(RecoveryTest, AKeptJournalAppliedToAChangedFileSavesTheFileFirst) {
    // A kept journal of the user's whose file its run could have left, but
    // which is not the run's result: the original is put back, and the file
    // as the send found it is saved beside it first.
    const Kind kind = TitledKind("Harbour notes", 7, 300);
    const Bytes prepared = Prepared(kind);
    const std::vector<int> stages = WritesAfterTheSeal(TraceOf(kind));
    Interrupt(kind, stages.back());
    const Bytes halfWritten = testsupport::ReadFileBytes(Database());
    ASSERT_NE(halfWritten, kind.original);
    ASSERT_NE(halfWritten, prepared);
    ASSERT_EQ(std::rename(Beside().c_str(), Kept(1).c_str()), 0);

    EXPECT_EQ(Send(kind), 0u);
    EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared);
    const std::string saved = Database() + kSavedCopyMark + "1";
    EXPECT_EQ(testsupport::ReadFileBytes(saved), halfWritten);
    EXPECT_EQ(DatabaseFolder(), (std::vector<std::string>{"book.pdb", "book.pdb.saved-1"}));
    EXPECT_EQ(PrivateFolder(), kOnlyTheKey);

    // A second save never writes over the first.
    char path[kPathSize];
    HFile book;
    book.SetPath(Database().c_str());
    ASSERT_EQ(book.Open(kOpenReadShared), HERR_OK);
    EXPECT_EQ(SaveFileAsItIs(book, path), 0u);
    book.Close();
    EXPECT_EQ(std::string(path), Database() + ".saved-2");
    EXPECT_EQ(testsupport::ReadFileBytes(saved), halfWritten);
    EXPECT_EQ(testsupport::ReadFileBytes(path), prepared);
}

TEST_F(RecoveryTest, AKeptJournalIsDiscardedOnTheUsersWord) {
    const Kind kind = TitledKind("Harbour notes", 7, 300);
    Prepared(kind);
    const int last = WritesAfterTheSeal(TraceOf(kind)).back();
    {
        AnotherUser otherUser;
        Interrupt(kind, last);
    }
    Send(kind);
    ASSERT_TRUE(testsupport::FileExists(Kept(1)));
    const Bytes book = testsupport::ReadFileBytes(Database());
    EXPECT_EQ(DiscardKeptJournal(Database().c_str(), 2), HERR_FROM_OS(2));
    EXPECT_EQ(DiscardKeptJournal(Database().c_str(), 1), 0u);
    EXPECT_FALSE(testsupport::FileExists(Kept(1)));
    EXPECT_EQ(testsupport::ReadFileBytes(Database()), book);
}

TEST_F(RecoveryTest, EveryKeptJournalIsListedWhateverItsNumber) {
    const Kind kind = TitledKind("Harbour notes", 7, 300);
    Prepared(kind);
    {
        AnotherUser otherUser;
        Interrupt(kind, WritesAfterTheSeal(TraceOf(kind)).back());
    }
    Send(kind);
    const Bytes journal = testsupport::ReadFileBytes(Kept(1));
    ASSERT_FALSE(journal.empty());
    constexpr std::uint32_t kKept = 105;
    for (std::uint32_t n = 2; n <= kKept; ++n) {
        ASSERT_TRUE(testsupport::WriteWholeFile(Kept(int(n)), journal)) << n;
    }
    // A file of a kept name that is no journal is listed too, and applying
    // it says what it is.
    ASSERT_TRUE(testsupport::WriteWholeFile(Kept(kKept + 1), std::string("not a journal")));
    std::vector<std::uint32_t> numbers;
    const std::uint32_t count = ListKeptJournals(
        Database().c_str(),
        [](void* context, const KeptJournal& kept) {
            static_cast<std::vector<std::uint32_t>*>(context)->push_back(kept.number);
        },
        &numbers);
    EXPECT_EQ(count, kKept + 1);
    ASSERT_EQ(numbers.size(), std::size_t(kKept + 1));
    EXPECT_EQ(numbers.front(), 1u);
    EXPECT_EQ(numbers.back(), kKept + 1);
    const KeptApplication notAJournal =
        ApplyKeptJournal(Database().c_str(), kKept + 1, ApplyRule::KeepTheFile);
    EXPECT_EQ(notAJournal.outcome, KeptOutcome::NotWhole);
    EXPECT_EQ(notAJournal.kept.form, JournalForm::NotAJournal);
    EXPECT_EQ(ApplyKeptJournal(Database().c_str(), kKept, ApplyRule::KeepTheFile).outcome,
              KeptOutcome::Applied);
    EXPECT_FALSE(testsupport::FileExists(Kept(int(kKept))));
}

// ---------------------------------------------------------------------------
// Flush before forgetting
// ---------------------------------------------------------------------------

TEST_F(RecoveryTest, AKillBeforeTheBooksFlushThenAPowerCutAfterTheNextSend) {
    const Kind palm = PalmDocKind("the keeper wound the clock. ", 6000);
    const Kind titled = TitledKind("Harbour notes", 7, 300);
    enum class Kept { Evens, Odds, AllButLast, FirstHalf };
    for (const Kind* kind : {&palm, &titled}) {
        const Bytes prepared = Prepared(*kind);
        const std::vector<Call> trace = TraceOf(*kind);
        // The last flush of a clean run is the book's, after its last write.
        int bookFlush = 0;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i] == Call::FlushFileBuffers) bookFlush = int(i) + 1;
        }
        ASSERT_GT(bookFlush, 0);
        for (Kept kept : {Kept::Evens, Kept::Odds, Kept::AllButLast, Kept::FirstHalf}) {
            const std::string where =
                std::string(kind->name) + ", kept " + std::to_string(int(kept));
            ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind->original));
            {
                // One model of the disk for the killed run and the next.
                PowerCut cut;
                {
                    FaultPlan kill;
                    kill.FailFrom(bookFlush);
                    EXPECT_NE(Send(*kind), 0u) << where;
                }
                ASSERT_TRUE(testsupport::FileExists(Beside())) << where;
                EXPECT_EQ(Send(*kind), 0u) << where;
                const std::size_t pending = cut.PendingWrites();
                cut.CutKeeping([kept, pending](std::size_t i) {
                    switch (kept) {
                        case Kept::Evens:
                            return i % 2 == 0;
                        case Kept::Odds:
                            return i % 2 == 1;
                        case Kept::AllButLast:
                            return i + 1 < pending;
                        case Kept::FirstHalf:
                            break;
                    }
                    return i < pending / 2;
                });
            }
            // Whatever the cut kept, the next send finds a sound book.
            EXPECT_EQ(Send(*kind), 0u) << where;
            EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared) << where;
            EXPECT_EQ(DatabaseFolder(), std::vector<std::string>{"book.pdb"}) << where;
        }
    }
}

// ---------------------------------------------------------------------------
// Any spelling of the path; names that others can take
// ---------------------------------------------------------------------------

TEST_F(RecoveryTest, AKillUnderOneSpellingIsRecoveredUnderAnother) {
    const Kind kind = PalmDocKind("the keeper wound the clock. ", 6000);
    const Bytes prepared = Prepared(kind);
    // A file of the journal's name beside the book that is not a journal:
    // the journal goes to the user's private folder.
    const std::string notAJournal = "not a journal of ours";
    ASSERT_TRUE(testsupport::WriteWholeFile(Beside(), notAJournal));
    fs::create_directory(send_.DatabaseFolder().Join("sub"));
    const char sep = testsupport::kPathSeparator;
    const std::string folder = send_.DatabaseFolder().Path();
    const std::string spellings[] = {
        folder + sep + "." + sep + "book.pdb",
        folder + sep + "sub" + sep + ".." + sep + "book.pdb",
        folder + sep + sep + "book.pdb",
#ifdef _WIN32
        folder + "/book.pdb",
        send_.DatabaseFolder().Join("BOOK.PDB"),
#endif
    };
    for (const std::string& spelling : spellings) {
        for (int k : SomeStages(WritesAfterTheSeal(TraceOf(kind)))) {
            const std::string where = spelling + ", call " + std::to_string(k);
            Interrupt(kind, k, spelling);
            ASSERT_EQ(PrivateFolder().size(), 2u) << where << ": no journal aside";
            {
                // Another temporary folder, too (and the same user).
                static std::string otherTemp;
                otherTemp = send_.DatabaseFolder().Join("sub") + sep;
                testsupport::CallOverride calls;
                os::Calls().GetTempPath = [](std::uint32_t size, char* buffer) {
                    const std::uint32_t length = std::uint32_t(otherTemp.size());
                    if (buffer == nullptr || length >= size) return length + 1;
                    std::memcpy(buffer, otherTemp.c_str(), otherTemp.size() + 1);
                    return length;
                };
                EXPECT_EQ(Send(kind), 0u) << where;
            }
            EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared) << where;
            EXPECT_EQ(PrivateFolder(), kOnlyTheKey) << where;
            EXPECT_EQ(testsupport::ReadWholeFile(Beside()), notAJournal) << where;
            EXPECT_TRUE(testsupport::ListFolder(send_.TemporaryFolder().Path()).empty()) << where;
        }
    }
#ifndef _WIN32
    // And a relative spelling, from the book's folder.
    const std::string working = fs::current_path().string();
    fs::current_path(folder);
    const int k = WritesAfterTheSeal(TraceOf(kind)).back();
    Interrupt(kind, k, "book.pdb");
    fs::current_path(working);
    EXPECT_EQ(Send(kind), 0u);
    EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared);
    EXPECT_EQ(PrivateFolder(), kOnlyTheKey);
#endif
}

TEST_F(RecoveryTest, APlantedFileOrLinkAtEveryNameASendLooksAtHarmsNothing) {
    const Kind kind = PalmDocKind("the keeper wound the clock. ", 6000);
    const Bytes prepared = Prepared(kind);
    char aside[kPathSize];
    ASSERT_TRUE(JournalPathAside(Database().c_str(), aside));
    char inTemp[kPathSize];
    ASSERT_TRUE(JournalPathInTemp(Database().c_str(), inTemp));
    const std::string names[] = {Beside(), aside, inTemp, Kept(1)};
    const std::string victim = send_.DatabaseFolder().Join("victim.txt");
    const std::string victimBytes = "someone else's file";
    enum class Plant { File, Link, BesideBlockedAndFile };
    for (const std::string& name : names) {
        for (Plant plant : {Plant::File, Plant::Link, Plant::BesideBlockedAndFile}) {
#ifdef _WIN32
            if (plant == Plant::Link) continue;  // links are POSIX's here
#endif
            // The private folder is no shared folder: only its user could
            // take both names there.
            if (plant == Plant::BesideBlockedAndFile && &name == &names[1]) continue;
            const std::string where = name + ", plant " + std::to_string(int(plant));
            ASSERT_TRUE(testsupport::WriteWholeFile(victim, victimBytes));
            ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
            const std::string planted = "planted bytes";
            if (plant == Plant::BesideBlockedAndFile && name != Beside()) {
                ASSERT_TRUE(testsupport::WriteWholeFile(Beside(), planted));
            }
#ifndef _WIN32
            if (plant == Plant::Link) {
                ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0) << where;
            } else
#endif
            {
                ASSERT_TRUE(testsupport::WriteWholeFile(name, planted)) << where;
            }
            // The look of `show` says what the send does: it leaves them
            // alone, as nothing of an interrupted preparation.
            JournalLook looks[kJournalPlaces];
            LookForJournals(Database().c_str(), looks);
            for (const JournalLook& look : looks) {
                EXPECT_FALSE(IsInterruptedPreparation(look.finding)) << where << ", " << look.path;
            }
            for (int send = 0; send < 3; ++send) {
                EXPECT_EQ(Send(kind), 0u) << where << ", send " << send;
                EXPECT_EQ(testsupport::ReadFileBytes(Database()), prepared) << where;
            }
            EXPECT_EQ(testsupport::ReadWholeFile(victim), victimBytes) << where;
            if (plant == Plant::Link) {
                EXPECT_TRUE(fs::is_symlink(name)) << where;
            } else {
                EXPECT_EQ(testsupport::ReadWholeFile(name), planted) << where;
            }
            std::remove(name.c_str());
            std::remove(Beside().c_str());
            EXPECT_EQ(DatabaseFolder(), (std::vector<std::string>{"book.pdb", "victim.txt"}))
                << where;
        }
    }
}

// ---------------------------------------------------------------------------
// The clean-up holds the book until its journal is gone
// ---------------------------------------------------------------------------

TEST_F(RecoveryTest, NoOtherSendCanOpenTheBookBeforeItsJournalIsGone) {
    const Kind palm = PalmDocKind("the keeper wound the clock. ", 6000);
    const Kind titled = TitledKind("Harbour notes", 7, 300);
    for (const Kind* kind : {&palm, &titled}) {
        const std::vector<Call> trace = TraceOf(*kind);
        int deletes = 0;
        for (Call call : trace) deletes += call == Call::DeleteFile ? 1 : 0;
        ASSERT_GT(deletes, 0) << kind->name;
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind->original));
        // A pause just before the journal goes, in which another send tries
        // to open the book as a send does.
        bool held = false;
        bool journalThere = false;
        {
            FaultPlan plan;
            plan.BeforeCallAt(Call::DeleteFile, deletes, [&] {
                journalThere = testsupport::FileExists(Beside());
                const os::FileHandle other = os::DefaultCalls().OpenFile(
                    Database().c_str(), os::kAccessRead | os::kAccessWrite, 0, os::kOpenExisting);
                held = other == os::kInvalidFile;
                if (!held) os::DefaultCalls().CloseFile(other);
            });
            EXPECT_EQ(Send(*kind), 0u) << kind->name;
        }
        EXPECT_TRUE(journalThere) << kind->name << ": the pause was not before the journal went";
        EXPECT_TRUE(held) << kind->name << ": the book was let go before its journal";
        EXPECT_FALSE(testsupport::FileExists(Beside())) << kind->name;
    }
}

TEST_F(RecoveryTest, ALiveSendsJournalIsNoInterruptedPreparation) {
    const Kind kind = TitledKind("Harbour notes", 7, 300);
    Prepared(kind);
    Interrupt(kind, WritesAfterTheSeal(TraceOf(kind)).back());
    // As a preparation running now holds its journal: without sharing.
    const os::FileHandle live = os::DefaultCalls().OpenFile(
        Beside().c_str(), os::kAccessRead | os::kAccessWrite, 0, os::kOpenExisting);
    ASSERT_NE(live, os::kInvalidFile);
    const JournalFinding finding = FindingBeside();
    os::DefaultCalls().CloseFile(live);
    EXPECT_EQ(finding, JournalFinding::InUse);
    EXPECT_FALSE(IsInterruptedPreparation(finding));
    EXPECT_EQ(FindingBeside(), JournalFinding::InBetween);
}

}  // namespace
