// tests/concurrency/ConcurrentSend_test.cpp -- two `pdbprep send` runs on one
// database, started together, many times over.
//
// Each round writes the original database afresh and starts two pdbprep
// processes on it at once. Whatever the interleaving, each run either
// prepares the file (exit 0) or is refused because the other holds it
// (exit 1, status HERR_FROM_OS(32), the sharing violation), and the file
// ends byte-identical to one preparation of the original: the second of two
// runs that both got in finds the file prepared and changes nothing, and no
// run ever works on a file the other is rewriting. Neither leaves a
// temporary file in the folder it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Processes.h"
#include "support/PalmDocBuilder.h"
#include "support/TempFolder.h"

namespace {

using testsupport::TempFolder;

#if defined(_WIN32)
// Every process under Wine costs a start-up; fewer rounds, same checks.
constexpr int kRounds = 24;
#else
constexpr int kRounds = 100;
#endif

const char* const kSharingViolation = "0x80080020";

// A book big enough that one preparation takes a while: long enough for
// the second process to arrive while the first is still at work, even
// under Wine, where starting a process costs more than a small preparation.
// Stored uncompressed, so that building it stays quick.
constexpr std::size_t kBookBytes = 500000;

std::vector<std::uint8_t> Book() {
    std::string text;
    int chapter = 0;
    static const char* const kWords[] = {"harbour", "clock", "and",     "the", "keeper", "climbed",
                                         "steps",   "every", "morning", "to",  "wind",   "it"};
    for (std::size_t word = 0; text.size() < kBookBytes; ++word) {
        if (text.size() / 20000 >= std::size_t(chapter))
            text += "##Chapter " + std::to_string(++chapter) + "\n";
        text += kWords[word % (sizeof kWords / sizeof kWords[0])];
        text += (word % 13 == 12) ? ".\n" : " ";
    }
    text += "\n<##>\n";
    return palmdoc::Build(palmdoc::BookOf(text, palmdoc::kPlain));
}

std::string Contents(const std::string& path) { return testsupport::ReadWholeFile(path); }

class ConcurrentSend : public ::testing::Test {
protected:
    void SetUp() override {
        pdbprep_ = concurrency::ProgramFolder() + concurrency::ExecutableName("pdbprep");
        ASSERT_TRUE(testsupport::FileExists(pdbprep_)) << pdbprep_;
        tempFolder_ = folder_.Join("tmp");
        MakeFolder(tempFolder_);
    }

    static void MakeFolder(const std::string& path);

    concurrency::Started Send(const std::string& database, const std::string& output) {
        return concurrency::Start(pdbprep_, {"send", database}, output, tempFolder_);
    }

    TempFolder folder_;
    std::string pdbprep_;
    std::string tempFolder_;
};

}  // namespace

#if defined(_WIN32)
#include <direct.h>
void ConcurrentSend::MakeFolder(const std::string& path) { _mkdir(path.c_str()); }
#else
#include <sys/stat.h>
void ConcurrentSend::MakeFolder(const std::string& path) { mkdir(path.c_str(), 0700); }
#endif

namespace {

TEST_F(ConcurrentSend, EachRunPreparesOrIsRefusedAndTheFileEndsPreparedOnce) {
    const std::vector<std::uint8_t> original = Book();
    const std::string database = folder_.Join("book.pdb");

    // One preparation alone: the result every round must end with.
    ASSERT_TRUE(testsupport::WriteWholeFile(database, original));
    const concurrency::Started alone = Send(database, folder_.Join("alone.out"));
    ASSERT_TRUE(alone.ok) << "cannot start " << pdbprep_;
    ASSERT_EQ(0, concurrency::Wait(alone)) << Contents(folder_.Join("alone.out"));
    const std::vector<std::uint8_t> once = testsupport::ReadFileBytes(database);
    ASSERT_NE(original, once) << "the book was not changed by its preparation";

    int refused = 0;
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(testsupport::WriteWholeFile(database, original));
        const std::string outA = folder_.Join("a.out");
        const std::string outB = folder_.Join("b.out");
        const concurrency::Started a = Send(database, outA);
        const concurrency::Started b = Send(database, outB);
        ASSERT_TRUE(a.ok && b.ok) << "cannot start " << pdbprep_;
        const int exitA = concurrency::Wait(a);
        const int exitB = concurrency::Wait(b);

        int prepared = 0;
        for (const auto& [code, output] :
             {std::pair<int, std::string>{exitA, outA}, {exitB, outB}}) {
            const std::string said = Contents(output);
            if (code == 0) {
                ++prepared;
            } else {
                ASSERT_EQ(1, code) << "round " << round << ": " << said;
                ASSERT_NE(std::string::npos, said.find(kSharingViolation))
                    << "round " << round << ": refused for another reason: " << said;
                ++refused;
            }
        }
        EXPECT_GE(prepared, 1) << "round " << round << ": both runs were refused";
        ASSERT_EQ(once, testsupport::ReadFileBytes(database))
            << "round " << round << ": the file is not one preparation of the original";
        const std::vector<std::string> left = testsupport::ListFolder(tempFolder_);
        ASSERT_TRUE(left.empty()) << "round " << round << ": temporary file left: " << left.front();
    }
    std::printf("concurrency: %d rounds of two runs, %d run(s) refused with a sharing violation\n",
                kRounds, refused);
}

}  // namespace
