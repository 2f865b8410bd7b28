// platform/posix/Memory.cpp -- movable memory objects (GlobalAlloc and
// friends) over malloc.
//
// A handle points at a small header that stays put for the object's life;
// the header points at the data, which may move when the object is
// reallocated. The header also keeps the lock count, so that the calls keep
// the Win32 meaning:
//   GlobalLock    the data's address, and one more lock; null for no object
//   GlobalUnlock  one lock fewer; true while still locked, false when the
//                 count reaches zero (error 0) or the object was not locked
//                 (error 158). Callers ignore the answer.
//   GlobalReAlloc same handle, data copied; refused while locked if it would
//                 have to move, so a locked address never dangles
//   GlobalFree    null on success, the handle itself on failure
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/posix/PosixInternal.h"

namespace os {
namespace posix {

namespace {

// Marks a live header; cleared when the object is freed, so that a freed or
// foreign handle is refused rather than trusted.
constexpr std::uint32_t kLiveMagic = 0x4D454D4Fu;  // "MEMO"

// GMEM_ZEROINIT: new bytes are zero-filled.
constexpr std::uint32_t kMemZeroInit = 0x0040u;

// No object may be larger than this; anything bigger is refused as Windows
// refuses it, with "not enough memory".
constexpr std::size_t kLargestObject = 0x7FFFFFFFu;

struct MemHeader {
    std::uint32_t magic;
    std::uint32_t locks;
    std::size_t size;
    void* data;
};

MemHeader* LiveHeader(MemHandle memory) {
    MemHeader* header = static_cast<MemHeader*>(memory);
    if (header == nullptr || header->magic != kLiveMagic) {
        SetError(kErrorInvalidHandle, EINVAL);
        return nullptr;
    }
    return header;
}

// malloc of at least one byte, so a zero-byte object still has an address.
void* AllocateData(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

}  // namespace

MemHandle GlobalAllocImpl(std::uint32_t flags, std::size_t bytes) {
    // Every object is movable here, whatever the flags say.
    if (bytes > kLargestObject) {
        SetError(kErrorNotEnoughMemory, ENOMEM);
        return nullptr;
    }
    MemHeader* header = static_cast<MemHeader*>(std::malloc(sizeof(MemHeader)));
    void* data = header != nullptr ? AllocateData(bytes) : nullptr;
    if (data == nullptr) {
        std::free(header);
        SetError(kErrorNotEnoughMemory, ENOMEM);
        return nullptr;
    }
    if ((flags & kMemZeroInit) != 0) std::memset(data, 0, bytes);
    header->magic = kLiveMagic;
    header->locks = 0;
    header->size = bytes;
    header->data = data;
    return header;
}

void* GlobalLockImpl(MemHandle memory) {
    MemHeader* header = LiveHeader(memory);
    if (header == nullptr) return nullptr;
    ++header->locks;
    return header->data;
}

bool GlobalUnlockImpl(MemHandle memory) {
    MemHeader* header = LiveHeader(memory);
    if (header == nullptr) return false;
    if (header->locks == 0) {
        SetError(kErrorNotLocked, 0);
        return false;
    }
    --header->locks;
    if (header->locks == 0) {
        SetError(kErrorSuccess, 0);
        return false;
    }
    return true;
}

MemHandle GlobalReAllocImpl(MemHandle memory, std::size_t bytes, std::uint32_t flags) {
    MemHeader* header = LiveHeader(memory);
    if (header == nullptr) return nullptr;
    if (bytes > kLargestObject) {
        SetError(kErrorNotEnoughMemory, ENOMEM);
        return nullptr;
    }
    if (header->locks != 0) {
        // A locked object may only shrink, which it does in place.
        if (bytes > header->size) {
            SetError(kErrorNotEnoughMemory, ENOMEM);
            return nullptr;
        }
        header->size = bytes;
        return header;
    }
    void* data = std::realloc(header->data, bytes == 0 ? 1 : bytes);
    if (data == nullptr) {
        SetError(kErrorNotEnoughMemory, ENOMEM);
        return nullptr;  // the old data stays as it was
    }
    if ((flags & kMemZeroInit) != 0 && bytes > header->size) {
        std::memset(static_cast<char*>(data) + header->size, 0, bytes - header->size);
    }
    header->data = data;
    header->size = bytes;
    return header;
}

MemHandle GlobalFreeImpl(MemHandle memory) {
    MemHeader* header = LiveHeader(memory);
    if (header == nullptr) return memory;
    header->magic = 0;
    std::free(header->data);
    std::free(header);
    return nullptr;
}

}  // namespace posix
}  // namespace os
