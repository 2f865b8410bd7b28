// memory/Block.cpp -- sized memory blocks over the system's movable memory.
//
// A block is one movable memory object: a u32 size prefix (little-endian,
// data bytes only) followed by the data. The prefix is the only record of the
// length, since the system may hand out more than was asked for. Every
// function that looks inside a block locks and unlocks it itself and leaves
// the caller's lock count as it found it.
//
// Null handles: BlockLock answers null, BlockSize 0, BlockAppend null, and
// BlockUnlock and BlockFree do nothing.
#include "memory/Block.h"

#include <cstring>
#include <type_traits>

#include "platform/os.h"

static_assert(std::is_same<BlockHandle, os::MemHandle>::value,
              "a block handle is the system's memory object");

namespace {

void StorePrefix(std::uint8_t* object, std::uint32_t size) {
    object[0] = std::uint8_t(size);
    object[1] = std::uint8_t(size >> 8);
    object[2] = std::uint8_t(size >> 16);
    object[3] = std::uint8_t(size >> 24);
}

std::uint32_t LoadPrefix(const std::uint8_t* object) {
    return std::uint32_t(object[0]) | (std::uint32_t(object[1]) << 8) |
           (std::uint32_t(object[2]) << 16) | (std::uint32_t(object[3]) << 24);
}

// The start of the memory object (the prefix), locked; null when the system
// cannot lock it.
std::uint8_t* LockObject(BlockHandle block) {
    if (block == nullptr) {
        return nullptr;
    }
    return static_cast<std::uint8_t*>(os::GlobalLock(block));
}

}  // namespace

BlockHandle BlockNew(std::int32_t size) {
    if (size < 0) {
        return nullptr;
    }
    const std::size_t bytes = std::size_t(std::uint32_t(size)) + kBlockPrefixSize;
    BlockHandle block = os::GlobalAlloc(os::kMemMoveable, bytes);
    if (block == nullptr) {
        return nullptr;
    }
    std::uint8_t* object = LockObject(block);
    if (object == nullptr) {
        os::GlobalFree(block);
        return nullptr;
    }
    StorePrefix(object, std::uint32_t(size));
    os::GlobalUnlock(block);
    return block;
}

std::uint8_t* BlockLock(BlockHandle block) {
    std::uint8_t* object = LockObject(block);
    return object == nullptr ? nullptr : object + kBlockPrefixSize;
}

void BlockUnlock(BlockHandle block) {
    if (block != nullptr) {
        os::GlobalUnlock(block);
    }
}

void BlockFree(BlockHandle block) {
    if (block != nullptr) {
        os::GlobalFree(block);
    }
}

std::uint32_t BlockSize(BlockHandle block) {
    std::uint8_t* object = LockObject(block);
    if (object == nullptr) {
        return 0;
    }
    const std::uint32_t size = LoadPrefix(object);
    os::GlobalUnlock(block);
    return size;
}

BlockHandle BlockAppend(const void* bytes, BlockHandle block, std::int32_t count) {
    if (block == nullptr || (count > 0 && bytes == nullptr)) {
        return nullptr;
    }
    std::uint8_t* object = LockObject(block);
    if (object == nullptr) {
        return nullptr;
    }
    const std::uint32_t oldSize = LoadPrefix(object);
    os::GlobalUnlock(block);

    // Computed in 32 bits on every build, so a block behaves the same on the
    // 64-bit native build as on the 32-bit product.
    const std::uint32_t newSize = oldSize + std::uint32_t(count);
    if (std::int32_t(newSize) < 0) {
        return nullptr;
    }
    if (newSize + kBlockPrefixSize >= kBlockSizeLimit) {
        return nullptr;
    }

    BlockHandle grown = os::GlobalReAlloc(block, std::size_t(newSize) + kBlockPrefixSize, 0);
    if (grown == nullptr) {
        return nullptr;  // the system keeps the block as it was
    }
    object = LockObject(grown);
    if (object == nullptr) {
        return nullptr;  // the prefix still holds the old size
    }
    StorePrefix(object, newSize);
    if (count > 0) {
        std::memcpy(object + kBlockPrefixSize + oldSize, bytes, std::size_t(count));
    }
    os::GlobalUnlock(grown);
    return grown;
}
