// platform/posix/Errors.cpp -- Win32 error numbers on POSIX.
//
// Everything above the seam reads failures as Win32 error numbers, so that
// HERR_FROM_OS(e) means the same on both builds. This file holds:
//   1. The errno -> Win32 table (one line per pair, one answer for the rest)
//   2. The last error (Win32 number and the errno behind it)
//   3. Short texts for the numbers (ErrorText)
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>

#include "platform/posix/PosixInternal.h"

namespace os {
namespace posix {

// ---------------------------------------------------------------------------
// 1. The errno -> Win32 table
// ---------------------------------------------------------------------------

namespace {

// What an errno that the table does not list becomes: the generic I/O
// device failure, which callers treat as "the system refused".
constexpr std::uint32_t kUnlistedErrno = kErrorIoDevice;

struct ErrnoPair {
    int native;
    std::uint32_t win32;
};

// ENOENT is listed as "file not found"; SetErrorForPath turns it into "path
// not found" when the folder itself is missing, as Windows tells them apart.
constexpr ErrnoPair kErrnoTable[] = {
    {ENOENT, kErrorFileNotFound},      {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},  {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},      {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},  // CreateFileA/DeleteFileA on a folder
    {EBADF, kErrorInvalidHandle},      {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},      {EROFS, kErrorWriteProtect},
    {ETXTBSY, kErrorSharingViolation}, {EBUSY, kErrorSharingViolation},
    {EAGAIN, kErrorLockViolation},     {ENOTSUP, kErrorNotSupported},
    {EEXIST, kErrorFileExists},        {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},          {EDQUOT, kErrorDiskFull},
    {EFBIG, kErrorFileTooLarge},       {EILSEQ, kErrorInvalidName},
    {ENOTEMPTY, kErrorDirNotEmpty},    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ELOOP, kErrorCantResolveName},    {ENXIO, kErrorNotReady},
    {ENODEV, kErrorNotReady},          {EIO, kErrorIoDevice},
};

}  // namespace

std::uint32_t Win32FromErrno(int error) {
    for (const ErrnoPair& pair : kErrnoTable) {
        if (pair.native == error) return pair.win32;
    }
    return kUnlistedErrno;
}

// ---------------------------------------------------------------------------
// 2. The last error
// ---------------------------------------------------------------------------
//
// One value for the process: the library is single-threaded (every call
// runs on the host's calling thread), so no thread-local storage is needed.

namespace {
std::uint32_t gLastError = kErrorSuccess;
int gLastNative = 0;
}  // namespace

void SetError(std::uint32_t win32, int native) {
    gLastError = win32;
    gLastNative = native;
}

void SetErrorFromErrno(int error) { SetError(Win32FromErrno(error), error); }

void SetErrorForPath(int error, const std::string& path) {
    if (error != ENOENT) {
        SetErrorFromErrno(error);
        return;
    }
    // The folder part: everything before the last '/', or "." for a bare name.
    std::string::size_type slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (folder.empty()) folder = "/";
    struct stat info;
    bool folderThere = ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    SetError(folderThere && !path.empty() ? kErrorFileNotFound : kErrorPathNotFound, error);
}

std::uint32_t GetLastErrorImpl() { return gLastError; }

void SetLastErrorImpl(std::uint32_t error) {
    gLastError = error;
    gLastNative = 0;
}

}  // namespace posix

int LastNativeError() { return posix::gLastNative; }

// ---------------------------------------------------------------------------
// 3. Short texts
// ---------------------------------------------------------------------------

using namespace posix;

namespace {

struct ErrorTextPair {
    std::uint32_t error;
    const char* text;
};

constexpr ErrorTextPair kErrorTexts[] = {
    {kErrorSuccess, "success"},
    {kErrorFileNotFound, "file not found"},
    {kErrorPathNotFound, "path not found"},
    {kErrorTooManyOpenFiles, "too many open files"},
    {kErrorAccessDenied, "access denied"},
    {kErrorInvalidHandle, "invalid handle"},
    {kErrorNotEnoughMemory, "not enough memory"},
    {kErrorOutOfMemory, "out of memory"},
    {kErrorNotSameDevice, "not the same device"},
    {kErrorWriteProtect, "write protected"},
    {kErrorNotReady, "device not ready"},
    {kErrorSharingViolation, "sharing violation"},
    {kErrorLockViolation, "lock violation"},
    {kErrorHandleEof, "end of file"},
    {kErrorNotSupported, "not supported"},
    {kErrorFileExists, "file exists"},
    {kErrorInvalidParameter, "invalid parameter"},
    {kErrorBufferOverflow, "buffer too small"},
    {kErrorDiskFull, "disk full"},
    {kErrorInvalidName, "invalid name"},
    {kErrorModNotFound, "module not found"},
    {kErrorProcNotFound, "procedure not found"},
    {kErrorNegativeSeek, "negative seek"},
    {kErrorDirNotEmpty, "folder not empty"},
    {kErrorNotLocked, "not locked"},
    {kErrorAlreadyExists, "already exists"},
    {kErrorFilenameExcedRange, "name too long"},
    {kErrorFileTooLarge, "file too large"},
    {kErrorDirectory, "invalid folder name"},
    {kErrorIoDevice, "I/O device error"},
    {kErrorCantResolveName, "cannot resolve name"},
};

}  // namespace

const char* ErrorText(std::uint32_t error) {
    for (const ErrorTextPair& pair : kErrorTexts) {
        if (pair.error == error) return pair.text;
    }
    return "unknown error";
}

}  // namespace os
