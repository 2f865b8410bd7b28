// bench/FloorSend.cpp -- the least a program must do to prepare a book.
//
//   floor_send BOOK.pdb OUT.pdb
//
// The floor the send is measured against: the same job done in memory, with
// nothing a user's file needs to survive a failure. One read of the whole
// book; every text record expanded by the plug-in's own decoder into one
// buffer, its length into the size table; the marker declared at the end of
// the text found by a backward look and its occurrences by memchr; the
// prepared book (header and list, record 0 with its table and mark, the
// records as they were, one bookmark record per occurrence) assembled in
// memory and written to a new file with one write. No journal, no checksum,
// no flush, no yield. The bookmark rules are the simple ones (a name is what
// follows the marker, up to 15 bytes or a line end), which on bench's books
// find what the plug-in finds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/TextRecords.h"
#include "file/ByteOrder.h"
#include "pdb/Decompress.h"

namespace {

constexpr std::size_t kTailReach = 1024;
constexpr std::size_t kNameLength = 15;

struct Bookmark {
    std::uint32_t position;
    char name[kBookmarkRecordNameSize];
};

// The expanded text: bytes that are written before they are read.
struct Text {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::size_t room = 0;

    void Reserve(std::size_t wanted) {
        if (wanted <= room) return;
        const std::size_t grown = wanted > 2 * room ? wanted : 2 * room;
        std::unique_ptr<std::uint8_t[]> more(new std::uint8_t[grown]);
        if (size > 0) std::memcpy(more.get(), bytes.get(), size);
        bytes = std::move(more);
        room = grown;
    }
};

bool ReadWhole(const char* path, std::vector<std::uint8_t>* bytes) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (ok) {
        bytes->resize(std::size_t(info.st_size));
        std::size_t got = 0;
        while (ok && got < bytes->size()) {
            const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            ok = n > 0;
            if (ok) got += std::size_t(n);
        }
    }
    close(fd);
    return ok;
}

// Every text record expanded into `text`, each one's length into `sizes`.
// The buffer is had once, for the length record 0 declares (and grown only
// for a book that declares too little), and never filled in advance.
bool ExpandText(const std::vector<std::uint8_t>& db, const bench::BookRecords& book, Text* text,
                std::vector<std::uint16_t>* sizes) {
    const std::uint32_t declared =
        ReadBE32(db.data() + book.records[0].offset + kDocTextLengthOffset);
    text->Reserve(std::size_t(declared) + kRecordBufferSize);
    for (std::uint32_t i = 1; i <= book.textRecordCount; ++i) {
        const bench::RecordSpan r = book.records[i];
        text->Reserve(text->size + kRecordBufferSize);
        std::uint8_t* at = text->bytes.get() + text->size;
        std::uint32_t produced = r.length;
        if (book.compression == kCompressionPalmDoc) {
            if (ExpandRecord(db.data() + r.offset, r.length, at, &produced) != 0) return false;
        } else {
            if (r.length > kRecordBufferSize) return false;
            std::memcpy(at, db.data() + r.offset, r.length);
        }
        sizes->push_back(std::uint16_t(produced));
        text->size += produced;
    }
    return true;
}

// The marker between the last '<' ... '>' near the end, and where its '<'
// stands; empty when there is none.
std::string DeclaredMarker(const Text& text, std::size_t* declaration) {
    const std::size_t from = text.size > kTailReach ? text.size - kTailReach : 0;
    const std::uint8_t* tail = text.bytes.get() + from;
    const std::size_t length = text.size - from;
    const void* close = memrchr(tail, '>', length);
    if (close == nullptr) return std::string();
    const std::size_t end = std::size_t(static_cast<const std::uint8_t*>(close) - tail);
    const void* open = memrchr(tail, '<', end);
    if (open == nullptr) return std::string();
    const std::size_t start = std::size_t(static_cast<const std::uint8_t*>(open) - tail);
    *declaration = from + start;
    return std::string(reinterpret_cast<const char*>(tail) + start + 1, end - start - 1);
}

std::vector<Bookmark> ScanText(const Text& text, const std::string& marker,
                               std::size_t declaration) {
    std::vector<Bookmark> marks;
    const std::uint8_t* base = text.bytes.get();
    const std::size_t size = text.size;
    std::size_t at = 0;
    while (at + marker.size() <= size) {
        const void* hit = std::memchr(base + at, marker[0], size - at);
        if (hit == nullptr) break;
        at = std::size_t(static_cast<const std::uint8_t*>(hit) - base);
        if (at + marker.size() > size) break;
        if (at != declaration + 1 && std::memcmp(base + at, marker.data(), marker.size()) == 0) {
            Bookmark mark{};
            const std::size_t name = at + marker.size();
            mark.position = std::uint32_t(name);
            for (std::size_t k = 0; k < kNameLength && name + k < size; ++k) {
                const std::uint8_t c = base[name + k];
                if (c == '\r' || c == '\n') break;
                mark.name[k] = char(c);
            }
            marks.push_back(mark);
            at = name;
        } else {
            ++at;
        }
    }
    return marks;
}

// The prepared book: the list grown by the bookmarks' entries, record 0
// with its mark and table, the other records as they were, the bookmark
// records behind them.
std::vector<std::uint8_t> Assemble(const std::vector<std::uint8_t>& db,
                                   const bench::BookRecords& book,
                                   const std::vector<std::uint16_t>& sizes,
                                   const std::vector<Bookmark>& marks) {
    const std::uint32_t oldCount = book.listCount;
    const std::uint32_t newCount = oldCount + std::uint32_t(marks.size());
    const std::uint32_t tableBytes = kSizeEntrySize * std::uint32_t(sizes.size());
    const std::uint32_t listShift = kPdbRecordEntrySize * std::uint32_t(marks.size());
    std::vector<std::uint8_t> out;
    out.reserve(db.size() + listShift + tableBytes + marks.size() * kBookmarkRecordSize);
    out.insert(out.end(), db.begin(), db.begin() + kPdbHeaderSize);
    WriteBE16(std::uint16_t(newCount), out.data() + kPdbNumRecordsOffset);
    const std::uint32_t record0 = book.records[0].offset;
    const std::uint32_t endOfRecords = std::uint32_t(db.size()) + listShift + tableBytes;
    for (std::uint32_t i = 0; i < newCount; ++i) {
        std::uint8_t entry[kPdbRecordEntrySize] = {};
        if (i < oldCount) {
            std::memcpy(entry, db.data() + kPdbHeaderSize + i * kPdbRecordEntrySize, sizeof entry);
            const std::uint32_t shift = i == 0 ? listShift : listShift + tableBytes;
            WriteBE32(book.records[i].offset + shift, entry);
        } else {
            WriteBE32(endOfRecords + (i - oldCount) * kBookmarkRecordSize, entry);
            entry[kEntryAttributesOffset] = kBookmarkAttributes;
        }
        out.insert(out.end(), entry, entry + sizeof entry);
    }
    const std::uint32_t listEnd = kPdbHeaderSize + oldCount * kPdbRecordEntrySize;
    out.insert(out.end(), db.begin() + listEnd, db.begin() + record0);  // the gap before record 0
    const std::size_t record0At = out.size();
    out.insert(out.end(), db.begin() + record0, db.begin() + record0 + book.records[0].length);
    out[record0At + kDocPreparedMarkOffset] = kPreparedMark;
    for (const std::uint16_t size : sizes) {
        std::uint8_t entry[kSizeEntrySize];
        WriteBE16(size, entry);
        out.insert(out.end(), entry, entry + sizeof entry);
    }
    out.insert(out.end(), db.begin() + record0 + book.records[0].length, db.end());
    for (const Bookmark& mark : marks) {
        std::uint8_t record[kBookmarkRecordSize] = {};
        std::memcpy(record, mark.name, kBookmarkRecordNameSize);
        WriteBE32(mark.position, record + kBookmarkPositionOffset);
        out.insert(out.end(), record, record + sizeof record);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_send BOOK.pdb OUT.pdb\n");
        return 2;
    }
    std::vector<std::uint8_t> db;
    bench::BookRecords book;
    if (!ReadWhole(argv[1], &db) || !bench::FindRecords(db, &book)) {
        std::fprintf(stderr, "%s: not a PalmDOC book\n", argv[1]);
        return 1;
    }
    Text text;
    std::vector<std::uint16_t> sizes;
    if (!ExpandText(db, book, &text, &sizes)) {
        std::fprintf(stderr, "%s: a text record does not expand\n", argv[1]);
        return 1;
    }
    std::size_t declaration = 0;
    const std::string marker = DeclaredMarker(text, &declaration);
    const std::vector<Bookmark> marks =
        marker.size() >= 2 ? ScanText(text, marker, declaration) : std::vector<Bookmark>();
    const std::vector<std::uint8_t> result = Assemble(db, book, sizes, marks);
    // A new file: over an old one, ext4 would start writing the data back
    // at close, which a send in place never meets.
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool written =
        fd >= 0 && write(fd, result.data(), result.size()) == ssize_t(result.size());
    if (fd >= 0) close(fd);
    if (!written) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%zu bookmarks\n", marks.size());
    return 0;
}
