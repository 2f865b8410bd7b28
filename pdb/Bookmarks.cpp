// pdb/Bookmarks.cpp -- the bookmark marker and the bookmark scan.
//
// A PalmDOC text asks for bookmarks by declaring, at its very end, a marker
// between '<' and '>'. Every occurrence of that marker followed by a name
// becomes a bookmark pointing at the name's first byte -- every one but the
// declaration, which matches like any other and would otherwise name a
// bookmark ">" whenever more than a few line ends follow it. A name cut to
// its 15 bytes never ends in the first half of a double-byte character of
// the system's code page: a device would show that lone byte as a broken
// character.
//
// Divisions:
//   1. FindBookmarkMarker: the backward look at the last 1024 bytes
//   2. TextReader: the scan's read-ahead over the text file
//   3. ScanBookmarks: the walk over the whole text
//
// The scan's rules are written in terms of reading one byte at a time and
// seeking back after a failed comparison. TextReader keeps exactly that
// model -- a logical file position that reads advance and seeks set -- but
// serves the bytes from a buffer, so the scan costs one Read per
// kScanReadAheadSize bytes rather than one per byte. When the scan ends, the
// file is left at the logical position, as the byte-at-a-time walk would
// leave it.
#include "pdb/Bookmarks.h"

#include <cstring>

#include "file/CodePage.h"
#include "file/HFile.h"
#include "sync/HostYield.h"

namespace {

constexpr std::uint32_t kTailWindowSize = 1024;
constexpr std::uint32_t kComparisonWindowSize = 64;
constexpr std::uint32_t kMinMarkerLength = 2;
// A declaration's '>' counts itself; fewer than this many printable bytes,
// it included, may stand between it and the end of the text.
constexpr std::uint32_t kDeclarationReach = 16;
constexpr std::uint32_t kMaxNameLength = kBookmarkNameSize - 1;
// An occurrence makes a bookmark only when more than this many bytes of
// text follow its name.
constexpr std::uint32_t kNameTrailer = 3;
constexpr std::uint32_t kYieldInterval = 512;

constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kLastCounted = 0x7F;

static_assert(kMaxMarkerLength < kComparisonWindowSize, "a marker fits the comparison window");
static_assert(kMaxMarkerLength < kMarkerBufferSize, "a marker fits the caller's buffer");

// ---------------------------------------------------------------------------
// 1. FindBookmarkMarker
// ---------------------------------------------------------------------------

// Where the declaration's '<' stands in the tail window, or -1 for none.
std::int32_t FindDeclarationStart(const std::uint8_t* tail, std::uint32_t length) {
    std::uint32_t count = 0;
    bool inside = false;
    for (std::uint32_t i = length; i-- > 0;) {
        const std::uint8_t b = tail[i];
        if (!inside && b >= kFirstPrintable && b <= kLastCounted) {
            ++count;
        }
        if (b == '>' && count < kDeclarationReach) {
            inside = true;
        } else if (inside && b == kCr) {
            inside = false;  // a line end between the brackets: not this pair
        }
        if (b == '<' && inside) {
            return std::int32_t(i);
        }
    }
    return -1;
}

// Copies the marker that follows the '<' at `start`, or says why the
// declaration there is refused: a line end before the '>', or a marker that
// would not fit.
MarkerDeclaration CopyDeclaredMarker(const std::uint8_t* tail, std::uint32_t length,
                                     std::uint32_t start, char* marker) {
    std::uint32_t used = 0;
    for (std::uint32_t i = start + 1; i < length; ++i) {
        const std::uint8_t b = tail[i];
        if (b == '>') {
            marker[used] = 0;
            return std::strlen(marker) < kMinMarkerLength ? MarkerDeclaration::TooShort
                                                          : MarkerDeclaration::Declared;
        }
        if (b == kCr || b == kLf) {
            return MarkerDeclaration::CutByLineEnd;
        }
        if (used == kMaxMarkerLength) {
            return MarkerDeclaration::TooLong;
        }
        marker[used++] = char(b);
    }
    return MarkerDeclaration::None;  // no '>' in the window: cannot happen once a start was found
}

}  // namespace

MarkerDeclaration FindMarkerDeclaration(char* marker, HFile* text, std::uint32_t* declaredAt) {
    marker[0] = 0;
    if (declaredAt != nullptr) {
        *declaredAt = kNoDeclaration;
    }
    std::uint8_t tail[kTailWindowSize];
    const std::uint32_t size = text->GetSize();
    std::uint32_t length = size < kTailWindowSize ? size : kTailWindowSize;
    text->Seek(std::int32_t(size - length), kSeekFromStart);
    // A failed read would look like a text without a declaration.
    text->ReadExactly(tail, length);

    const std::int32_t start = FindDeclarationStart(tail, length);
    if (start < 0) {
        return MarkerDeclaration::None;
    }
    const MarkerDeclaration verdict =
        CopyDeclaredMarker(tail, length, std::uint32_t(start), marker);
    if (verdict != MarkerDeclaration::Declared) {
        marker[0] = 0;
        return verdict;
    }
    if (declaredAt != nullptr) {
        *declaredAt = size - length + std::uint32_t(start) + 1;
    }
    return MarkerDeclaration::Declared;
}

std::uint32_t FindBookmarkMarker(char* marker, HFile* text, std::uint32_t* declaredAt) {
    return FindMarkerDeclaration(marker, text, declaredAt) == MarkerDeclaration::Declared ? 1 : 0;
}

// ---------------------------------------------------------------------------
// 2. TextReader
// ---------------------------------------------------------------------------

namespace {

// Reads of an HFile with the meaning of single Reads and Seeks, served from a
// buffer. `logical` is where the file would stand had every read and seek
// gone to it; the buffer holds the bytes from `bufferStart` on. The text's
// size is known, so a read that brings fewer of its bytes than are there is
// a failed read, raised rather than taken for the end of the text.
class TextReader {
public:
    TextReader(HFile* file, std::uint32_t size) : file(file), size(size) {}

    // Like Seek(position, 0): only the logical position moves.
    void SeekTo(std::uint32_t position) { logical = position; }

    // Like Read with a count: up to `count` bytes at the logical position;
    // answers how many there were.
    std::uint32_t Read(std::uint8_t* out, std::uint32_t count) {
        std::uint32_t got = 0;
        while (got < count) {
            if (!HasBuffered() && !Refill()) {
                break;
            }
            const std::uint32_t at = logical - bufferStart;
            std::uint32_t take = bufferLength - at;
            if (take > count - got) {
                take = count - got;
            }
            std::memcpy(out + got, buffer + at, take);
            got += take;
            logical += take;
        }
        return got;
    }

    // Moves the logical position over the buffered bytes that are neither
    // `a` nor `b`, at most `limit` of them; answers how many it passed. Only
    // bytes already in the buffer are looked at, so it may pass none even
    // where the text goes on: the caller then takes one byte with Read.
    std::uint32_t SkipOthers(std::uint8_t a, std::uint8_t b, std::uint32_t limit) {
        if (!HasBuffered()) {
            return 0;
        }
        const std::uint32_t index = logical - bufferStart;
        const std::uint32_t nextA = NextIndexOf(nextOfA, a, index);
        const std::uint32_t nextB = NextIndexOf(nextOfB, b, index);
        std::uint32_t n = (nextA < nextB ? nextA : nextB) - index;
        if (n > limit) {
            n = limit;
        }
        logical += n;
        return n;
    }

    // Leaves the file itself where the logical position is.
    void Settle() {
        if (filePosition != logical) {
            file->Seek(std::int32_t(logical), kSeekFromStart);
            filePosition = logical;
        }
    }

private:
    bool HasBuffered() const {
        return logical >= bufferStart && logical - bufferStart < bufferLength;
    }

    // What a search of the buffer for one byte value found: the buffer holds
    // no `value` from index `from` up to `at`, and `at` is either that value
    // or the buffer's end. Asking again from anywhere in between is free, so
    // the scan looks at every buffered byte once per value, not once per ask.
    struct Found {
        std::uint8_t value = 0;
        std::uint32_t from = 1;  // from > at: nothing known
        std::uint32_t at = 0;
    };

    std::uint32_t NextIndexOf(Found& found, std::uint8_t value, std::uint32_t index) const {
        if (found.value != value || index < found.from || index > found.at) {
            const void* hit = std::memchr(buffer + index, value, bufferLength - index);
            found.value = value;
            found.from = index;
            found.at = hit != nullptr
                           ? std::uint32_t(static_cast<const std::uint8_t*>(hit) - buffer)
                           : bufferLength;
        }
        return found.at;
    }

    bool Refill() {
        nextOfA = Found();
        nextOfB = Found();
        Settle();
        const std::uint32_t expected =
            logical >= size
                ? 0
                : (size - logical < kScanReadAheadSize ? size - logical : kScanReadAheadSize);
        const std::uint32_t count = file->ReadAtLeast(buffer, kScanReadAheadSize, expected);
        bufferStart = logical;
        bufferLength = count;
        filePosition = logical + count;
        return count > 0;
    }

    HFile* file;
    std::uint32_t size;
    std::uint32_t logical = 0;
    std::uint32_t filePosition = 0;
    std::uint32_t bufferStart = 0;
    std::uint32_t bufferLength = 0;
    Found nextOfA;
    Found nextOfB;
    std::uint8_t buffer[kScanReadAheadSize];
};

// ---------------------------------------------------------------------------
// 3. ScanBookmarks
// ---------------------------------------------------------------------------

bool IsNameEnd(std::uint8_t b) { return b == kTab || b == kLf || b == kCr; }

// One yield for every multiple of kYieldInterval that `consumed` passes on
// its way from `from` to `to`, as a byte-by-byte walk would yield.
void YieldForBytes(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t k = to / kYieldInterval - from / kYieldInterval; k > 0; --k) {
        YieldToHost();
    }
}

// How many of the `length` bytes of `name` hold whole characters of the
// system's code page. Only a walk from the first byte tells a lead byte from
// the second byte of a character, which may have the same value.
std::uint32_t WholeCharacterLength(const char* name, std::uint32_t length) {
    std::uint32_t whole = 0;
    while (whole < length) {
        const std::uint32_t width = IsDoubleByteLead(std::uint8_t(name[whole])) ? 2 : 1;
        if (whole + width > length) {
            break;
        }
        whole += width;
    }
    return whole;
}

// Reads the name that follows a matched marker into `entry`, one byte at a
// time; `consumed` grows by every byte read, the ending one included. A name
// cut at kMaxNameLength bytes gives up a lead byte left without its partner;
// the scan still goes on after the last byte read, as for any cut name.
void ReadName(TextReader& reader, BookmarkEntry& entry, std::uint32_t& consumed) {
    std::uint32_t stored = 0;
    while (stored < kMaxNameLength) {
        std::uint8_t b = 0;
        if (reader.Read(&b, 1) == 0) {
            return;  // the text ends inside the name
        }
        ++consumed;
        if (IsNameEnd(b)) {
            return;
        }
        entry.name[stored++] = char(b);
    }
    for (std::uint32_t i = WholeCharacterLength(entry.name, stored); i < stored; ++i) {
        entry.name[i] = 0;
    }
}

}  // namespace

HStatus ScanBookmarks(HFile* text, const char* marker, BlockHandle list, std::uint32_t declaredAt) {
    const std::uint32_t markerLength = std::uint32_t(std::strlen(marker));
    const std::uint32_t size = text->GetSize();
    text->Seek(0, kSeekFromStart);
    // A marker that FindBookmarkMarker could not have declared has nothing
    // to match: it would not fit the comparison window.
    if (size == 0 || markerLength == 0 || markerLength > kMaxMarkerLength) {
        return 0;
    }

    TextReader reader(text, size);
    HStatus status = 0;
    BookmarkEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::uint32_t consumed = 0;
    const std::uint8_t first = std::uint8_t(marker[0]);
    while (consumed < size) {
        // Bytes that are neither the marker's first nor a '>' do nothing but
        // count (and yield): pass them in one go.
        const std::uint32_t passed = reader.SkipOthers(first, '>', size - consumed);
        if (passed > 0) {
            YieldForBytes(consumed, consumed + passed);
            consumed += passed;
            continue;
        }
        // The reader's position is `consumed`, short of the known size: the
        // byte comes, or the failed read is raised.
        std::uint8_t c = 0;
        reader.Read(&c, 1);
        ++consumed;
        if (c == '>' && markerLength + 1 >= size - consumed) {
            break;  // consumed + M + 1 >= size: only the declaration can follow
        }
        if (c == first) {
            char window[kComparisonWindowSize];
            std::memset(window, 0, sizeof window);
            window[0] = char(c);
            const std::uint32_t got =
                reader.Read(reinterpret_cast<std::uint8_t*>(window + 1), markerLength - 1);
            if (std::strcmp(window, marker) != 0) {
                reader.SeekTo(consumed);  // go on at the byte after c
            } else {
                const bool isDeclaration = consumed - 1 == declaredAt;
                consumed += got;
                entry.position = consumed;
                ReadName(reader, entry, consumed);
                if (!isDeclaration && consumed < size && size - consumed > kNameTrailer) {
                    if (BlockAppend(&entry, list, std::int32_t(kBookmarkEntrySize)) == nullptr) {
                        status = HERR_NO_MEMORY;  // this one is lost; the others still count
                    }
                }
                std::memset(&entry, 0, sizeof entry);
                reader.SeekTo(consumed);
            }
        }
        if (consumed % kYieldInterval == 0) {
            YieldToHost();
        }
    }
    reader.Settle();
    return status;
}
