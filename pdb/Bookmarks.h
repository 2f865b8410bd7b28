// pdb/Bookmarks.h -- the bookmark marker and the bookmark scan.
//
// BookmarkEntry, 20 bytes in memory:
//    0  char[16] name      up to 15 bytes, the rest zero
//   16  u32      position  host order: offset in the text of the name's first byte
#ifndef MORVATCH_PDB_BOOKMARKS_H
#define MORVATCH_PDB_BOOKMARKS_H

#include <cstdint>

#include "error/Status.h"
#include "memory/Block.h"

class HFile;

constexpr std::uint32_t kMarkerBufferSize = 128;
// A declared marker holds 2 to 63 bytes.
constexpr std::uint32_t kMinMarkerLength = 2;
constexpr std::uint32_t kMaxMarkerLength = 63;
constexpr std::uint32_t kBookmarkNameSize = 16;
constexpr std::uint32_t kBookmarkEntrySize = 20;

// The scan reads a text file in pieces of this many bytes instead of one
// Read per byte; what it finds is the same either way.
constexpr std::uint32_t kScanReadAheadSize = 4096;

#pragma pack(push, 1)
struct BookmarkEntry {
    char name[kBookmarkNameSize];
    std::uint32_t position;
};
#pragma pack(pop)
static_assert(sizeof(BookmarkEntry) == kBookmarkEntrySize, "bookmark entry is 20 bytes");

// Stands for "no declaration in this text" where an offset of one is asked for.
constexpr std::uint32_t kNoDeclaration = 0xFFFFFFFFu;

// A declaration is looked for in this many bytes at the end of the text (or
// the whole text, when it is shorter).
constexpr std::uint32_t kDeclarationReachSize = 1024;

// Looks for the marker declared at the end of `text`. Returns 1 with the
// marker NUL-terminated in `marker` (a 128-byte buffer), or 0 with marker[0]
// set to 0. When `declaredAt` is given it receives the offset in the text of
// the declaration's marker (the byte after its '<'), or kNoDeclaration.
// Moves the text's position. A read of the text that fails (comes up short
// of the size) is raised like the file's other errors.
std::uint32_t FindBookmarkMarker(char* marker, HFile* text, std::uint32_t* declaredAt = nullptr);

// What the end of a text declares: a marker, or why it declares none.
enum class MarkerDeclaration {
    Declared,
    None,          // no '<' ... '>' pair within reach of the end
    CutByLineEnd,  // an LF between the '<' and the '>'
    TooShort,      // fewer than 2 characters between them
    TooLong,       // more than 63
};

// The `length` bytes of `marker` are a marker a text can declare, one that
// FindBookmarkMarker finds in "<MARKER>" at the end of a text: kMinMarkerLength
// to kMaxMarkerLength bytes, none of them '<', '>', a line end or NUL.
bool IsDeclarableMarker(const char* marker, std::uint32_t length);

// FindBookmarkMarker with the reason it found none, for tools that explain
// it; the marker and `declaredAt` are set as FindBookmarkMarker sets them.
MarkerDeclaration FindMarkerDeclaration(char* marker, HFile* text, std::uint32_t* declaredAt);

// What the last min(size, kDeclarationReachSize) bytes of a text, `tail`,
// declare, as FindMarkerDeclaration tells it. `fromEnd` receives how far
// from the end of the text the declaration's marker starts (the text's size
// less the offset FindBookmarkMarker gives), or kNoDeclaration: a reader
// that has only the end of the text in hand needs no more of it. `start`,
// when given, receives where in `tail` the '<' of the declaration the rule
// took stands, refused or not, or -1 when it took none.
MarkerDeclaration FindDeclarationInTail(const std::uint8_t* tail, std::uint32_t length,
                                        char* marker, std::uint32_t* fromEnd,
                                        std::int32_t* start = nullptr);

// The text a scan reads, piece by piece, for a caller that makes it as it
// goes (a book's records expanded one by one) instead of holding it in a
// file. Each call writes the next piece into `into`, which has room for
// kMaxTextPiece bytes, and answers its length (0 for an empty piece), or
// answers false at the end of the text. A source that fails raises, or ends
// the text and reports its failure to its owner.
constexpr std::uint32_t kMaxTextPiece = 32768;
class TextPieces {
public:
    virtual bool NextPiece(std::uint8_t* into, std::uint32_t* length) = 0;

protected:
    ~TextPieces() = default;
};

// ScanBookmarks over a text made piece by piece: the same bookmarks, yields
// and status, with the text's end known only when the pieces run out. The
// declaration is given as FindDeclarationInTail's `fromEnd`. Answers, in
// `consumed`, the bytes of the text the scan passed, which is where
// ScanBookmarks leaves its file. The scan looks ahead of where it stands (up
// to kDeclarationReachSize bytes), so it may have asked for pieces beyond
// that point; once it returns it asks for none.
HStatus ScanBookmarkPieces(TextPieces& text, const char* marker, BlockHandle list,
                           std::uint32_t fromEnd, std::uint32_t* consumed);

// Appends one BookmarkEntry to `list` for every occurrence of `marker` in
// `text`, except the declaration itself: the occurrence that starts at
// `declaredAt` (as FindBookmarkMarker gives it, or kNoDeclaration) makes no
// bookmark, however many bytes follow it. A name longer than 15 bytes is
// cut to 15, or to 14 when the 15th is the first byte of a double-byte
// character of the system's code page; the scan goes on after the 15th
// either way. Seeks the text to 0 itself.
// Returns 0, or HERR_NO_MEMORY when the list could not grow for an entry:
// that entry is lost, the scan still goes to the end, and the caller learns
// that the list is incomplete. A read of the text that fails is raised like
// the file's other errors.
HStatus ScanBookmarks(HFile* text, const char* marker, BlockHandle list, std::uint32_t declaredAt);

#endif  // MORVATCH_PDB_BOOKMARKS_H
