// platform/posix/PosixInternal.h -- what the POSIX backend's files share.
//
// Each file of posix/ implements one group of entries of os::CallTable;
// this header declares them so that System.cpp can put the table together,
// and holds the error helpers every group uses.
#ifndef MORVATCH_PLATFORM_POSIX_INTERNAL_H
#define MORVATCH_PLATFORM_POSIX_INTERNAL_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/os.h"

namespace os {
namespace posix {

// --- Errors.cpp: the last error -------------------------------------------

// Win32 numbers that os.h does not name; only this backend produces them.
constexpr std::uint32_t kErrorNotReady = 21;           // ERROR_NOT_READY
constexpr std::uint32_t kErrorBufferOverflow = 111;    // ERROR_BUFFER_OVERFLOW
constexpr std::uint32_t kErrorModNotFound = 126;       // ERROR_MOD_NOT_FOUND
constexpr std::uint32_t kErrorProcNotFound = 127;      // ERROR_PROC_NOT_FOUND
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

std::uint32_t GetLastErrorImpl();
void SetLastErrorImpl(std::uint32_t error);

// --- Files.cpp ------------------------------------------------------------

// A path in the form the system takes: '\\' becomes '/'.
std::string NativePath(const char* path);

// open(2) that never waits for a FIFO's other end and retries an
// interrupted call; the descriptor is close-on-exec and non-blocking.
int OpenWithoutWaiting(const char* path, int flags, mode_t mode);

// close(2) that leaves errno as it was.
void RobustClose(int fd);

FileHandle OpenFileImpl(const char* path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition);
bool CloseFileImpl(FileHandle file);
bool ReadFileImpl(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read);
bool WriteFileImpl(FileHandle file, const void* buffer, std::uint32_t count,
                   std::uint32_t* written);
std::uint32_t SetFilePointerImpl(FileHandle file, std::int32_t distance, std::uint32_t origin);
bool SetEndOfFileImpl(FileHandle file);
std::uint32_t GetFileSizeImpl(FileHandle file);
bool SetFileTimeImpl(FileHandle file, const FileTime* creation, const FileTime* lastAccess,
                     const FileTime* lastWrite);
bool DuplicateFileImpl(FileHandle file, FileHandle* duplicate);
bool FindEntryImpl(const char* path, DirEntry* entry);
bool DeleteFileImpl(const char* path);
bool MoveFileImpl(const char* from, const char* to);
bool CopyFileImpl(const char* from, const char* to, bool failIfExists);
int StatImpl(const char* path, std::uint32_t* mode);
int TouchNowImpl(const char* path);
std::uint32_t GetTempPathImpl(std::uint32_t size, char* buffer);
std::uint32_t GetTempFileNameImpl(const char* folder, const char* prefix, std::uint32_t unique,
                                  char* name);

// --- Times.cpp ------------------------------------------------------------

// FILETIME <-> Unix time (seconds and nanoseconds since 1970 UTC).
FileTime FileTimeFromUnix(std::int64_t seconds, long nanoseconds);
void UnixFromFileTime(const FileTime& time, std::int64_t* seconds, long* nanoseconds);

bool FileTimeToLocalFileTimeImpl(const FileTime* utc, FileTime* local);
bool LocalFileTimeToFileTimeImpl(const FileTime* local, FileTime* utc);
bool FileTimeToSystemTimeImpl(const FileTime* time, SystemTime* system);
bool SystemTimeToFileTimeImpl(const SystemTime* system, FileTime* time);

// --- Memory.cpp -----------------------------------------------------------

MemHandle GlobalAllocImpl(std::uint32_t flags, std::size_t bytes);
void* GlobalLockImpl(MemHandle memory);
bool GlobalUnlockImpl(MemHandle memory);
MemHandle GlobalReAllocImpl(MemHandle memory, std::size_t bytes, std::uint32_t flags);
MemHandle GlobalFreeImpl(MemHandle memory);

}  // namespace posix
}  // namespace os

#endif  // MORVATCH_PLATFORM_POSIX_INTERNAL_H
