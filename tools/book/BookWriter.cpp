// tools/book/BookWriter.cpp -- a PalmDOC book built from device text, for `pdbprep make`.
//
// Divisions:
//   1. The text: records cut on character boundaries, compressed as they fill
//   2. The bookmarks: the library's scan over the text
//   3. The book: header, list, record 0, the records, the bookmark records
#include "tools/book/BookWriter.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "error/HException.h"
#include "file/ByteOrder.h"
#include "file/HFile.h"
#include "file/PublishedFile.h"
#include "memory/OwnedBlock.h"
#include "pdb/Decompress.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PdbLayout.h"

namespace {

// Palm dates count seconds from 1904-01-01; the C library's from 1970.
constexpr std::uint32_t kPalmEpochOffset = 2082844800u;
constexpr std::uint8_t kTextRecordAttributes = 0x40;  // dirty, as a desktop-made record is
constexpr std::uint32_t kCopyPiece = 65536;
constexpr std::size_t kMaxWorkers = 8;
constexpr std::size_t kRecordsPerWorker = 16;
constexpr std::uint32_t kMaxNameLength = kBookmarkNameSize - 1;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;

std::unique_ptr<HFile> MakeScratch(std::uint32_t type) {
    std::unique_ptr<HFile> file(new HFile);
    file->MakeTemp();
    file->Create(type, kCreatorAnon);
    file->Open(kOpenReadWriteExclusive);
    return file;
}

}  // namespace

BookBuilder::BookBuilder(const BookSettings& settings) : settings(settings) {
    // Records compress side by side, one worker per processor (a few at
    // most: the disk keeps up with no more), a batch of them at a time.
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(processors, kMaxWorkers);
    for (std::size_t w = 0; w < workers; ++w) {
        compressors.emplace_back(new RecordCompressor(settings.mode));
    }
    batchRecords = kRecordsPerWorker * workers;
}

BookBuilder::~BookBuilder() = default;

void BookBuilder::Begin() {
    body = MakeScratch(kFileTypeBINA);
    pending.reserve((batchRecords + 1) * kTextRecordSize);
}

// ---------------------------------------------------------------------------
// 1. The text
// ---------------------------------------------------------------------------

void BookBuilder::Append(const std::uint8_t* bytes, std::size_t length) {
    figures.textBytes += length;
    pending.insert(pending.end(), bytes, bytes + length);
    if (pending.size() >= batchRecords * kTextRecordSize) CompressFullRecords(false);
}

namespace {

struct RecordCut {
    std::size_t start;
    std::size_t length;
};

}  // namespace

void BookBuilder::CompressFullRecords(bool final) {
    // Where the records end. A record ends at 4,096 bytes, or a byte or
    // three early where a character of two or more bytes would straddle its
    // end: a record starts with a character's first byte.
    std::vector<RecordCut> cuts;
    std::size_t start = 0;
    while (pending.size() - start >= (final ? 1 : kTextRecordSize)) {
        std::size_t cut = std::min<std::size_t>(kTextRecordSize, pending.size() - start);
        const std::size_t whole =
            WholeCharactersLength(settings.charset, pending.data() + start, cut);
        if (whole > 0) cut = whole;
        ++figures.textRecords;
        // Beyond the format's limit the text is only measured.
        if (figures.textRecords <= kMaxTextRecords) cuts.push_back(RecordCut{start, cut});
        start += cut;
    }

    // The records are independent: each worker takes every n-th one with a
    // compressor of its own, and the results are written in order.
    std::vector<std::vector<std::uint8_t>> outputs(cuts.size());
    std::vector<char> checked(cuts.size(), 0);
    const std::size_t workers = std::min(compressors.size(), cuts.size());
    const auto work = [&](std::size_t worker) {
        for (std::size_t r = worker; r < cuts.size(); r += workers) {
            try {
                checked[r] = CompressRecord(*compressors[worker], pending.data() + cuts[r].start,
                                            cuts[r].length, &outputs[r]);
            } catch (...) {
                checked[r] = 0;  // out of memory: the book is not made
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work, w);
        } catch (const std::system_error&) {
            break;  // no more threads: this one does the rest
        }
    }
    for (std::size_t w = threads.size() + 1; w < std::max<std::size_t>(workers, 1); ++w) work(w);
    if (workers > 0) work(0);
    for (std::thread& t : threads) t.join();

    for (std::size_t r = 0; r < cuts.size() && !failed; ++r) {
        if (!checked[r]) {
            failed = true;
            break;
        }
        KeepTail(pending.data() + cuts[r].start, cuts[r].length);
        body->Write(outputs[r].data(), std::uint32_t(outputs[r].size()));
        recordLengths.push_back(std::uint16_t(cuts[r].length));
        compressedLengths.push_back(std::uint32_t(outputs[r].size()));
        figures.compressedBytes += outputs[r].size();
    }
    pending.erase(pending.begin(), pending.begin() + long(start));
}

void BookBuilder::KeepTail(const std::uint8_t* bytes, std::size_t length) {
    tail.append(reinterpret_cast<const char*>(bytes), length);
    if (tail.size() > 2 * kDeclarationReachSize) tail.erase(0, tail.size() - kDeclarationReachSize);
}

bool BookBuilder::EndText() {
    CompressFullRecords(true);
    if (tail.size() > kDeclarationReachSize) tail.erase(0, tail.size() - kDeclarationReachSize);
    if (failed) return false;
    if (figures.textRecords <= kMaxTextRecords) FindBookmarks();
    return true;
}

// ---------------------------------------------------------------------------
// 2. The bookmarks
// ---------------------------------------------------------------------------
//
// The same marker search and scan a send runs, over the same text, so the
// book holds the bookmarks a send would add: the declaration is looked for
// in the last bytes of the text, kept as it went by, and the scan reads the
// text again from the compressed records, a record at a time. A name the 15
// bytes cut inside a character of two or more bytes loses what it holds of
// it, as the send cuts names under a double-byte code page.

namespace {

// The book's text, expanded again from the records in the body file.
class RecordText : public TextPieces {
public:
    RecordText(HFile& body, const std::vector<std::uint32_t>& compressedLengths)
        : body(body), lengths(compressedLengths), stored(kRecordBufferSize) {}

    bool NextPiece(std::uint8_t* into, std::uint32_t* length) override {
        if (next == lengths.size()) return false;
        *length = Expand(next, offset, into);
        offset += lengths[next];
        ++next;
        return true;
    }

    // Record r, which starts at `at` in the body file, into `into`.
    std::uint32_t Expand(std::size_t r, std::uint32_t at, std::uint8_t* into) {
        body.Seek(std::int32_t(at), kSeekFromStart);
        body.ReadExactly(stored.data(), lengths[r]);
        std::uint32_t produced = 0;
        if (ExpandRecord(stored.data(), lengths[r], into, &produced) != 0) {
            // Every record was checked as it was written: the file changed.
            ThrowError(HERR_BAD_DATABASE, "a record of the book being made");
        }
        return produced;
    }

private:
    HFile& body;
    const std::vector<std::uint32_t>& lengths;
    std::vector<std::uint8_t> stored;
    std::size_t next = 0;
    std::uint32_t offset = 0;
};

}  // namespace

// The text's byte at `offset`, or a line end past the end of the text.
std::uint8_t BookBuilder::TextByteAt(std::uint64_t offset) {
    std::uint64_t textStart = 0;
    std::uint32_t bodyStart = 0;
    for (std::size_t r = 0; r < recordLengths.size(); ++r) {
        if (offset < textStart + recordLengths[r]) {
            std::vector<std::uint8_t> record(kRecordBufferSize);
            RecordText(*body, compressedLengths).Expand(r, bodyStart, record.data());
            return record[std::size_t(offset - textStart)];
        }
        textStart += recordLengths[r];
        bodyStart += compressedLengths[r];
    }
    return kLf;
}

void BookBuilder::FindBookmarks() {
    char marker[kMarkerBufferSize] = {};
    std::uint32_t fromEnd = kNoDeclaration;
    if (FindDeclarationInTail(reinterpret_cast<const std::uint8_t*>(tail.data()),
                              std::uint32_t(tail.size()), marker,
                              &fromEnd) != MarkerDeclaration::Declared) {
        return;
    }
    figures.markerDeclared = true;
    figures.marker = marker;
    const OwnedBlock list(BlockNew(0));
    if (!list.Held()) ThrowError(HERR_NO_MEMORY, "bookmark list");
    RecordText pieces(*body, compressedLengths);
    std::uint32_t consumed = 0;
    if (ScanBookmarkPieces(pieces, marker, list.Get(), fromEnd, &consumed) != 0) {
        ThrowError(HERR_NO_MEMORY, "bookmark list");
    }
    const std::uint32_t count = std::uint32_t(BlockSize(list.Get())) / kBookmarkEntrySize;
    // The first bookmarks that fit beside the text's records are kept, as a
    // send keeps them.
    const std::uint32_t textRecords = std::uint32_t(recordLengths.size());
    const std::uint32_t room = textRecords < kMaxTextRecords ? kMaxTextRecords - textRecords : 0;
    const std::uint32_t kept = std::min(count, room);
    figures.bookmarksFound = count;
    figures.bookmarksLeftOut = count - kept;
    const LockedBytes entries(list);
    if (count > 0 && !entries.Held()) ThrowError(HERR_NO_MEMORY, "bookmark list");
    for (std::uint32_t i = 0; i < kept; ++i) {
        BookmarkEntry entry;
        std::memcpy(&entry, entries.Get() + i * kBookmarkEntrySize, sizeof entry);
        std::size_t length = std::strlen(entry.name);
        if (length + 1 >= kMaxNameLength) {
            // Was the name cut (at 15 bytes, or 14 where the scan stepped
            // back before a lead byte)? Only if the text goes on with it.
            const std::uint8_t next = TextByteAt(std::uint64_t(entry.position) + length);
            if (next != kTab && next != kLf && next != kCr) ++figures.namesCut;
        }
        const std::size_t whole = WholeCharactersLength(
            settings.charset, reinterpret_cast<const std::uint8_t*>(entry.name), length);
        std::memset(entry.name + whole, 0, kBookmarkNameSize - whole);
        bookmarks.push_back(entry);
    }
    figures.bookmarks = std::uint32_t(bookmarks.size());
}

// ---------------------------------------------------------------------------
// 3. The book
// ---------------------------------------------------------------------------

void BookBuilder::WriteHeaderAndList(HFile& book, std::uint32_t records) {
    std::uint8_t header[kPdbHeaderSize] = {};
    std::memcpy(header + kPdbNameOffset, settings.name.data(),
                std::min(settings.name.size(), kMaxDatabaseNameBytes));
    const std::uint32_t now = std::uint32_t(std::time(nullptr)) + kPalmEpochOffset;
    WriteBE32(now, header + kPdbCreationDateOffset);
    WriteBE32(now, header + kPdbModificationDateOffset);
    WriteBE32(kTypeTEXt, header + kPdbTypeOffset);
    WriteBE32(kCreatorREAd, header + kPdbCreatorOffset);
    WriteBE32(records, header + kPdbUniqueIdSeedOffset);
    WriteBE16(std::uint16_t(records), header + kPdbNumRecordsOffset);
    book.Write(header, kPdbHeaderSize);

    const std::uint32_t textRecords = std::uint32_t(recordLengths.size());
    std::vector<std::uint8_t> list(std::size_t(records) * kPdbRecordEntrySize);
    std::uint32_t offset = kPdbHeaderSize + records * kPdbRecordEntrySize;
    const std::uint32_t record0Size = kPalmDocHeaderSize + textRecords * kSizeEntrySize;
    for (std::uint32_t i = 0; i < records; ++i) {
        std::uint8_t* entry = list.data() + std::size_t(i) * kPdbRecordEntrySize;
        WriteBE32(offset, entry + kEntryOffsetOffset);
        if (i <= textRecords) {
            // Record 0 and the text: each its own unique ID.
            entry[kEntryAttributesOffset] = kTextRecordAttributes;
            entry[kEntryUniqueIdOffset + 1] = std::uint8_t(i >> 8);
            entry[kEntryUniqueIdOffset + 2] = std::uint8_t(i);
            offset += i == 0 ? record0Size : compressedLengths[i - 1];
        } else {
            // A bookmark record's entry, as a send appends it.
            entry[kEntryAttributesOffset] = kBookmarkAttributes;
            offset += kBookmarkRecordSize;
        }
    }
    book.Write(list.data(), std::uint32_t(list.size()));
}

void BookBuilder::WriteRecord0(HFile& book) {
    const std::uint32_t textRecords = std::uint32_t(recordLengths.size());
    std::vector<std::uint8_t> record0(kPalmDocHeaderSize +
                                      std::size_t(textRecords) * kSizeEntrySize);
    std::uint8_t* doc = record0.data();
    WriteBE16(kCompressionPalmDoc, doc + kDocCompressionOffset);
    doc[kDocPreparedMarkOffset] = kPreparedMark;
    WriteBE32(std::uint32_t(figures.textBytes), doc + kDocTextLengthOffset);
    WriteBE16(std::uint16_t(textRecords), doc + kDocRecordCountOffset);
    WriteBE16(std::uint16_t(kTextRecordSize), doc + kDocRecordSizeOffset);
    for (std::uint32_t i = 0; i < textRecords; ++i) {
        WriteBE16(recordLengths[i], doc + kPalmDocHeaderSize + i * kSizeEntrySize);
    }
    book.Write(record0.data(), std::uint32_t(record0.size()));
}

void BookBuilder::CopyBody(HFile& book) {
    const std::uint32_t size = body->GetSize();
    body->Seek(0, kSeekFromStart);
    std::vector<std::uint8_t> piece(kCopyPiece);
    for (std::uint32_t done = 0; done < size;) {
        const std::uint32_t n = std::min(kCopyPiece, size - done);
        body->ReadExactly(piece.data(), n);
        book.Write(piece.data(), n);
        done += n;
    }
}

void BookBuilder::WriteBookmarks(HFile& book) {
    std::vector<std::uint8_t> records(bookmarks.size() * kBookmarkRecordSize);
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
        std::uint8_t* at = records.data() + i * kBookmarkRecordSize;
        std::memcpy(at, bookmarks[i].name, kBookmarkRecordNameSize);
        WriteBE32(bookmarks[i].position, at + kBookmarkPositionOffset);
    }
    if (!records.empty()) book.Write(records.data(), std::uint32_t(records.size()));
}

void BookBuilder::WriteTo(PublishedFile& out) {
    HFile& book = out.File();
    const std::uint32_t records =
        1 + std::uint32_t(recordLengths.size()) + std::uint32_t(bookmarks.size());
    WriteHeaderAndList(book, records);
    WriteRecord0(book);
    CopyBody(book);
    WriteBookmarks(book);
}
