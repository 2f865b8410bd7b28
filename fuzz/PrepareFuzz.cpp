// fuzz/PrepareFuzz.cpp -- the whole PrepFileForSendingEx on an arbitrary file.
//
// Input byte 0 is the host's side of the call (type TEXt or RCH1 forced into
// bytes 60..63, title, flag), the rest is the database file; see
// tests/support/HardeningProperties.h. The file is written to a fresh file
// in the scratch folder, which is also the library's temporary folder, and
// the properties checked there are: a failure leaves the file byte-identical,
// no temporary file is left, and a second preparation (or RCH1 update with
// the same title and flag) changes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tests/support/HardeningProperties.h"

namespace {

constexpr std::size_t kMaxFile = 512 * 1024;
constexpr const char* kFileName = "book.pdb";

properties::Files ScratchFiles() {
    properties::Files files;
    files.write = [](const std::string& path, const properties::Bytes& bytes) {
        fuzz::WriteWhole(path, bytes.data(), bytes.size());
    };
    files.read = [](const std::string& path) { return fuzz::ReadWhole(path); };
    files.strays = [] { return fuzz::StrayFiles(kFileName); };
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxFile) return 0;
    static const properties::Files files = ScratchFiles();
    const std::string failure =
        properties::CheckPrepare(files, fuzz::ScratchPath(kFileName), data, size);
    if (!failure.empty()) fuzz::Fail(failure.c_str());
    return 0;
}
