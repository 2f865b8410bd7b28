// tests/support/PalmDocBuilder.h -- PalmDOC databases for the tests.
//
// Builds a PalmDOC (TEXt) database in memory from a text split into records
// (stored plain or with a small PalmDOC compressor of our own), optional
// records after the text and optional bytes after record 0's header; reads a
// database back into its parts; and decodes records with a decoder written
// separately from the library's, so the two check each other.
#ifndef MORVATCH_TESTS_SUPPORT_PALMDOCBUILDER_H
#define MORVATCH_TESTS_SUPPORT_PALMDOCBUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace palmdoc {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPlain = 1;
constexpr std::uint16_t kCompressed = 2;

struct Book {
    std::string name = "Test book";
    std::uint16_t compression = kCompressed;
    // The text records, in order (each at most 4096 bytes for a real reader;
    // the builder takes any length).
    std::vector<std::string> records;
    // Records after the text records (stored as they are).
    std::vector<Bytes> extraRecords;
    // Bytes after record 0's 16-byte header (a size table already present).
    Bytes record0Tail;
    // recordCount as stored; by default the number of text records.
    int recordCount = -1;
    // Bytes between the record list and record 0.
    std::uint32_t gapBytes = 2;
    // Byte 2 and 3 of record 0 (the spare word).
    std::uint16_t spare = 0;
};

// Splits a text into records of `recordSize` bytes (the last one shorter).
std::vector<std::string> SplitText(const std::string& text, std::size_t recordSize = 4096);

// A book whose text records are `text` split into records.
Book BookOf(const std::string& text, std::uint16_t compression = kCompressed,
            std::size_t recordSize = 4096);

// The whole database file.
Bytes Build(const Book& book);

// A small greedy PalmDOC compressor: back-references, space pairs, literal
// runs for bytes 0x01..0x08 and 0x80..0xFF.
Bytes Compress(const std::string& text);

// Decodes one compressed record; false on codes that break the format.
bool Decode(const Bytes& record, std::string* text);

// A database read back into its parts.
struct Entry {
    std::uint32_t offset;
    std::uint8_t attributes;
    std::uint32_t uniqueId;
};
struct Parsed {
    Bytes header;  // 78 bytes
    std::vector<Entry> entries;
    std::vector<Bytes> records;  // record i from its offset to the next (or the end)
    bool ok = false;
};
Parsed Parse(const Bytes& file);

std::uint16_t BE16(const std::uint8_t* p);
std::uint32_t BE32(const std::uint8_t* p);
// Stores `v` big-endian at `at` (16 or 32 bits).
void PutBE16(Bytes& out, std::size_t at, std::uint32_t v);
void PutBE32(Bytes& out, std::size_t at, std::uint32_t v);

// The joined text of records 1..count (decoded when compression is 2).
std::string JoinedText(const Parsed& db, std::uint16_t compression, std::size_t count);

// The bookmarks the scan's rules give for a text in memory, and how many
// yields the scan makes on the way: an in-memory walk of the same rules
// that the preparation tests hold the file-based scan to.
struct ModelBookmark {
    std::string name;
    std::uint32_t position;
};
std::vector<ModelBookmark> ModelScan(const std::string& text, const std::string& marker,
                                     int* yields);

}  // namespace palmdoc

#endif  // MORVATCH_TESTS_SUPPORT_PALMDOCBUILDER_H
