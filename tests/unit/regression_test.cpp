// tests/unit/regression_test.cpp -- inputs the fuzz targets found, replayed.
//
// Every input the fuzz targets found (a crash, a sanitizer report or a broken
// property) is saved under tests/fixtures/regression/TARGET/ in the form the
// target takes it, and replayed here through the same checks
// (tests/support/HardeningProperties.h), on both builds. The fuzz targets'
// seed corpora (fuzz/corpus/TARGET/) are replayed the same way, so the checks
// also run where no fuzzer does: on win32 under Wine.
//
// What each saved input exercises is told in the README beside the inputs;
// the behaviour it checks is pinned down by the unit tests of its module
// (titled_test: damaged databases refused, a block beyond the reach of
// Seek).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "error/Status.h"
#include "file/HFile.h"
#include "pdb/PdbLayout.h"
#include "plugin/Exports.h"
#include "support/RchBuilder.h"
#include "support/TempFolder.h"
#include "tests/support/HardeningProperties.h"

namespace {

using properties::Bytes;
using testsupport::TempFolder;

const std::string kFixtures = MORVATCH_TEST_FIXTURES;
const std::string kRegression = kFixtures + "/regression/";
const std::string kSeeds = kFixtures + "/../../fuzz/corpus/";

struct Input {
    std::string name;
    Bytes bytes;
};

std::vector<Input> InputsIn(const std::string& folder) {
    std::vector<Input> inputs;
    for (const std::string& name : testsupport::ListFolder(folder)) {
        if (name == "README.md") continue;
        inputs.push_back({name, testsupport::ReadFileBytes(folder + "/" + name)});
    }
    return inputs;
}

std::vector<Input> InputsOf(const std::string& target) {
    std::vector<Input> inputs = InputsIn(kRegression + target);
    for (Input& seed : InputsIn(kSeeds + target)) {
        seed.name = "seed " + seed.name;
        inputs.push_back(seed);
    }
    return inputs;
}

class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        savedYield_ = os::Calls().SyncYieldCycles;
        os::Calls().SyncYieldCycles = properties::CountingYield;
    }
    void TearDown() override { os::Calls().SyncYieldCycles = savedYield_; }

    TempFolder folder_;

private:
    std::uint32_t (*savedYield_)(std::uint32_t) = nullptr;
};

TEST_F(Replay, DecompressionInputs) {
    const std::vector<Input> inputs = InputsOf("fuzz_decompress");
    ASSERT_FALSE(inputs.empty());
    HFile target;
    ASSERT_EQ(0u, target.SetPath(folder_.Join("target.bin").c_str()));
    try {
        target.Create(kFileTypeBINA, kCreatorAnon);
        target.Open(kOpenReadWriteExclusive);
    } catch (HException*) {
        FAIL() << "cannot make the target file";
    }
    for (const Input& input : inputs) {
        EXPECT_EQ("", properties::CheckDecompress(&target, input.bytes.data(), input.bytes.size()))
            << input.name;
    }
    target.Close();
}

TEST_F(Replay, BookmarkInputs) {
    const std::vector<Input> inputs = InputsOf("fuzz_bookmarks");
    ASSERT_FALSE(inputs.empty());
    const std::string path = folder_.Join("text.txt");
    auto openText = [&](const std::uint8_t* text, std::size_t size) {
        testsupport::WriteWholeFile(path, Bytes(text, text + size));
        HFile* file = new HFile();
        file->SetPath(path.c_str());
        file->Open(kOpenReadWriteExclusive);
        return file;
    };
    for (const Input& input : inputs) {
        EXPECT_EQ("", properties::CheckBookmarks(openText, input.bytes.data(), input.bytes.size()))
            << input.name;
    }
}

TEST_F(Replay, PreparationInputs) {
    const std::vector<Input> inputs = InputsOf("fuzz_prepare");
    ASSERT_FALSE(inputs.empty());
    // The seeds alone would pass the check above: the saved inputs must be
    // found too.
    ASSERT_FALSE(InputsIn(kRegression + "fuzz_prepare").empty());
    const std::string name = "book.pdb";
    properties::Files files;
    files.write = [](const std::string& p, const Bytes& b) {
        ASSERT_TRUE(testsupport::WriteWholeFile(p, b));
    };
    files.read = [](const std::string& p) { return testsupport::ReadFileBytes(p); };
    files.strays = [&] {
        std::vector<std::string> stray;
        for (const std::string& entry : testsupport::ListFolder(folder_.Path()))
            if (entry != name) stray.push_back(entry);
        return stray;
    };
    for (const Input& input : inputs) {
        EXPECT_EQ("", properties::CheckPrepare(files, folder_.Join(name), input.bytes.data(),
                                               input.bytes.size()))
            << input.name;
    }
}

}  // namespace
