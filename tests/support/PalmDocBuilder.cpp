// tests/support/PalmDocBuilder.cpp -- PalmDOC databases for the tests.
#include "PalmDocBuilder.h"

#include <cstring>
#include <string>

#include "HardeningReference.h"

namespace palmdoc {

namespace {

constexpr std::size_t kHeaderSize = 78;
constexpr std::size_t kEntrySize = 8;
// The distance field has 11 bits, so 2047 is the farthest back a reference can reach.
constexpr std::size_t kWindow = 2047;
// A reference stores its length minus 3 in three bits, so 3 to 10 are the lengths it can express.
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 10;

// A decoder would take these bytes for codes, so they can't stand alone. Zero isn't among them and
// goes out as itself.
bool NeedsRun(std::uint8_t b) { return (b >= 0x01 && b <= 0x08) || b >= 0x80; }

}  // namespace

// Overwrites bytes that must already exist, so `out` needs at least at + 2 of them. Higher bits of
// `v` are dropped: 0x12345 is stored as 23 45.
void PutBE16(Bytes& out, std::size_t at, std::uint32_t v) {
    out[at] = std::uint8_t(v >> 8);
    out[at + 1] = std::uint8_t(v);
}
void PutBE32(Bytes& out, std::size_t at, std::uint32_t v) {
    out[at] = std::uint8_t(v >> 24);
    out[at + 1] = std::uint8_t(v >> 16);
    out[at + 2] = std::uint8_t(v >> 8);
    out[at + 3] = std::uint8_t(v);
}

std::uint16_t BE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint32_t BE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

// `recordSize` must not be 0, or `at` would never advance. An empty text gives no records; 10000
// bytes at 4096 give 4096, 4096 and 1808.
std::vector<std::string> SplitText(const std::string& text, std::size_t recordSize) {
    std::vector<std::string> records;
    for (std::size_t at = 0; at < text.size(); at += recordSize) {
        records.push_back(text.substr(at, recordSize));
    }
    return records;
}

Book BookOf(const std::string& text, std::uint16_t compression, std::size_t recordSize) {
    Book book;
    book.compression = compression;
    book.records = SplitText(text, recordSize);
    return book;
}

Bytes Compress(const std::string& text) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    Bytes out;
    std::size_t i = 0;
    while (i < n) {
        // Longest earlier match of 3..10 bytes within the window.
        std::size_t bestLength = 0;
        std::size_t bestDistance = 0;
        const std::size_t from = i > kWindow ? i - kWindow : 0;
        for (std::size_t j = from; j < i; ++j) {
            std::size_t length = 0;
            // The match may run past `i` into the bytes it is producing. For "aaaaaaa" the first
            // byte goes out plain, then distance 1 and length 6 cover the rest as 80 0B.
            while (length < kMaxMatch && i + length < n && in[j + length] == in[i + length]) {
                ++length;
            }
            // Only a strictly longer match replaces the best one, so among equals the farthest
            // wins.
            if (length > bestLength) {
                bestLength = length;
                bestDistance = i - j;
            }
        }
        if (bestLength >= kMinMatch) {
            // The largest value, distance 2047 with length 10, is 0xBFFF, so the first byte stays
            // in 0x80..0xBF, the range Decode reads as a reference.
            const std::uint32_t v = 0x8000u | (std::uint32_t(bestDistance) << 3) |
                                    std::uint32_t(bestLength - kMinMatch);
            out.push_back(std::uint8_t(v >> 8));
            out.push_back(std::uint8_t(v));
            i += bestLength;
        } else if (in[i] == ' ' && i + 1 < n && in[i + 1] >= 0x40 && in[i + 1] <= 0x7F) {
            // Setting the top bit turns 0x40..0x7F into 0xC0..0xFF, clear of the reference codes:
            // a space and 'A' (0x41) become the single byte C1.
            out.push_back(std::uint8_t(in[i + 1] ^ 0x80));
            i += 2;
        } else if (NeedsRun(in[i])) {
            std::size_t run = 0;
            // The count byte is itself a code from 1 to 8, so a longer stretch is split into
            // several runs.
            while (run < 8 && i + run < n && NeedsRun(in[i + run])) {
                ++run;
            }
            out.push_back(std::uint8_t(run));
            out.insert(out.end(), in + i, in + i + run);
            i += run;
        } else {
            out.push_back(in[i]);
            ++i;
        }
    }
    return out;
}

// `text` is assigned only on success; a failed decode leaves it as it was.
bool Decode(const Bytes& record, std::string* text) {
    std::string out;
    std::size_t i = 0;
    while (i < record.size()) {
        const std::uint8_t c = record[i++];
        if (c >= 1 && c <= 8) {
            if (record.size() - i < c) return false;
            out.append(reinterpret_cast<const char*>(&record[i]), c);
            i += c;
        } else if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0xC0) {
            if (i >= record.size()) return false;
            const std::uint32_t v = (std::uint32_t(c) << 8) | record[i++];
            const std::size_t distance = (v >> 3) & 0x7FF;
            const std::size_t length = (v & 7) + 3;
            if (distance == 0 || distance > out.size()) return false;
            // The output grows with each push, so the source index moves along too, and a distance
            // shorter than the length repeats bytes just written.
            for (std::size_t k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
        } else {
            out.push_back(' ');
            out.push_back(char(c ^ 0x80));
        }
        // Checked after each whole code; a record of exactly 32768 bytes still passes.
        if (out.size() > 32768) return false;
    }
    *text = out;
    return true;
}

Bytes Build(const Book& book) {
    std::vector<Bytes> records;
    std::size_t textLength = 0;
    for (const std::string& text : book.records) {
        textLength += text.size();
        if (book.compression == kCompressed) {
            records.push_back(Compress(text));
        } else {
            records.emplace_back(text.begin(), text.end());
        }
    }
    Bytes record0(16, 0);
    PutBE16(record0, 0, book.compression);
    PutBE16(record0, 2, book.spare);
    // The length before compression, summed over the text records alone.
    PutBE32(record0, 4, std::uint32_t(textLength));
    // Must run before record 0 and the extra records join the list, so that `records.size()` still
    // counts just the text records.
    PutBE16(
        record0, 8,
        book.recordCount >= 0 ? std::uint32_t(book.recordCount) : std::uint32_t(records.size()));
    PutBE16(record0, 10, 4096);
    record0.insert(record0.end(), book.record0Tail.begin(), book.record0Tail.end());
    records.insert(records.begin(), record0);
    for (const Bytes& extra : book.extraRecords) records.push_back(extra);

    const std::size_t count = records.size();
    Bytes file(kHeaderSize + kEntrySize * count + book.gapBytes, 0);
    // At most 31 bytes are copied into the zeroed header, so a zero byte always follows the name.
    std::memcpy(&file[0], book.name.data(), book.name.size() < 31 ? book.name.size() : 31);
    std::memcpy(&file[60], "TEXtREAd", 8);
    PutBE16(file, 76, std::uint32_t(count));
    // The file so far is header, entry list and gap, so this is where record 0 will start: with
    // two records and a gap of 2, 78 + 16 + 2 = 96.
    std::uint32_t offset = std::uint32_t(file.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderSize + kEntrySize * i;
        PutBE32(file, at, offset);
        PutBE32(file, at + 4, 0x40000000u | std::uint32_t(0x6F0000 + i));  // attributes, uniqueID
        offset += std::uint32_t(records[i].size());
    }
    for (const Bytes& record : records) file.insert(file.end(), record.begin(), record.end());
    return file;
}

// `ok` is set only at the very end. A file that fails a check comes back with the parts read up to
// then.
Parsed Parse(const Bytes& file) {
    Parsed db;
    if (file.size() < kHeaderSize) return db;
    db.header.assign(file.begin(), file.begin() + kHeaderSize);
    const std::size_t count = BE16(&file[76]);
    if (file.size() < kHeaderSize + kEntrySize * count) return db;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = &file[kHeaderSize + kEntrySize * i];
        db.entries.push_back(
            {BE32(at), at[4], (std::uint32_t(at[5]) << 16) | (at[6] << 8) | at[7]});
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = db.entries[i].offset;
        const std::size_t end = i + 1 < count ? db.entries[i + 1].offset : file.size();
        // Offsets may repeat, which gives an empty record, but must not go down or pass the end of
        // the file.
        if (start > end || end > file.size()) return db;
        db.records.emplace_back(file.begin() + start, file.begin() + end);
    }
    db.ok = true;
    return db;
}

std::string JoinedText(const Parsed& db, std::uint16_t compression, std::size_t count) {
    std::string text;
    // Record 0 holds the header, so the text starts at 1. A `count` beyond the records present
    // stops at the last one.
    for (std::size_t i = 1; i <= count && i < db.records.size(); ++i) {
        if (compression == kCompressed) {
            std::string part;
            if (!Decode(db.records[i], &part)) return text + "<undecodable>";
            text += part;
        } else {
            text.append(db.records[i].begin(), db.records[i].end());
        }
    }
    return text;
}

std::vector<ModelBookmark> ModelScan(const std::string& text, const std::string& marker,
                                     int* yields) {
    std::vector<ModelBookmark> marks;
    *yields = 0;
    const std::size_t size = text.size();
    const std::size_t m = marker.size();
    // The declaration of this marker, if the text makes one, matches like any
    // occurrence but makes no bookmark.
    const reference::MarkerResult declared =
        reference::FindMarker(reinterpret_cast<const std::uint8_t*>(text.data()), size);
    // npos can't equal any offset in the text, so without a declaration of this very marker no
    // occurrence is skipped.
    const std::size_t declaredAt =
        declared.found && declared.marker == marker ? declared.declaredAt : std::string::npos;
    std::size_t p = 0;
    while (p < size) {
        const char c = text[p++];
        // `p` is already past the '>'. With a 3-byte marker and 100 bytes of text, the scan ends
        // at a '>' once p reaches 96, without counting a yield for it.
        if (c == '>' && p + m + 1 >= size) break;
        if (c == marker[0] && text.compare(p - 1, m, marker) == 0 && p - 1 + m <= size) {
            const bool isDeclaration = p - 1 == declaredAt;
            // The first marker byte is consumed already, so this lands just after the marker,
            // which is the position the bookmark records.
            p += m - 1;
            ModelBookmark mark{std::string(), std::uint32_t(p)};
            while (mark.name.size() < 15 && p < size) {
                const char b = text[p++];
                if (b == '\t' || b == '\n' || b == '\r') break;
                mark.name.push_back(b);
            }
            // `p` now stands after the name and any tab or line end that closed it; in a 100-byte
            // text a bookmark needs p to be 96 or less.
            if (!isDeclaration && p + 3 < size) marks.push_back(mark);
        }
        // A marker and its name are consumed in one step, so a multiple of 512 can be jumped over:
        // going from 510 to 520 counts no yield.
        if (p % 512 == 0) ++*yields;
    }
    return marks;
}

}  // namespace palmdoc
