// fuzz/PrepareFuzz.cpp -- the whole PrepFileForSendingEx on an arbitrary file.
//
// Input byte 0 is the host's side of the call, the rest is the database file:
//   bit 0     the type forced into bytes 60..63: TEXt (0) or RCH1 (1)
//   bits 1-2  the title: empty, short, 63 characters, 64 with no terminator
//   bit 3     the flag: 0 or 1 (bit 4 turns 1 into 256)
// The file is written to a fresh file in the scratch folder, which is also
// the library's temporary folder. After the call:
//   - a non-zero status leaves the file byte-identical;
//   - no temporary file is left behind;
//   - TEXt, status 0: a second preparation leaves the file byte-identical;
//   - RCH1, status 0: the header and record list are unchanged except where
//     the application-info block lies over them, and a second update with the
//     same title and flag leaves the file byte-identical wherever the block
//     lies clear of the header, the record list and record 0's first 94 bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "pdb/PdbLayout.h"
#include "plugin/Exports.h"

namespace {

constexpr std::size_t kMaxFile = 512 * 1024;
constexpr const char* kFileName = "book.pdb";

constexpr std::uint32_t kRecord0HeadSize = 94;
constexpr std::uint32_t kNoAppInfoBelowOrAt = 32;
constexpr std::uint32_t kAppInfoMaxSize = 110;

SendPrepInfo DescriptorFor(std::uint8_t control) {
    SendPrepInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = kSendPrepInfoSize;
    switch ((control >> 1) & 3) {
        case 0: break;
        case 1: std::strcpy(info.title, "A fuzzed title"); break;
        case 2: std::memset(info.title, 'T', kTitleSize - 1); break;
        case 3: std::memset(info.title, 'L', kTitleSize); break;  // no terminator
    }
    info.flag = (control & 8) ? ((control & 16) ? 256 : 1) : 0;
    return info;
}

std::vector<std::uint8_t> FileFor(std::uint8_t control, const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    // A file too short to carry a type is of no interest: give it one.
    if (file.size() < kPdbHeaderSize) file.resize(kPdbHeaderSize, 0);
    const char* type = (control & 1) ? "RCH1" : "TEXt";
    std::memcpy(file.data() + kPdbTypeOffset, type, 4);
    return file;
}

void CheckNoStrayFiles() {
    FUZZ_CHECK(fuzz::StrayFiles(kFileName).empty(), "a temporary file was left behind");
}

// The range [from, to) of the file that the RCH1 update may write in its
// application-info block, or an empty one.
struct Range {
    std::uint64_t from = 0, to = 0;
    bool Overlaps(std::uint64_t a, std::uint64_t b) const { return from < b && a < to; }
    bool Holds(std::uint64_t i) const { return i >= from && i < to; }
};

Range AppInfoRange(const std::vector<std::uint8_t>& file) {
    Range range;
    const std::uint32_t appInfo = ReadBE32(file.data() + kPdbAppInfoIdOffset);
    if (appInfo <= kNoAppInfoBelowOrAt || appInfo >= file.size()) return range;
    std::uint32_t length = file[appInfo];
    if (appInfo + 1 < file.size()) length |= std::uint32_t(file[appInfo + 1]) << 8;
    length = std::min<std::uint32_t>(length, kAppInfoMaxSize);
    range.from = appInfo;
    range.to = std::min<std::uint64_t>(std::uint64_t(appInfo) + length, file.size());
    return range;
}

void CheckTitledUpdate(const std::string& path, const std::vector<std::uint8_t>& before,
                       const SendPrepInfo& info) {
    const std::vector<std::uint8_t> after = fuzz::ReadWhole(path);
    const std::int32_t count = PdbRecordCount(before.data());
    if (count <= 0) return;
    const std::uint64_t listEnd = kPdbHeaderSize + std::uint64_t(count) * kPdbRecordEntrySize;
    const Range block = AppInfoRange(before);

    // Record 0's title never lands on the header or the record list.
    const std::uint64_t shared = std::min<std::uint64_t>({listEnd, before.size(), after.size()});
    for (std::uint64_t i = 0; i < shared; ++i) {
        if (block.Holds(i)) continue;
        FUZZ_CHECK(before[i] == after[i], "the update changed the header or the record list");
    }

    if (before.size() < listEnd) return;
    const std::uint32_t record0 = ReadBE32(before.data() + kPdbHeaderSize);
    if (block.to > block.from &&
        (block.Overlaps(0, listEnd) || block.Overlaps(record0, std::uint64_t(record0) + kRecord0HeadSize)))
        return;
    const std::uint32_t again = PrepFileForSendingEx(path.c_str(), &info);
    (void)again;
    FUZZ_CHECK(fuzz::ReadWhole(path) == after, "a second update with the same title and flag changed the file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxFile) return 0;
    const std::uint8_t control = data[0];
    const SendPrepInfo info = DescriptorFor(control);
    const std::vector<std::uint8_t> before = FileFor(control, data + 1, size - 1);
    const std::string path = fuzz::ScratchPath(kFileName);
    fuzz::WriteWhole(path, before.data(), before.size());

    const std::uint32_t status = PrepFileForSendingEx(path.c_str(), &info);
    CheckNoStrayFiles();
    if (status != 0) {
        FUZZ_CHECK(fuzz::ReadWhole(path) == before, "a failed preparation changed the file");
        return 0;
    }
    if (control & 1) {
        CheckTitledUpdate(path, before, info);
    } else {
        const std::vector<std::uint8_t> once = fuzz::ReadWhole(path);
        const std::uint32_t again = PrepFileForSendingEx(path.c_str(), &info);
        (void)again;
        FUZZ_CHECK(fuzz::ReadWhole(path) == once, "a second preparation changed a prepared file");
    }
    CheckNoStrayFiles();
    return 0;
}
