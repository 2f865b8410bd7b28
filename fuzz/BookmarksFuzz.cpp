// fuzz/BookmarksFuzz.cpp -- FindBookmarkMarker and ScanBookmarks on an
// arbitrary text.
//
// Input byte 0 picks the mode (tests/support/HardeningProperties.h): the
// text's own declared marker, or a marker of our choosing so that the scan
// meets many occurrences. The library reads the text through its own
// buffering; it must give exactly what the byte-at-a-time rules give: the
// same marker (or none), the same bookmarks with the same names and
// positions, the same number of yields, the text left at the same position.
#include <cstdint>
#include <string>

#include "file/HFile.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/HardeningProperties.h"

namespace {

constexpr std::size_t kMaxText = 256 * 1024;

HFile* OpenText(const std::uint8_t* text, std::size_t size) {
    const std::string path = fuzz::ScratchPath("text.txt");
    fuzz::WriteWhole(path, text, size);
    HFile* file = new HFile();
    file->SetPath(path.c_str());
    file->Open(kOpenReadWriteExclusive);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUp();
    os::Calls().SyncYieldCycles = properties::CountingYield;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxText) return 0;
    const std::string failure = properties::CheckBookmarks(OpenText, data, size);
    if (!failure.empty()) fuzz::Fail(failure.c_str());
    return 0;
}
