// platform/posix/Handles.cpp -- the POSIX backend's table of open handles.
//
// One FileObject per successful OpenFile: its access and sharing and its
// place in the sharing table. DuplicateFile adds a handle (with a dup'ed
// descriptor) to the same object, as DuplicateHandle does on Windows, so the
// object's sharing lasts until its last handle closes.
//
// The table is a fixed array of plain slots, constant-initialised: it exists
// before any static constructor runs and needs no destructor, so it is still
// there for a static destructor that closes a file (the log's, at unload),
// and unloading the plug-in leaves nothing of it behind.
#include "platform/posix/Handles.h"

#include <cerrno>
#include <cstddef>

#include "platform/posix/PosixInternal.h"

namespace os {
namespace posix {

namespace {

// More handles than the library ever holds at once (a few); beyond this an
// open fails with ERROR_TOO_MANY_OPEN_FILES.
constexpr std::size_t kHandleSlots = 256;

// Handle values start well away from 0 and -1 and step by 4, as Windows
// handles do, so a stray small integer is not taken for a handle. Each slot
// hands out a new value every time it is reused (its use count is part of
// the value), so a handle that was closed stays invalid.
constexpr FileHandle kFirstHandle = 0x100;
constexpr FileHandle kHandleStep = 4;

struct HandleTable {
    Handle slots[kHandleSlots];
    std::uint32_t uses[kHandleSlots];
};

HandleTable gHandles = {};

std::size_t SlotOf(FileHandle file) {
    return static_cast<std::size_t>((file - kFirstHandle) / kHandleStep) % kHandleSlots;
}

}  // namespace

// The handle's entry, or null with ERROR_INVALID_HANDLE.
Handle* FindHandle(FileHandle file) {
    if (file < kFirstHandle || (file - kFirstHandle) % kHandleStep != 0) {
        SetError(kErrorInvalidHandle, EBADF);
        return nullptr;
    }
    Handle& handle = gHandles.slots[SlotOf(file)];
    if (handle.id != file) {
        SetError(kErrorInvalidHandle, EBADF);
        return nullptr;
    }
    return &handle;
}

// Adds a handle for `fd` on `object` (counting it there); kInvalidFile with
// ERROR_TOO_MANY_OPEN_FILES when every slot is taken (the caller still owns
// `fd` then).
FileHandle AddHandle(int fd, FileObject* object) {
    for (std::size_t slot = 0; slot < kHandleSlots; ++slot) {
        Handle& handle = gHandles.slots[slot];
        if (handle.id != 0) continue;
        std::uint32_t use = ++gHandles.uses[slot];
        FileHandle id =
            kFirstHandle + (static_cast<FileHandle>(use) * static_cast<FileHandle>(kHandleSlots) +
                            static_cast<FileHandle>(slot)) *
                               kHandleStep;
        handle = Handle{id, fd, object};
        ++object->handles;
        return id;
    }
    SetError(kErrorTooManyOpenFiles, EMFILE);
    return kInvalidFile;
}

// The handle's entry when it was opened with `access`; null with
// ERROR_INVALID_HANDLE for no handle, or ERROR_ACCESS_DENIED without that
// access (as ReadFile on a handle without read access fails with 5).
Handle* FindHandleWithAccess(FileHandle file, std::uint32_t access) {
    Handle* handle = FindHandle(file);
    if (handle == nullptr) return nullptr;
    if ((handle->object->access & access) == 0) {
        SetError(kErrorAccessDenied, EBADF);
        return nullptr;
    }
    return handle;
}

}  // namespace posix
}  // namespace os
