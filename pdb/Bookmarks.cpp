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
//   2. TextReader: the scan's view of a text that comes in pieces
//   3. ScanBookmarks: the walk over the whole text
//
// The scan's rules are written in terms of reading one byte at a time,
// seeking back after a failed comparison, and the text's size. TextReader
// keeps exactly that model -- a logical position that reads advance and
// seeks set -- but serves the bytes from a window over the pieces the text
// comes in (a file read kScanReadAheadSize bytes at a time, or a book's
// records as they are expanded), so the scan costs one Read per piece
// rather than one per byte. The text's size is never needed up front: each
// rule that depends on it asks whether the text holds a byte at some
// offset, which the window answers by taking in more pieces, and the rules
// look at most kDeclarationReachSize bytes ahead. A file scanned is left at
// the logical position, as the byte-at-a-time walk would leave it.
#include "pdb/Bookmarks.h"

#include <cstring>
#include <memory>
#include <new>

#include "file/CodePage.h"
#include "file/HFile.h"
#include "sync/HostYield.h"

namespace {

constexpr std::uint32_t kTailWindowSize = kDeclarationReachSize;
constexpr std::uint32_t kComparisonWindowSize = 64;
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

MarkerDeclaration FindDeclarationInTail(const std::uint8_t* tail, std::uint32_t length,
                                        char* marker, std::uint32_t* fromEnd,
                                        std::int32_t* startAt) {
    marker[0] = 0;
    *fromEnd = kNoDeclaration;
    const std::int32_t start = FindDeclarationStart(tail, length);
    if (startAt != nullptr) {
        *startAt = start;
    }
    if (start < 0) {
        return MarkerDeclaration::None;
    }
    const MarkerDeclaration verdict =
        CopyDeclaredMarker(tail, length, std::uint32_t(start), marker);
    if (verdict != MarkerDeclaration::Declared) {
        marker[0] = 0;
        return verdict;
    }
    *fromEnd = length - std::uint32_t(start) - 1;
    return MarkerDeclaration::Declared;
}

bool IsDeclarableMarker(const char* marker, std::uint32_t length) {
    if (length < kMinMarkerLength || length > kMaxMarkerLength) return false;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t b = std::uint8_t(marker[i]);
        if (b == '<' || b == '>' || b == kCr || b == kLf || b == 0) return false;
    }
    return true;
}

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

    std::uint32_t fromEnd = kNoDeclaration;
    const MarkerDeclaration verdict = FindDeclarationInTail(tail, length, marker, &fromEnd);
    if (verdict == MarkerDeclaration::Declared && declaredAt != nullptr) {
        *declaredAt = size - fromEnd;
    }
    return verdict;
}

std::uint32_t FindBookmarkMarker(char* marker, HFile* text, std::uint32_t* declaredAt) {
    return FindMarkerDeclaration(marker, text, declaredAt) == MarkerDeclaration::Declared ? 1 : 0;
}

// ---------------------------------------------------------------------------
// 2. TextReader
// ---------------------------------------------------------------------------

namespace {

// How far behind its logical position the reader keeps bytes: a failed
// comparison seeks back over at most a marker's length.
constexpr std::uint32_t kKeptBehind = kComparisonWindowSize;
// How far ahead of its logical position a rule may ask about: the
// declaration's place, counted from the end, reaches furthest.
constexpr std::uint32_t kFurthestAhead = kTailWindowSize;
// The window: what is kept behind and ahead, and a whole piece behind that.
constexpr std::uint32_t kWindowSize = kKeptBehind + kFurthestAhead + kMaxTextPiece;

// Reads of a text with the meaning of single Reads and Seeks, served from a
// window over its pieces. `logical` is where a file of the text would stand
// had every read and seek gone to it; the window holds the text's bytes
// from `windowStart` on. A piece is taken in only when a read or a question
// reaches past the window, and the window then lets go of what lies more
// than kKeptBehind bytes behind the logical position.
class TextReader {
public:
    explicit TextReader(TextPieces& pieces) : pieces(pieces) {}

    std::uint32_t Logical() const { return logical; }

    // Like Seek(position, 0): only the logical position moves. The scan
    // never seeks further back than kKeptBehind bytes.
    void SeekTo(std::uint32_t position) { logical = position; }

    // Whether the text goes on at least to `offset`, which lies at most
    // kFurthestAhead bytes past the logical position.
    bool HasByteAt(std::uint32_t offset) {
        if (offset < windowStart) {
            return true;  // behind the window: bytes the text had
        }
        while (offset - windowStart >= windowLength && !ended) {
            TakeNextPiece();
        }
        return offset - windowStart < windowLength;
    }

    // Like Read with a count: up to `count` bytes at the logical position;
    // answers how many there were.
    std::uint32_t Read(std::uint8_t* out, std::uint32_t count) {
        std::uint32_t got = 0;
        // The window keeps every byte a seek can go back to; the first test
        // only guards the copy below.
        while (got < count && logical >= windowStart && HasByteAt(logical)) {
            const std::uint32_t at = logical - windowStart;
            std::uint32_t take = windowLength - at;
            if (take > count - got) {
                take = count - got;
            }
            std::memcpy(out + got, window + at, take);
            got += take;
            logical += take;
        }
        return got;
    }

    // Moves the logical position over the bytes in the window that are
    // neither `a` nor `b`; answers how many it passed. Only bytes already in
    // the window are looked at, so it may pass none even where the text goes
    // on: the caller then takes one byte with Read.
    std::uint32_t SkipOthers(std::uint8_t a, std::uint8_t b) {
        if (logical - windowStart >= windowLength) {
            return 0;
        }
        const std::uint32_t index = logical - windowStart;
        const std::uint32_t nextA = NextIndexOf(nextOfA, a, index);
        const std::uint32_t nextB = NextIndexOf(nextOfB, b, index);
        const std::uint32_t n = (nextA < nextB ? nextA : nextB) - index;
        logical += n;
        return n;
    }

private:
    // What a search of the window for one byte value found: the window holds
    // no `value` from index `from` up to `at`, and `at` is either that value
    // or the window's end. Asking again from anywhere in between is free, so
    // the scan looks at every byte once per value, not once per ask.
    struct Found {
        std::uint8_t value = 0;
        std::uint32_t from = 1;  // from > at: nothing known
        std::uint32_t at = 0;
    };

    std::uint32_t NextIndexOf(Found& found, std::uint8_t value, std::uint32_t index) const {
        if (found.value != value || index < found.from || index > found.at) {
            const void* hit = std::memchr(window + index, value, windowLength - index);
            found.value = value;
            found.from = index;
            found.at = hit != nullptr
                           ? std::uint32_t(static_cast<const std::uint8_t*>(hit) - window)
                           : windowLength;
        }
        return found.at;
    }

    // Lets go of the bytes more than kKeptBehind behind the logical
    // position, then appends the next piece behind what is kept. What is
    // kept ahead is less than kFurthestAhead bytes (a piece is only taken
    // for an offset past the window), so a whole piece always fits.
    void TakeNextPiece() {
        const std::uint32_t keepFrom = logical > kKeptBehind ? logical - kKeptBehind : 0;
        if (keepFrom > windowStart) {
            const std::uint32_t drop =
                keepFrom - windowStart < windowLength ? keepFrom - windowStart : windowLength;
            std::memmove(window, window + drop, windowLength - drop);
            windowStart += drop;
            windowLength -= drop;
            nextOfA = Found();
            nextOfB = Found();
        }
        // Cannot fail by the reasoning above; the window is never written
        // past even so.
        std::uint32_t length = 0;
        if (windowLength > kWindowSize - kMaxTextPiece ||
            !pieces.NextPiece(window + windowLength, &length) || length > kMaxTextPiece) {
            ended = true;
            return;
        }
        windowLength += length;
    }

    TextPieces& pieces;
    bool ended = false;
    std::uint32_t logical = 0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowLength = 0;
    Found nextOfA;
    Found nextOfB;
    std::uint8_t window[kWindowSize];
};

// The pieces of a text file: kScanReadAheadSize bytes at a time from its
// start up to the size it had when the scan began. A read that brings fewer
// of its bytes than are there is a failed read, raised rather than taken for
// the end of the text.
class FilePieces : public TextPieces {
public:
    FilePieces(HFile* file, std::uint32_t size) : file(file), size(size) {}

    bool NextPiece(std::uint8_t* into, std::uint32_t* length) override {
        if (delivered == size) {
            return false;
        }
        const std::uint32_t count =
            size - delivered < kScanReadAheadSize ? size - delivered : kScanReadAheadSize;
        file->ReadExactly(into, count);
        delivered += count;
        *length = count;
        return true;
    }

private:
    HFile* file;
    std::uint32_t size;
    std::uint32_t delivered = 0;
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

// Whether the text ends exactly at `offset`.
bool EndsAt(TextReader& reader, std::uint32_t offset) {
    return offset > 0 && reader.HasByteAt(offset - 1) && !reader.HasByteAt(offset);
}

// The walk itself, over whatever the reader's pieces come from; `fromEnd`
// as FindDeclarationInTail gives it.
HStatus ScanText(TextReader& reader, const char* marker, BlockHandle list, std::uint32_t fromEnd) {
    const std::uint32_t markerLength = std::uint32_t(std::strlen(marker));
    HStatus status = 0;
    BookmarkEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::uint32_t consumed = 0;
    const std::uint8_t first = std::uint8_t(marker[0]);
    while (reader.HasByteAt(consumed)) {
        // Bytes that are neither the marker's first nor a '>' do nothing but
        // count (and yield): pass them in one go.
        const std::uint32_t passed = reader.SkipOthers(first, '>');
        if (passed > 0) {
            YieldForBytes(consumed, consumed + passed);
            consumed += passed;
            continue;
        }
        // The reader's position is `consumed`, where the text has a byte.
        std::uint8_t c = 0;
        reader.Read(&c, 1);
        ++consumed;
        if (c == '>' && !reader.HasByteAt(consumed + markerLength + 1)) {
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
                // The declaration's marker starts `fromEnd` bytes before
                // the end.
                const bool isDeclaration =
                    fromEnd != kNoDeclaration && EndsAt(reader, consumed - 1 + fromEnd);
                consumed += got;
                entry.position = consumed;
                ReadName(reader, entry, consumed);
                // More than kNameTrailer bytes of text follow the name.
                if (!isDeclaration && reader.HasByteAt(consumed + kNameTrailer)) {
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
    return status;
}

// A marker that FindBookmarkMarker could not have declared has nothing to
// match: it would not fit the comparison window.
bool CanBeDeclared(const char* marker) {
    const std::size_t length = std::strlen(marker);
    return length > 0 && length <= kMaxMarkerLength;
}

}  // namespace

HStatus ScanBookmarkPieces(TextPieces& text, const char* marker, BlockHandle list,
                           std::uint32_t fromEnd, std::uint32_t* consumed) {
    *consumed = 0;
    if (!CanBeDeclared(marker)) {
        return 0;
    }
    // The window is too large for a host thread's stack.
    std::unique_ptr<TextReader> reader(new (std::nothrow) TextReader(text));
    if (reader == nullptr) {
        return HERR_NO_MEMORY;
    }
    const HStatus status = ScanText(*reader, marker, list, fromEnd);
    *consumed = reader->Logical();
    return status;
}

HStatus ScanBookmarks(HFile* text, const char* marker, BlockHandle list, std::uint32_t declaredAt) {
    const std::uint32_t size = text->GetSize();
    text->Seek(0, kSeekFromStart);
    if (size == 0 || !CanBeDeclared(marker)) {
        return 0;
    }
    FilePieces pieces(text, size);
    std::uint32_t consumed = 0;
    const std::uint32_t fromEnd = declaredAt < size ? size - declaredAt : kNoDeclaration;
    const HStatus status = ScanBookmarkPieces(pieces, marker, list, fromEnd, &consumed);
    // The file stands where a byte-at-a-time walk would have left it.
    text->Seek(std::int32_t(consumed), kSeekFromStart);
    return status;
}
