// fuzz/BookmarksFuzz.cpp -- FindBookmarkMarker and ScanBookmarks on an
// arbitrary text.
//
// Input byte 0 picks the mode:
//   even  the rest is the text; the marker is whatever it declares
//   odd   bytes 1..k (k = 2 + byte0 / 2 % 8) are a marker of our choosing and
//         the rest is the text, so that the scan meets many occurrences
// The library reads the text through its own buffering; it must give exactly
// what the byte-at-a-time rules of tests/support give: the same marker (or
// none), the same bookmarks with the same names and positions, the same
// number of yields, and the text file left at the same position.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "fuzz/FuzzSupport.h"
#include "memory/Block.h"
#include "pdb/Bookmarks.h"
#include "tests/support/HardeningReference.h"

namespace {

constexpr std::size_t kMaxText = 256 * 1024;

bool UsableMarker(const std::string& marker) {
    if (marker.size() < 2 || marker.size() > kMaxMarkerLength) return false;
    for (char c : marker)
        if (c == 0 || c == '<' || c == '>' || c == '\r' || c == '\n') return false;
    return true;
}

// Writes the text to a fresh file in the scratch folder, opened for the
// library; the caller deletes the object.
HFile* TextFile(const std::uint8_t* text, std::size_t size) {
    const std::string path = fuzz::ScratchPath("text.txt");
    fuzz::WriteWhole(path, text, size);
    HFile* file = new HFile();
    file->SetPath(path.c_str());
    file->Open(kOpenReadWriteExclusive);
    return file;
}

void CheckScan(HFile* file, const std::uint8_t* text, std::size_t size, const std::string& marker) {
    const reference::ScanResult expected = reference::Scan(text, std::uint32_t(size), marker);
    BlockHandle list = BlockNew(0);
    FUZZ_CHECK(list != nullptr, "no memory for the bookmark list");
    fuzz::YieldCount() = 0;
    const HStatus status = ScanBookmarks(file, marker.c_str(), list);
    FUZZ_CHECK(status == 0, "the scan returned a non-zero status");
    FUZZ_CHECK(fuzz::YieldCount() == expected.yields, "the scan yielded a different number of times");
    FUZZ_CHECK(file->Tell() == expected.finalPosition, "the scan left the text at another position");

    const std::uint32_t bytes = BlockSize(list);
    FUZZ_CHECK(bytes % kBookmarkEntrySize == 0, "the bookmark list holds a partial entry");
    FUZZ_CHECK(bytes / kBookmarkEntrySize == expected.bookmarks.size(), "a different number of bookmarks");
    const std::uint8_t* entries = BlockLock(list);
    for (std::size_t i = 0; i < expected.bookmarks.size(); ++i) {
        BookmarkEntry entry;
        std::memcpy(&entry, entries + i * kBookmarkEntrySize, sizeof entry);
        const reference::Bookmark& want = expected.bookmarks[i];
        char name[kBookmarkNameSize] = {};
        std::memcpy(name, want.name.data(), want.name.size());
        FUZZ_CHECK(std::memcmp(entry.name, name, kBookmarkNameSize) == 0, "a bookmark's name differs");
        FUZZ_CHECK(entry.position == want.position, "a bookmark's position differs");
    }
    BlockUnlock(list);
    BlockFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxText) return 0;
    const std::uint8_t mode = data[0];
    std::string chosen;
    std::size_t skip = 1;
    if (mode & 1) {
        const std::size_t length = 2 + (mode / 2) % 8;
        if (size < 1 + length) return 0;
        chosen.assign(reinterpret_cast<const char*>(data + 1), length);
        if (!UsableMarker(chosen)) return 0;
        skip += length;
    }
    const std::uint8_t* text = data + skip;
    const std::size_t textSize = size - skip;

    HFile* file = nullptr;
    try {
        file = TextFile(text, textSize);
        char marker[kMarkerBufferSize];
        std::memset(marker, 0x5A, sizeof marker);
        const std::uint32_t found = FindBookmarkMarker(marker, file);
        const reference::MarkerResult expected = reference::FindMarker(text, textSize);
        FUZZ_CHECK(found == 0 || found == 1, "the marker search answered neither 0 nor 1");
        if (found) {
            FUZZ_CHECK(std::memchr(marker, 0, kMaxMarkerLength + 1) != nullptr, "the marker is not terminated");
            FUZZ_CHECK(UsableMarker(marker), "the marker found breaks the marker rules");
        } else {
            FUZZ_CHECK(marker[0] == 0, "no marker, but the buffer was not cleared");
        }
        // A declaration holding a zero byte reads as a shorter text; how
        // much of it counts is not pinned down, so only the rules above hold.
        if (!expected.declaredWithNul) {
            FUZZ_CHECK(bool(found) == expected.found, "the marker search disagrees on whether there is a marker");
            if (found) FUZZ_CHECK(expected.marker == marker, "a different marker was found");
        }
        if (mode & 1) {
            CheckScan(file, text, textSize, chosen);
        } else if (found) {
            CheckScan(file, text, textSize, marker);
        }
    } catch (HException*) {
        fuzz::Fail("a file operation on the text failed");
    }
    delete file;
    return 0;
}
