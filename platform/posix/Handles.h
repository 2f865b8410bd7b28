// platform/posix/Handles.h -- the POSIX backend's table of open handles.
//
// A FileHandle names an entry of this table, never a descriptor:
// descriptors are small numbers that POSIX reuses at once, and the table
// lets the backend keep each handle's access and sharing the way Windows
// keeps them (see Handles.cpp).
#ifndef MORVATCH_PLATFORM_POSIX_HANDLES_H
#define MORVATCH_PLATFORM_POSIX_HANDLES_H

#include <cstdint>

#include "platform/os.h"
#include "platform/posix/Sharing.h"

namespace os {
namespace posix {

struct Handle {
    FileHandle id;  // 0 when the slot is free
    int fd;
    FileObject* object;  // shared by the handle's duplicates
};

// The handle's entry, or null with ERROR_INVALID_HANDLE.
Handle* FindHandle(FileHandle file);

// Adds a handle for `fd` on `object` (counting it there); kInvalidFile with
// ERROR_TOO_MANY_OPEN_FILES when every slot is taken (the caller still owns
// `fd` then).
FileHandle AddHandle(int fd, FileObject* object);

// The handle's entry when it was opened with `access`; null with
// ERROR_INVALID_HANDLE for no handle, or ERROR_ACCESS_DENIED without that
// access (as ReadFile on a handle without read access fails with 5).
Handle* FindHandleWithAccess(FileHandle file, std::uint32_t access);

}  // namespace posix
}  // namespace os

#endif  // MORVATCH_PLATFORM_POSIX_HANDLES_H
