// tests/support/RchBuilder.h -- titled document (RCH1) databases for tests.
//
// Builds a database image in memory: the 78-byte header, the record list,
// two gap bytes, the application-info block (when there is one) and the
// records, every offset big-endian. The bytes that the title update must not
// touch are filled with a non-zero pattern, so a test sees any stray write.
// Everything a damaged or unusual database needs (a stored count, offsets,
// appInfoID that do not match the layout) can be forced.
#ifndef MORVATCH_TESTS_SUPPORT_RCHBUILDER_H
#define MORVATCH_TESTS_SUPPORT_RCHBUILDER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rch {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kRecord0HeadSize = 94;
constexpr std::uint32_t kRecord0TitleOffset = 30;
constexpr std::uint32_t kAppInfoTitleOffset = 2;
constexpr std::uint32_t kAppInfoFlagOffset = 92;
constexpr std::uint32_t kAppInfoFullSize = 110;

// `size` bytes of a pattern that holds no zero byte; `seed` varies it.
Bytes Pattern(std::size_t size, std::uint8_t seed);

// Record 0 of `size` bytes: pattern, with `oldTitle` and its NUL at 30.
Bytes Record0(const std::string& oldTitle, std::size_t size = 120);

// An application-info block of `size` bytes: the length word bytes as
// given (stored first byte first), `oldTitle` and its NUL at 2, the flag
// word big-endian at 92 (when the block reaches it), pattern elsewhere.
Bytes AppInfoBlock(std::uint8_t lengthByte0, std::uint8_t lengthByte1, const std::string& oldTitle,
                   std::uint16_t flagWord, std::size_t size = kAppInfoFullSize);

class RchBuilder {
public:
    RchBuilder();

    RchBuilder& Type(std::uint32_t type);
    RchBuilder& AddRecord(Bytes data);
    // The block, placed after the record list (or at the very end of the
    // file, after the records).
    RchBuilder& AppInfo(Bytes block, bool atEnd = false);
    // Stores this appInfoID whatever the layout is.
    RchBuilder& ForceAppInfoId(std::uint32_t id);
    // Stores this numRecords; the list still holds AddRecord's entries.
    RchBuilder& ForceCount(std::uint16_t count);
    // Stores this offset in entry `index` of the list.
    RchBuilder& ForceOffset(std::size_t index, std::uint32_t offset);

    Bytes Build();

    // Where Build placed things.
    std::uint32_t AppInfoOffset() const { return appInfoOffset_; }
    std::uint32_t RecordOffset(std::size_t index) const { return recordOffsets_.at(index); }

private:
    std::uint32_t type_;
    std::vector<Bytes> records_;
    Bytes appInfo_;
    bool hasAppInfo_ = false;
    bool appInfoAtEnd_ = false;
    std::optional<std::uint32_t> forcedAppInfoId_;
    std::optional<std::uint16_t> forcedCount_;
    std::vector<std::pair<std::size_t, std::uint32_t>> forcedOffsets_;
    std::uint32_t appInfoOffset_ = 0;
    std::vector<std::uint32_t> recordOffsets_;
};

}  // namespace rch

#endif  // MORVATCH_TESTS_SUPPORT_RCHBUILDER_H
