// memory/OwnedBlock.h -- owners of a block and of a block's lock.
//
// OwnedBlock frees its block when it goes; LockedBytes holds one lock of a
// block for as long as it lives. Every piece of code that keeps a block or
// a lock across work that may raise uses them, so that a failure anywhere
// in between gives back the memory and the lock. A LockedBytes must go
// before the block it locks (declare it later, in an inner scope).
#ifndef MORVATCH_MEMORY_OWNEDBLOCK_H
#define MORVATCH_MEMORY_OWNEDBLOCK_H

#include <cstdint>

#include "memory/Block.h"

class OwnedBlock {
public:
    explicit OwnedBlock(BlockHandle block = nullptr) : handle(block) {}
    ~OwnedBlock() { BlockFree(handle); }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;

    // Frees the block held and takes `block` instead.
    void Reset(BlockHandle block) {
        BlockFree(handle);
        handle = block;
    }
    // Gives the block up to the caller, who frees it.
    BlockHandle Release() {
        BlockHandle block = handle;
        handle = nullptr;
        return block;
    }
    BlockHandle Get() const { return handle; }
    bool Held() const { return handle != nullptr; }

    // Grows the block by `count` bytes from `bytes`; false, with the block
    // as it was, when it cannot.
    bool Append(const void* bytes, std::uint32_t count) {
        BlockHandle grown = BlockAppend(bytes, handle, std::int32_t(count));
        if (grown == nullptr) {
            return false;
        }
        handle = grown;
        return true;
    }

private:
    BlockHandle handle;
};

class LockedBytes {
public:
    explicit LockedBytes(BlockHandle block) : handle(block), bytes(BlockLock(block)) {}
    explicit LockedBytes(const OwnedBlock& block) : LockedBytes(block.Get()) {}
    ~LockedBytes() {
        if (bytes != nullptr) {
            BlockUnlock(handle);
        }
    }
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;

    // The block's first data byte; null when it could not be locked (or
    // there is no block).
    std::uint8_t* Get() const { return bytes; }
    bool Held() const { return bytes != nullptr; }

private:
    BlockHandle handle;
    std::uint8_t* bytes;
};

#endif  // MORVATCH_MEMORY_OWNEDBLOCK_H
