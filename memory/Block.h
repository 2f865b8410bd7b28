// memory/Block.h -- sized memory blocks.
//
// A block is one movable memory object of the system laid out as a u32
// size prefix (little-endian, the number of data bytes, the prefix not
// counted) followed by the data. The handle names the block for its whole
// life; growing it keeps the handle, though the data may move, so data is
// reached only between BlockLock and BlockUnlock. New data is not zeroed.
#ifndef MORVATCH_MEMORY_BLOCK_H
#define MORVATCH_MEMORY_BLOCK_H

#include <cstdint>

// A block handle: the system's movable memory object (os::MemHandle;
// memory/Block.cpp checks that the two agree). Null is "no block".
using BlockHandle = void*;

// Bytes of the size prefix in front of a block's data.
constexpr std::uint32_t kBlockPrefixSize = 4;

// A block's data never grows to this many bytes plus the prefix.
constexpr std::uint32_t kBlockSizeLimit = 0x7FFFFFFFu;

// A block of `size` data bytes, or null when size is negative or the system
// has no memory.
BlockHandle BlockNew(std::int32_t size);

// Locks the block and returns its first data byte, or null (a null handle).
std::uint8_t* BlockLock(BlockHandle block);

// Undoes one BlockLock. A null handle is ignored.
void BlockUnlock(BlockHandle block);

// Releases the block. A null handle is ignored.
void BlockFree(BlockHandle block);

// Grows the block by `count` bytes copied from `bytes` (a negative count
// shortens it and copies nothing). Returns the same handle, or null with the
// block unchanged and still valid. A null handle answers null.
BlockHandle BlockAppend(const void* bytes, BlockHandle block, std::int32_t count);

// The size prefix; 0 for a null handle.
std::uint32_t BlockSize(BlockHandle block);

#endif  // MORVATCH_MEMORY_BLOCK_H
