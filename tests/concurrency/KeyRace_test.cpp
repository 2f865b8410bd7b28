// tests/concurrency/KeyRace_test.cpp -- processes making the user's key at
// one moment.
//
// A user's first sends may run at once (two hosts, or pdbprep beside a
// host), each finding no key and making one. Whichever puts its key in
// place first wins; every other takes the winner's, so that all of them
// seal and check journals with one key, and nothing is left beside the
// key. Each round starts its makers, lets them go together, and checks
// that they all answered the one key the folder holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Processes.h"
#include "journal/UserKey.h"
#include "support/TempFolder.h"

namespace {

#if defined(_WIN32)
// Every process under Wine costs a start-up; fewer rounds, same checks.
constexpr int kRounds = 3;
#else
constexpr int kRounds = 20;
#endif
constexpr int kMakers = 6;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(KeyRace, ProcessesMakingTheKeyAtOnceAllTakeTheOneThatWon) {
    const std::string maker =
        concurrency::ProgramFolder() + concurrency::ExecutableName("KeyMaker");
    for (int round = 0; round < kRounds; ++round) {
        testsupport::TempFolder folder;  // a user with no key yet
        const std::string go = folder.Join("go");
        std::vector<concurrency::Started> makers;
        for (int i = 0; i < kMakers; ++i) {
            makers.push_back(
                concurrency::Start(maker, {go}, folder.Join(std::to_string(i)), folder.Path()));
            ASSERT_TRUE(makers.back().ok) << "round " << round;
        }
        ASSERT_TRUE(testsupport::WriteWholeFile(go, "go"));
        std::set<std::string> keys;
        for (int i = 0; i < kMakers; ++i) {
            const int status = concurrency::Wait(makers[std::size_t(i)]);
            const std::string answer =
                Trimmed(testsupport::ReadWholeFile(folder.Join(std::to_string(i))));
            EXPECT_EQ(status, 0) << "round " << round << ", maker " << i << ": " << answer;
            keys.insert(answer);
        }
        EXPECT_EQ(keys.size(), 1u) << "round " << round << ": more than one key was used";
        const std::string state =
            folder.StatePath() + testsupport::kPathSeparator + kUserStateFolderName;
        EXPECT_EQ(testsupport::ListFolder(state), std::vector<std::string>{kUserKeyFileName})
            << "round " << round;
        // The key they answered is the one in the folder.
        const std::string held =
            testsupport::ReadWholeFile(state + testsupport::kPathSeparator + kUserKeyFileName);
        ASSERT_EQ(held.size(), std::size_t(kUserKeyFileSize));
        std::string hex;
        char two[3];
        for (std::size_t i = sizeof kUserKeySignature; i < held.size(); ++i) {
            std::snprintf(two, sizeof two, "%02x", unsigned(std::uint8_t(held[i])));
            hex += two;
        }
        EXPECT_EQ(*keys.begin(), hex) << "round " << round;
    }
}

}  // namespace
