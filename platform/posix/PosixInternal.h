// platform/posix/PosixInternal.h -- what the POSIX backend's files share.
//
// Each file of posix/ implements one group of the seam's calls (NameImpl for
// each Name of OS_SEAM_CALLS); this header declares them all from the list,
// so that System.cpp can put the table together, and holds the helpers that
// the groups share.
#ifndef MORVATCH_PLATFORM_POSIX_INTERNAL_H
#define MORVATCH_PLATFORM_POSIX_INTERNAL_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/os.h"

namespace os {
namespace posix {

// ---------------------------------------------------------------------------
// Errors.cpp: the last error
// ---------------------------------------------------------------------------

// Win32 numbers that os.h does not name; only this backend produces them.
constexpr std::uint32_t kErrorNotReady = 21;           // ERROR_NOT_READY
constexpr std::uint32_t kErrorBufferOverflow = 111;    // ERROR_BUFFER_OVERFLOW
constexpr std::uint32_t kErrorNotLocked = 158;         // ERROR_NOT_LOCKED
constexpr std::uint32_t kErrorFileTooLarge = 223;      // ERROR_FILE_TOO_LARGE
constexpr std::uint32_t kErrorCantResolveName = 1921;  // ERROR_CANT_RESOLVE_FILENAME

// Win32 number for an errno, from the one mapping table.
std::uint32_t Win32FromErrno(int error);

// Records a failure: the Win32 number and the errno behind it (0 when the
// failure is our own, as a sharing violation is).
void SetError(std::uint32_t win32, int native);

// Records errno as the failure, mapped through the table.
void SetErrorFromErrno(int error);

// As SetErrorFromErrno, but tells a missing folder (3) from a missing file
// (2) on ENOENT by looking at the folder of `path`.
void SetErrorForPath(int error, const std::string& path);

// ---------------------------------------------------------------------------
// Files.cpp
// ---------------------------------------------------------------------------

// A path in the form the system takes: as it is, backslashes included.
std::string NativePath(const char* path);

// Whether the path ends with '/', the only separator.
bool EndsWithSeparator(const std::string& path);

// open(2) that retries an interrupted call; the descriptor is close-on-exec.
int RobustOpen(const char* path, int flags, mode_t mode);

// open(2) that never waits for a FIFO's other end and retries an
// interrupted call; the descriptor is close-on-exec and non-blocking.
int OpenWithoutWaiting(const char* path, int flags, mode_t mode);

// close(2) that leaves errno as it was.
void RobustClose(int fd);

// ---------------------------------------------------------------------------
// Times.cpp
// ---------------------------------------------------------------------------

// FILETIME <-> Unix time (seconds and nanoseconds since 1970 UTC).
FileTime FileTimeFromUnix(std::int64_t seconds, long nanoseconds);
void UnixFromFileTime(const FileTime& time, std::int64_t* seconds, long* nanoseconds);

// ---------------------------------------------------------------------------
// The calls, one NameImpl per entry of the list
// ---------------------------------------------------------------------------
//
// Errors.cpp: the last error. Files.cpp: files and directory entries.
// Scratch.cpp: the temporary folder and temporary names. Times.cpp: time
// conversions. Memory.cpp: movable memory. System.cpp: drives, code pages, modules, the yield, and the table.

#define OS_POSIX_DECLARE_IMPL(Name, Signature, Failure, Error) SeamFunction<Signature> Name##Impl;
OS_SEAM_CALLS(OS_POSIX_DECLARE_IMPL)
#undef OS_POSIX_DECLARE_IMPL

}  // namespace posix
}  // namespace os

#endif  // MORVATCH_PLATFORM_POSIX_INTERNAL_H
