// file/ByteOrder.h -- numbers as the files we read and write store them.
//
// Every number of a Palm database is big-endian (the one exception, the
// length word of an RCH1 application-info block, is described in
// pdb/TitledLayout.h), and so is every number of a preparation's journal.
// The bytes are taken and put one by one, so nothing here depends on the
// host's byte order.
#ifndef MORVATCH_FILE_BYTEORDER_H
#define MORVATCH_FILE_BYTEORDER_H

#include <cstdint>

inline std::uint32_t ReadBE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
inline std::uint16_t ReadBE16(const std::uint8_t* p) {
    return std::uint16_t((std::uint32_t(p[0]) << 8) | std::uint32_t(p[1]));
}
inline void WriteBE16(std::uint16_t value, std::uint8_t* p) {
    p[0] = std::uint8_t(value >> 8);
    p[1] = std::uint8_t(value);
}
inline void WriteBE32(std::uint32_t value, std::uint8_t* p) {
    p[0] = std::uint8_t(value >> 24);
    p[1] = std::uint8_t(value >> 16);
    p[2] = std::uint8_t(value >> 8);
    p[3] = std::uint8_t(value);
}
inline std::uint64_t ReadBE64(const std::uint8_t* p) {
    return (std::uint64_t(ReadBE32(p)) << 32) | ReadBE32(p + 4);
}
inline void WriteBE64(std::uint64_t value, std::uint8_t* p) {
    WriteBE32(std::uint32_t(value >> 32), p);
    WriteBE32(std::uint32_t(value), p + 4);
}

#endif  // MORVATCH_FILE_BYTEORDER_H
