// tools/book/BookWriter.h -- a PalmDOC book built from device text, for `pdbprep make`.
//
// The book comes out as a send leaves one (pdb/PalmDocLayout.h): type TEXt,
// creator REAd, compression 2, 4,096-byte text records, record 0 with
// byte 3 set to 3 and the size table, and a bookmark record for every
// bookmark the text's declared marker makes, found by the library's own
// scan. A later send has nothing to do.
//
// The text goes through in one pass, a batch of records at a time: each
// record is compressed (and checked by decoding it again), the batch side by
// side on the machine's processors, and goes to a scratch file in the
// temporary folder; the bookmark scan reads the text back from there. Only
// a batch, the text's last kilobyte and the records' lengths stay in memory. The book
// is then written into a PublishedFile (file/PublishedFile.h), which gives
// it its name only once it is whole on the disk.
#ifndef MORVATCH_TOOLS_BOOK_BOOKWRITER_H
#define MORVATCH_TOOLS_BOOK_BOOKWRITER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "error/Status.h"
#include "pdb/Bookmarks.h"
#include "tools/book/BookCharset.h"
#include "tools/book/RecordCompressor.h"

class HFile;
class PublishedFile;

// The most records a database may hold: record 0, the text, the bookmarks.
constexpr std::uint32_t kMaxBookRecords = 32767;
// The most text records a book can have (no bookmarks).
constexpr std::uint32_t kMaxTextRecords = kMaxBookRecords - 1;
// The most bytes a database name holds, without its terminating zero.
constexpr std::size_t kMaxDatabaseNameBytes = 31;

struct BookSettings {
    std::string name;  // device bytes, 1..31
    BookCharset charset;
    ParseMode mode = ParseMode::Optimal;
};

// What the book holds, once the text is all in.
struct BookFigures {
    std::uint64_t textBytes = 0;
    std::uint32_t textRecords = 0;  // as many as the text needs, even beyond the limit
    std::uint64_t compressedBytes = 0;
    std::uint32_t bookmarks = 0;       // kept: as many as fit beside the text's records
    std::uint32_t bookmarksFound = 0;  // the marker's occurrences that make one
    std::uint32_t bookmarksLeftOut = 0;
    std::uint32_t namesCut = 0;  // bookmark names the 15 bytes cut
    bool markerDeclared = false;
    std::string marker;  // device bytes
};

class BookBuilder {
public:
    explicit BookBuilder(const BookSettings& settings);
    ~BookBuilder();
    BookBuilder(const BookBuilder&) = delete;
    BookBuilder& operator=(const BookBuilder&) = delete;

    // The scratch files. File errors are raised (HException*), here and below.
    void Begin();
    // Device text, whole characters or not: a record never ends inside a
    // two-byte character.
    void Append(const std::uint8_t* bytes, std::size_t length);
    // The last record and the bookmarks. False when the compressor's output
    // failed its check (a fault of ours; nothing may be written).
    bool EndText();

    const BookFigures& Figures() const { return figures; }
    // The text's records fit the format's limit (the bookmarks are cut to
    // the room left).
    bool Fits() const { return 1u + figures.textRecords + figures.bookmarks <= kMaxBookRecords; }

    // Writes the book into `out`, which the caller then publishes.
    void WriteTo(PublishedFile& out);

private:
    void CompressFullRecords(bool final);
    void WriteHeaderAndList(HFile& book, std::uint32_t records);
    void WriteRecord0(HFile& book);
    void CopyBody(HFile& book);
    void WriteBookmarks(HFile& book);
    void FindBookmarks();

    BookSettings settings;
    BookFigures figures;
    std::vector<std::unique_ptr<RecordCompressor>> compressors;  // one per worker
    std::size_t batchRecords = 1;
    void KeepTail(const std::uint8_t* bytes, std::size_t length);
    std::uint8_t TextByteAt(std::uint64_t offset);

    std::unique_ptr<HFile> body;
    std::string tail;                          // the text's last bytes, where a declaration stands
    std::vector<std::uint8_t> pending;         // text not yet in a record
    std::vector<std::uint16_t> recordLengths;  // expanded, of each text record
    std::vector<std::uint32_t> compressedLengths;  // stored, of each
    std::vector<BookmarkEntry> bookmarks;
    bool failed = false;
};

#endif  // MORVATCH_TOOLS_BOOK_BOOKWRITER_H
