// tests/support/RchBuilder.cpp -- titled document databases for tests.
#include "RchBuilder.h"

namespace rch {

namespace {

// Assembles a database image in memory. The setters of RchBuilder only store parts and forced
// values; Build lays the parts out one after another, notes where each landed, and then fills in
// the list and header fields that depend on those positions. Forced values replace only the stored
// numbers, so the image can contradict its own layout while the offset getters still tell the real
// one. Build starts from a new image at each call, and the getters describe the latest one.
constexpr std::size_t kHeaderSize = 78;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kGapSize = 2;  // the customary two bytes after the list

void PutBE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    // at() throws when a field does not fit, so a wrong position stops the test instead of writing
    // outside the image.
    bytes.at(at) = std::uint8_t(value >> 24);
    bytes.at(at + 1) = std::uint8_t(value >> 16);
    bytes.at(at + 2) = std::uint8_t(value >> 8);
    bytes.at(at + 3) = std::uint8_t(value);
}

void PutBE16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = std::uint8_t(value >> 8);
    bytes.at(at + 1) = std::uint8_t(value);
}

void PutText(Bytes& bytes, std::size_t at, const std::string& text) {
    // Text that reaches the end is cut there, and the NUL is written only if a byte is left: 20
    // characters at 30 in a 50-byte block fill it to byte 49 with no terminator.
    for (std::size_t i = 0; i < text.size() && at + i < bytes.size(); ++i) {
        bytes[at + i] = std::uint8_t(text[i]);
    }
    if (at + text.size() < bytes.size()) bytes[at + text.size()] = 0;
}

}  // namespace

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // With seed 3, byte 0 is 0x41 + 3 = 0x44, and byte 25 wraps: 178 % 176 = 2 gives 0x43.
        bytes[i] = std::uint8_t(0x41 + (i * 7 + seed) % 0xB0);  // 0x41..0xF0, never 0
    }
    return bytes;
}

Bytes Record0(const std::string& oldTitle, std::size_t size) {
    Bytes bytes = Pattern(size, 3);
    PutText(bytes, kRecord0TitleOffset, oldTitle);
    return bytes;
}

Bytes AppInfoBlock(std::uint8_t lengthByte0, std::uint8_t lengthByte1, const std::string& oldTitle,
                   std::uint16_t flagWord, std::size_t size) {
    Bytes bytes = Pattern(size, 11);
    // The size checks here allow blocks too short for a field; the flag word needs at least 94
    // bytes.
    if (size > 0) bytes[0] = lengthByte0;
    if (size > 1) bytes[1] = lengthByte1;
    PutText(bytes, kAppInfoTitleOffset, oldTitle);
    // Written after the title, so it wins where they meet: a title of 90 characters fills bytes 2
    // to 91 and loses its NUL at 92 to the flag word.
    if (size >= kAppInfoFlagOffset + 2) PutBE16(bytes, kAppInfoFlagOffset, flagWord);
    return bytes;
}

RchBuilder::RchBuilder() : type_(0x52434831u) {}  // 'RCH1'

RchBuilder& RchBuilder::Type(std::uint32_t type) {
    type_ = type;
    return *this;
}

RchBuilder& RchBuilder::AddRecord(Bytes data) {
    records_.push_back(std::move(data));
    return *this;
}

RchBuilder& RchBuilder::AppInfo(Bytes block, bool atEnd) {
    appInfo_ = std::move(block);
    hasAppInfo_ = true;
    appInfoAtEnd_ = atEnd;
    return *this;
}

RchBuilder& RchBuilder::ForceAppInfoId(std::uint32_t id) {
    forcedAppInfoId_ = id;
    return *this;
}

RchBuilder& RchBuilder::ForceCount(std::uint16_t count) {
    forcedCount_ = count;
    return *this;
}

RchBuilder& RchBuilder::ForceOffset(std::size_t index, std::uint32_t offset) {
    // The index must be below the number of records, since the entry's place is computed as 78 +
    // index * 8 without a check against the list.
    forcedOffsets_.emplace_back(index, offset);
    return *this;
}

Bytes RchBuilder::Build() {
    Bytes file = Pattern(kHeaderSize, 29);
    PutText(file, 0, "Titled test document");  // name, NUL-terminated in its 32 bytes
    PutBE32(file, 60, type_);
    PutBE32(file, 64, 0x54657374u);  // creator 'Test'
    PutBE32(file, 72, 0);            // nextRecordListID

    const std::size_t count = records_.size();
    // Room for the list must exist before any part is appended, as the file size is then the next
    // part's offset. Two records give 78 + 16 + 2 = 96; a 110-byte block placed first puts record
    // 0 at 206.
    file.resize(kHeaderSize + count * kEntrySize + kGapSize, 0);

    appInfoOffset_ = 0;
    if (hasAppInfo_ && !appInfoAtEnd_) {
        appInfoOffset_ = std::uint32_t(file.size());
        file.insert(file.end(), appInfo_.begin(), appInfo_.end());
    }
    recordOffsets_.clear();
    for (const Bytes& record : records_) {
        recordOffsets_.push_back(std::uint32_t(file.size()));
        file.insert(file.end(), record.begin(), record.end());
    }
    if (hasAppInfo_ && appInfoAtEnd_) {
        appInfoOffset_ = std::uint32_t(file.size());
        file.insert(file.end(), appInfo_.begin(), appInfo_.end());
    }

    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kHeaderSize + i * kEntrySize;
        PutBE32(file, entry, recordOffsets_[i]);
        file[entry + 4] = 0x40;                    // attributes
        file[entry + 5] = std::uint8_t(0x10 + i);  // unique ID
        file[entry + 6] = 0x20;
        file[entry + 7] = std::uint8_t(0x30 + i);
    }
    for (const auto& forced : forcedOffsets_) {
        // Comes after the computed entries so that it overrides them; for an index forced twice,
        // the last call counts.
        PutBE32(file, kHeaderSize + forced.first * kEntrySize, forced.second);
    }
    // The offset stays 0 when no block was added, unless an ID is forced.
    PutBE32(file, 52, forcedAppInfoId_ ? *forcedAppInfoId_ : appInfoOffset_);
    PutBE32(file, 56, 0);  // sortInfoID
    PutBE16(file, 76, forcedCount_ ? *forcedCount_ : std::uint16_t(count));
    return file;
}

}  // namespace rch
