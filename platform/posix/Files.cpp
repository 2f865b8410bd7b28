// platform/posix/Files.cpp -- files on POSIX, with the meaning of the Win32
// ANSI file calls.
//
// The layers above call the seam with the meaning of CreateFileA and
// friends; this file gives them the same behaviour on POSIX, failures
// included. Divisions:
//   1. Paths (only '/' separates) and system calls that retry an interruption
//   2. Opening, closing, reading, writing, positioning
//   3. Directory entries and whole files (find, delete, move, copy, stat)
// Beside it: the table of open handles and the file objects behind them in
// Handles.cpp, the scratch files made and the temporary folder in
// Scratch.cpp, the sharing rules between handles in Sharing.cpp.
//
// The file position is kept here too, in the file object that a handle and
// its duplicates share (as they share the file object on Windows): reads and
// writes go through pread and pwrite at that position, so that asking where
// a handle stands, or moving it, costs no system call. The library asks
// often: every layout read notes where it is before and after.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/posix/Handles.h"
#include "platform/posix/PosixInternal.h"
#include "platform/posix/Scratch.h"
#include "platform/posix/Sharing.h"

namespace os {
namespace posix {

// ---------------------------------------------------------------------------
// 1. Paths
// ---------------------------------------------------------------------------

// A backslash is an ordinary character of a POSIX name, and stays one: were
// it read as a separator, "inbox/..\\book.pdb" would name a file outside
// inbox/, a different file than the one the path spells.
std::string NativePath(const char* path) { return path != nullptr ? path : ""; }

bool EndsWithSeparator(const std::string& path) { return !path.empty() && path.back() == '/'; }

int RobustOpen(const char* path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Opens without waiting: a FIFO opened for reading alone would otherwise
// block until a writer comes. The descriptor is made blocking again once it
// is known to be a file worth keeping.
int OpenWithoutWaiting(const char* path, int flags, mode_t mode) {
    return RobustOpen(path, flags | O_NONBLOCK | O_NOCTTY, mode);
}

void RobustClose(int fd) {
    // Linux releases the descriptor even when close is interrupted, so it is
    // never retried.
    int saved = errno;
    ::close(fd);
    errno = saved;
}

namespace {

bool MakeBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// ftruncate(2) that retries an interrupted call.
int RobustTruncate(int fd, off_t length) {
    for (;;) {
        int result = ::ftruncate(fd, length);
        if (result == 0 || errno != EINTR) return result;
    }
}

// fsync(2) that retries an interrupted call.
int RobustFsync(int fd) {
    for (;;) {
        int result = ::fsync(fd);
        if (result == 0 || errno != EINTR) return result;
    }
}

// ---------------------------------------------------------------------------
// 2. Opening, closing, reading, writing, positioning
// ---------------------------------------------------------------------------

// The descriptor behind a handle. One that only reads (or neither reads nor
// writes) is read-only, so that looking at a file never opens it for
// writing: file watchers see no write, and a file we may not write can
// still be read. One that writes is read-write where the file allows it,
// because the sharing locks need a descriptor that can read (Sharing.cpp),
// and write-only otherwise. The handle's own access is enforced by the calls
// below, as on Windows (ReadFile on a handle without read access fails
// with 5).
int OpenDescriptor(const std::string& path, bool needWrite, int flags, mode_t mode = 0666) {
    if (!needWrite) return OpenWithoutWaiting(path.c_str(), O_RDONLY | flags, mode);
    int fd = OpenWithoutWaiting(path.c_str(), O_RDWR | flags, mode);
    if (fd >= 0) return fd;
    if (errno != EACCES && errno != EPERM) return -1;
    const int firstError = errno;
    fd = OpenWithoutWaiting(path.c_str(), O_WRONLY | flags, mode);
    if (fd < 0) errno = firstError;
    return fd;
}

// `scratch`: the path names a scratch file this process made, which is
// reopened without following a link and never made anew (Scratch.cpp).
int OpenForDisposition(const std::string& path, std::uint32_t access, std::uint32_t disposition,
                       bool scratch, bool* existed) {
    const bool needWrite = (access & kAccessWrite) != 0;
    const int noFollow = scratch ? O_NOFOLLOW : 0;
    *existed = true;
    switch (disposition) {
        case kOpenExisting:
            return OpenDescriptor(path, needWrite, noFollow);
        case kOpenExistingNoLink:
            return OpenDescriptor(path, needWrite, O_NOFOLLOW);
        case kCreateNew:
        case kCreateNewPrivate: {
            // A private file gets its mode in the open that makes it: set
            // afterwards, it would leave a moment in which others could open
            // it for reading and keep that descriptor.
            const mode_t mode = disposition == kCreateNewPrivate ? S_IRUSR | S_IWUSR : 0666;
            int fd = OpenDescriptor(path, needWrite, O_CREAT | O_EXCL, mode);
            if (fd >= 0) *existed = false;
            return fd;
        }
        case kCreateAlways:
            // The file is emptied only after the sharing check (a file that
            // another handle holds without sharing write must survive), so
            // it is opened without O_TRUNC. Overwriting needs write access.
            // A scratch file that is gone is not made again: whatever took
            // its place, or its absence, is not ours.
            if (scratch) return OpenDescriptor(path, true, noFollow);
            for (;;) {
                int fd = OpenDescriptor(path, true, O_CREAT | O_EXCL);
                if (fd >= 0) {
                    *existed = false;
                    return fd;
                }
                if (errno != EEXIST) return -1;
                fd = OpenDescriptor(path, true, 0);
                if (fd >= 0 || errno != ENOENT) return fd;
                // Removed between the two opens: try to create it again.
            }
        default:
            errno = EINVAL;
            return -1;
    }
}

// Whether a file just opened may stay open: 0, or the errno behind the
// error 5 that refuses it. Only regular files are files here: folders, pipes,
// sockets and devices have no place among Windows files, and a read from a
// pipe or a device could wait for ever or never end (/dev/zero). A file with
// no write bit at all is read-only, as FindEntry reports it, and Windows
// refuses to write it to everyone, root included; the system would let root
// write it, so the bits are checked here.
int RefusalOfKind(const struct stat& info, bool writesExisting) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    if (writesExisting && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    return 0;
}

}  // namespace

FileHandle OpenFileImpl(const char* path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition) {
    const bool createNew = disposition == kCreateNew || disposition == kCreateNewPrivate;
    const bool openExisting = disposition == kOpenExisting || disposition == kOpenExistingNoLink;
    if (path == nullptr || (!openExisting && !createNew && disposition != kCreateAlways)) {
        SetError(kErrorInvalidParameter, EINVAL);
        return kInvalidFile;
    }
    std::string native = NativePath(path);
    if (native.empty()) {
        SetError(kErrorPathNotFound, ENOENT);
        return kInvalidFile;
    }
    if (EndsWithSeparator(native)) {
        // "folder\\" names no file; Windows answers "path not found" or, for
        // an existing folder, "access denied".
        struct stat info;
        bool folder = ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        SetError(folder ? kErrorAccessDenied : kErrorPathNotFound, folder ? EISDIR : ENOENT);
        return kInvalidFile;
    }

    const ScratchFile* scratch = createNew ? nullptr : FindScratch(native);
    bool existed = true;
    int fd = OpenForDisposition(native, access, disposition, scratch != nullptr, &existed);
    if (fd < 0) {
        if ((scratch != nullptr || disposition == kOpenExistingNoLink) && errno == ELOOP) {
            SetError(kErrorAccessDenied, ELOOP);  // a link has taken the file's name
        } else {
            SetErrorForPath(errno, native);
        }
        return kInvalidFile;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        SetErrorFromErrno(errno);
        RobustClose(fd);
        return kInvalidFile;
    }
    if (scratch != nullptr && !IsTheScratchFileMade(*scratch, info)) {
        RobustClose(fd);
        SetError(kErrorAccessDenied, EPERM);
        return kInvalidFile;
    }
    const bool writesExisting =
        existed && ((access & kAccessWrite) != 0 || disposition == kCreateAlways);
    const int refusedAs = RefusalOfKind(info, writesExisting);
    if (refusedAs != 0 || !MakeBlocking(fd)) {
        RobustClose(fd);
        SetError(kErrorAccessDenied, refusedAs != 0 ? refusedAs : EINVAL);
        return kInvalidFile;
    }

    // Overwriting an existing file counts as writing it for the sharing check.
    std::uint32_t sharingAccess = access;
    bool overwrite = disposition == kCreateAlways && existed;
    if (overwrite) sharingAccess |= kAccessWrite;

    FileObject* object = new (std::nothrow) FileObject;
    if (object == nullptr) {
        RobustClose(fd);
        SetError(kErrorNotEnoughMemory, ENOMEM);
        return kInvalidFile;
    }
    object->access = access;
    object->share = share;
    object->sharingAccess = sharingAccess;
    object->key = KeyOf(info);
    // Every failure from here on undoes the claim, the descriptor (and with
    // it the locks) and the object.
    auto abandon = [&](std::uint32_t error, int native) {
        ReleaseSharing(object);
        delete object;
        RobustClose(fd);
        SetError(error, native);
        return kInvalidFile;
    };
    std::uint32_t refusal = ClaimSharing(object, fd);
    if (refusal != kErrorSuccess) return abandon(refusal, 0);
    if (overwrite && RobustTruncate(fd, 0) != 0) return abandon(Win32FromErrno(errno), errno);
    FileHandle file = AddHandle(fd, object);
    if (file == kInvalidFile) return abandon(kErrorTooManyOpenFiles, EMFILE);
    // CreateFileA leaves ERROR_ALREADY_EXISTS behind when CREATE_ALWAYS
    // replaced a file, and no error otherwise.
    SetError(overwrite ? kErrorAlreadyExists : kErrorSuccess, 0);
    return file;
}

bool CloseFileImpl(FileHandle file) {
    Handle* handle = FindHandle(file);
    if (handle == nullptr) return false;
    FileObject* object = handle->object;
    int fd = handle->fd;
    *handle = Handle{0, -1, nullptr};
    // The last handle of a file object takes its sharing with it. Releasing
    // before the descriptor closes keeps the table and the locks in step.
    if (--object->handles == 0) {
        ReleaseSharing(object);
        delete object;
    }
    RobustClose(fd);
    return true;
}

bool ReadFileImpl(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read) {
    if (read != nullptr) *read = 0;
    Handle* handle = FindHandleWithAccess(file, kAccessRead);
    if (handle == nullptr) return false;
    if (buffer == nullptr && count != 0) {
        SetError(kErrorInvalidParameter, EFAULT);
        return false;
    }
    // One ReadFile reads everything asked for unless the end of the file
    // comes first; a partial read(2) is continued here, not by the caller.
    FileObject* object = handle->object;
    std::uint32_t done = 0;
    char* bytes = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t got = ::pread(handle->fd, bytes + done, count - done,
                              static_cast<off_t>(object->position + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            SetErrorFromErrno(errno);
            object->position += done;
            if (read != nullptr) *read = done;
            return false;
        }
        if (got == 0) break;  // end of file: success with what was there
        done += static_cast<std::uint32_t>(got);
    }
    object->position += done;
    if (read != nullptr) *read = done;
    return true;
}

bool WriteFileImpl(FileHandle file, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) {
    if (written != nullptr) *written = 0;
    Handle* handle = FindHandleWithAccess(file, kAccessWrite);
    if (handle == nullptr) return false;
    if (buffer == nullptr && count != 0) {
        SetError(kErrorInvalidParameter, EFAULT);
        return false;
    }
    FileObject* object = handle->object;
    std::uint32_t done = 0;
    const char* bytes = static_cast<const char*>(buffer);
    bool ok = true;
    while (done < count) {
        ssize_t put = ::pwrite(handle->fd, bytes + done, count - done,
                               static_cast<off_t>(object->position + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            SetErrorFromErrno(errno);
            ok = false;
            break;
        }
        if (put == 0) {
            // A write that makes no progress would loop for ever; the only
            // cause on a regular file is a full device.
            SetError(kErrorDiskFull, ENOSPC);
            ok = false;
            break;
        }
        done += static_cast<std::uint32_t>(put);
    }
    object->position += done;
    if (written != nullptr) *written = done;
    return ok;
}

std::uint32_t SetFilePointerImpl(FileHandle file, std::int32_t distance, std::uint32_t origin) {
    Handle* handle = FindHandle(file);
    if (handle == nullptr) return kInvalidPosition;
    std::int64_t base = 0;
    switch (origin) {
        case kSeekBegin:
            base = 0;
            break;
        case kSeekCurrent:
            base = static_cast<std::int64_t>(handle->object->position);
            break;
        case kSeekEnd: {
            struct stat info;
            if (::fstat(handle->fd, &info) != 0) {
                SetErrorFromErrno(errno);
                return kInvalidPosition;
            }
            base = static_cast<std::int64_t>(info.st_size);
            break;
        }
        default:
            SetError(kErrorInvalidParameter, EINVAL);
            return kInvalidPosition;
    }
    // Without a high part the distance is signed 32-bit: from the start, an
    // offset of 0x80000000 or more is negative and refused, as on Windows.
    std::int64_t target = base + distance;
    if (target < 0) {
        SetError(kErrorNegativeSeek, EINVAL);
        return kInvalidPosition;
    }
    // Positions that a 32-bit answer cannot tell from the failure value are
    // refused: the library works on files below 4 GB only.
    if (target >= static_cast<std::int64_t>(kInvalidPosition)) {
        SetError(kErrorInvalidParameter, EOVERFLOW);
        return kInvalidPosition;
    }
    handle->object->position = static_cast<std::uint64_t>(target);
    SetError(kErrorSuccess, 0);
    return static_cast<std::uint32_t>(target);
}

bool SetEndOfFileImpl(FileHandle file) {
    Handle* handle = FindHandleWithAccess(file, kAccessWrite);
    if (handle == nullptr) return false;
    if (RobustTruncate(handle->fd, static_cast<off_t>(handle->object->position)) != 0) {
        SetErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool IsPrivateFileImpl(FileHandle file) {
    Handle* handle = FindHandle(file);
    if (handle == nullptr) return false;
    struct stat info;
    if (::fstat(handle->fd, &info) != 0) {
        SetErrorFromErrno(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        SetError(kErrorAccessDenied, EPERM);
        return false;
    }
    return true;
}

std::uint32_t GetFileSizeImpl(FileHandle file, std::uint32_t* high) {
    Handle* handle = FindHandle(file);
    if (handle == nullptr) return kInvalidSize;
    struct stat info;
    if (::fstat(handle->fd, &info) != 0) {
        SetErrorFromErrno(errno);
        return kInvalidSize;
    }
    // The low word, and the high word where the caller asks for it; without
    // a high part a size of 4 GB or more is known by its low word only, as
    // on Windows. A size whose low word is 0xFFFFFFFF is told from a failure
    // by error 0.
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    if (high != nullptr) *high = static_cast<std::uint32_t>(size >> 32);
    SetError(kErrorSuccess, 0);
    return static_cast<std::uint32_t>(size);
}

bool FlushFileBuffersImpl(FileHandle file) {
    Handle* handle = FindHandleWithAccess(file, kAccessWrite);
    if (handle == nullptr) return false;
    if (RobustFsync(handle->fd) == 0) return true;
    SetErrorFromErrno(errno);
    return false;
}

bool GetFileIdentityImpl(FileHandle file, FileIdentity* identity) {
    Handle* handle = FindHandle(file);
    if (handle == nullptr) return false;
    // The key was taken from the descriptor when the file was opened; the
    // descriptor names that file for as long as it is open.
    if (identity != nullptr)
        *identity = FileIdentity{handle->object->key.device, handle->object->key.inode};
    return true;
}

bool SetFileTimeImpl(FileHandle file, const FileTime* creation, const FileTime* lastAccess,
                     const FileTime* lastWrite) {
    // Setting times needs write access (FILE_WRITE_ATTRIBUTES comes with
    // GENERIC_WRITE only).
    Handle* handle = FindHandleWithAccess(file, kAccessWrite);
    if (handle == nullptr) return false;
    // POSIX cannot set a creation time; it is accepted and left alone.
    (void)creation;
    struct timespec times[2];
    const FileTime* given[2] = {lastAccess, lastWrite};
    for (int i = 0; i < 2; ++i) {
        if (given[i] == nullptr) {
            times[i].tv_sec = 0;
            times[i].tv_nsec = UTIME_OMIT;
        } else {
            std::int64_t seconds;
            long nanoseconds;
            UnixFromFileTime(*given[i], &seconds, &nanoseconds);
            times[i].tv_sec = static_cast<time_t>(seconds);
            times[i].tv_nsec = nanoseconds;
        }
    }
    if (::futimens(handle->fd, times) != 0) {
        SetErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool DuplicateFileImpl(FileHandle file, FileHandle* duplicate) {
    if (duplicate != nullptr) *duplicate = kInvalidFile;
    Handle* handle = FindHandle(file);
    if (handle == nullptr) return false;
    if (duplicate == nullptr) {
        SetError(kErrorInvalidParameter, EINVAL);
        return false;
    }
    // The duplicate shares the file object (and with it the position) and
    // the open file description (and with it the sharing locks), as a
    // duplicated Windows handle shares the file object.
    int fd = ::fcntl(handle->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetErrorFromErrno(errno);
        return false;
    }
    FileHandle copy = AddHandle(fd, handle->object);
    if (copy == kInvalidFile) {
        RobustClose(fd);
        return false;
    }
    *duplicate = copy;
    return true;
}

// ---------------------------------------------------------------------------
// 3. Directory entries and whole files
// ---------------------------------------------------------------------------

namespace {

// FILE_ATTRIBUTE_* bits that FindEntry reports.
constexpr std::uint32_t kAttributeReadOnly = 0x01;
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeArchive = 0x20;

// _stat mode bits on Windows (_S_IFREG, _S_IREAD, _S_IWRITE, _S_IEXEC).
constexpr std::uint32_t kStatRegular = 0x8000;
constexpr std::uint32_t kStatRead = 0x0100;
constexpr std::uint32_t kStatWrite = 0x0080;
constexpr std::uint32_t kStatExec = 0x0040;

FileTime FileTimeOf(const struct timespec& time) {
    return FileTimeFromUnix(static_cast<std::int64_t>(time.tv_sec), time.tv_nsec);
}

// Stat for a path in the native form; false with the error set, "path not
// found" for an empty path. (FindEntry refuses a name ending in a separator
// itself, before it gets here.)
bool StatEntry(const std::string& native, struct stat* info) {
    if (native.empty()) {
        SetError(kErrorPathNotFound, ENOENT);
        return false;
    }
    if (::stat(native.c_str(), info) != 0) {
        SetErrorForPath(errno, native);
        return false;
    }
    return true;
}

// When the file was made: its birth time where the file system keeps one,
// otherwise the earlier of its change and write times.
struct timespec BirthTime(const std::string& native, const struct stat& info) {
    struct statx extended;
    if (::statx(AT_FDCWD, native.c_str(), 0, STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME) != 0) {
        struct timespec born;
        born.tv_sec = static_cast<time_t>(extended.stx_btime.tv_sec);
        born.tv_nsec = static_cast<long>(extended.stx_btime.tv_nsec);
        return born;
    }
    return info.st_ctim.tv_sec < info.st_mtim.tv_sec ? info.st_ctim : info.st_mtim;
}

// The two ends of a move as the system spells them, and the source's entry.
// false, with the error set, when the source is not there or the target
// names nothing.
bool MoveEnds(const char* from, const char* to, std::string* source, std::string* target,
              struct stat* info) {
    *source = NativePath(from);
    *target = NativePath(to);
    if (!StatEntry(*source, info)) return false;
    if (target->empty()) {
        SetError(kErrorPathNotFound, ENOENT);
        return false;
    }
    return true;
}

}  // namespace

bool FindEntryImpl(const char* path, DirEntry* entry) {
    std::string native = NativePath(path);
    if (EndsWithSeparator(native)) {
        SetError(kErrorFileNotFound, ENOENT);
        return false;
    }
    struct stat info;
    if (!StatEntry(native, &info)) return false;
    if (entry != nullptr) {
        std::uint32_t attributes = S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeArchive;
        if ((info.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
        entry->attributes = attributes;
        entry->creationTime = FileTimeOf(BirthTime(native, info));
        entry->lastAccessTime = FileTimeOf(info.st_atim);
        entry->lastWriteTime = FileTimeOf(info.st_mtim);
        std::uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
        entry->sizeHigh = static_cast<std::uint32_t>(size >> 32);
        entry->sizeLow = static_cast<std::uint32_t>(size);
    }
    return true;
}

bool ListEntriesImpl(const char* pathPrefix, void (*visit)(void* context, const char* rest),
                     void* context) {
    const std::string native = NativePath(pathPrefix);
    const std::size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? native : native.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        SetErrorForPath(errno, folder);
        return false;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
            visit(context, entry->d_name + prefix.size());
        }
    }
    ::closedir(dir);
    if (error != 0) {
        SetErrorFromErrno(error);
        return false;
    }
    return true;
}

bool DeleteFileImpl(const char* path) {
    std::string native = NativePath(path);
    struct stat info;
    if (!StatEntry(native, &info)) return false;
    if (S_ISDIR(info.st_mode)) {
        SetError(kErrorAccessDenied, EISDIR);
        return false;
    }
    // A file that is open cannot be deleted on Windows (we never share
    // delete access); refusing here keeps both builds alike.
    std::uint32_t refusal = CheckNotOpen(native);
    if (refusal != kErrorSuccess) {
        SetError(refusal, 0);
        return false;
    }
    if (::unlink(native.c_str()) != 0) {
        SetErrorForPath(errno, native);
        return false;
    }
    ForgetScratch(native);
    return true;
}

bool MoveFileImpl(const char* from, const char* to) {
    std::string source;
    std::string target;
    struct stat info;
    if (!MoveEnds(from, to, &source, &target, &info)) return false;
    // An open file cannot be renamed. (An existing target, open or not, is
    // refused below as existing.)
    std::uint32_t refusal = S_ISDIR(info.st_mode) ? kErrorSuccess : CheckNotOpen(source);
    if (refusal != kErrorSuccess) {
        SetError(refusal, 0);
        return false;
    }
    // MoveFileA never replaces: renameat2 with RENAME_NOREPLACE refuses an
    // existing target atomically. Where the file system cannot do that, the
    // target is looked for first.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        struct stat existing;
        if (::lstat(target.c_str(), &existing) == 0) {
            SetError(kErrorAlreadyExists, EEXIST);
            return false;
        }
        if (::rename(source.c_str(), target.c_str()) == 0) return true;
    }
    if (errno == EEXIST) {
        SetError(kErrorAlreadyExists, EEXIST);
        return false;
    }
    SetErrorForPath(errno, errno == ENOENT ? target : source);
    return false;
}

bool MoveFileReplacingImpl(const char* from, const char* to) {
    std::string source;
    std::string target;
    struct stat info;
    if (!MoveEnds(from, to, &source, &target, &info)) return false;
    // MoveFileExA moves no folder over a file, and replaces no file that is
    // open or is a folder; refusing the same here keeps both builds alike.
    if (S_ISDIR(info.st_mode)) {
        SetError(kErrorAccessDenied, EISDIR);
        return false;
    }
    struct stat existing;
    if (::lstat(target.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            SetError(kErrorAccessDenied, EISDIR);
            return false;
        }
        std::uint32_t refusal = CheckNotOpen(target);
        if (refusal != kErrorSuccess) {
            SetError(refusal, 0);
            return false;
        }
    }
    std::uint32_t refusal = CheckNotOpen(source);
    if (refusal != kErrorSuccess) {
        SetError(refusal, 0);
        return false;
    }
    // rename(2) replaces the target in one step: at no moment is there no
    // file under its name.
    if (::rename(source.c_str(), target.c_str()) == 0) return true;
    SetErrorForPath(errno, errno == ENOENT ? target : source);
    return false;
}

namespace {

constexpr std::uint32_t kCopyBufferSize = 65536;

// Copies the bytes of one open file to another; false with the error set.
bool CopyContents(FileHandle source, FileHandle target) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
    if (!buffer) {
        SetError(kErrorNotEnoughMemory, ENOMEM);
        return false;
    }
    for (;;) {
        std::uint32_t got = 0;
        if (!ReadFileImpl(source, buffer.get(), kCopyBufferSize, &got)) return false;
        if (got == 0) return true;
        std::uint32_t put = 0;
        if (!WriteFileImpl(target, buffer.get(), got, &put)) return false;
    }
}

}  // namespace

bool CopyFileImpl(const char* from, const char* to, bool failIfExists) {
    std::string source = NativePath(from);
    std::string target = NativePath(to);
    struct stat info;
    if (!StatEntry(source, &info)) return false;
    if (S_ISDIR(info.st_mode)) {
        SetError(kErrorAccessDenied, EISDIR);
        return false;
    }
    // Copying a file onto itself would empty it before reading it.
    if (SameFile(source, target)) {
        SetError(kErrorSharingViolation, 0);
        return false;
    }
    // The opens CopyFileA makes: the source for reading and the target for
    // writing, each sharing read and write, so a copy fails with a sharing
    // violation exactly when an open handle denies that access.
    FileHandle in =
        OpenFileImpl(source.c_str(), kAccessRead, kShareRead | kShareWrite, kOpenExisting);
    if (in == kInvalidFile) return false;
    FileHandle out = OpenFileImpl(target.c_str(), kAccessWrite, kShareRead | kShareWrite,
                                  failIfExists ? kCreateNew : kCreateAlways);
    if (out == kInvalidFile) {
        std::uint32_t error = GetLastErrorImpl();
        int native = LastNativeError();
        CloseFileImpl(in);
        SetError(error, native);
        return false;
    }
    bool copied = CopyContents(in, out);
    std::uint32_t error = GetLastErrorImpl();
    int native = LastNativeError();
    if (copied) {
        // The copy keeps the source's permission bits and modification time.
        Handle* handle = FindHandle(out);
        if (handle != nullptr) {
            ::fchmod(handle->fd, info.st_mode & 07777);
            struct timespec times[2] = {info.st_atim, info.st_mtim};
            ::futimens(handle->fd, times);
        }
    }
    CloseFileImpl(out);
    CloseFileImpl(in);
    if (!copied) {
        // A half-written copy is no copy: CopyFileA removes it too.
        ::unlink(target.c_str());
        SetError(error, native);
        return false;
    }
    SetError(kErrorSuccess, 0);
    return true;
}

namespace {

// The folder a FlushFolder means. The folder part of a file's path, as the
// library splits paths (file/PathParts.h), ends at the last separator of
// either kind; here a backslash is a character of a name, so a folder part
// that ends in one ("inbox/odd\\" of "inbox/odd\\name.pdb") stands for the
// folder that holds that name: what comes before its last '/'.
std::string FolderMeant(const char* folder) {
    std::string native = NativePath(folder);
    if (native.empty() || native.back() != '\\') return native;
    const std::string::size_type slash = native.rfind('/');
    if (slash == std::string::npos) return ".";
    return native.substr(0, slash + 1);
}

}  // namespace

bool FlushFolderImpl(const char* folder) {
    std::string native = FolderMeant(folder);
    if (native.empty()) {
        SetError(kErrorPathNotFound, ENOENT);
        return false;
    }
    int fd = RobustOpen(native.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        int error = errno;
        SetError(error == ENOTDIR ? kErrorDirectory : Win32FromErrno(error), error);
        if (error == ENOENT) SetErrorForPath(error, native);
        return false;
    }
    // A file system that cannot flush a folder (EINVAL) keeps its entries
    // some other way; there is nothing more to do for it.
    const bool flushed = RobustFsync(fd) == 0 || errno == EINVAL;
    int error = errno;
    RobustClose(fd);
    if (!flushed) {
        SetErrorFromErrno(error);
        return false;
    }
    SetError(kErrorSuccess, 0);
    return true;
}

int StatImpl(const char* path, std::uint32_t* mode) {
    std::string native = NativePath(path);
    struct stat info;
    if (!StatEntry(native, &info)) return -1;
    if (mode != nullptr) {
        std::uint32_t bits = kStatRead;
        if (S_ISDIR(info.st_mode)) {
            bits |= kStatDirectory | kStatExec;
        } else {
            bits |= kStatRegular;
        }
        if ((info.st_mode & S_IWUSR) != 0) bits |= kStatWrite;
        *mode = bits;
    }
    return 0;
}

int TouchNowImpl(const char* path) {
    // _utime opens the file for reading and writing, sharing both, and sets
    // the times through that handle: a file that another handle holds
    // without sharing, or that may not be written, keeps its times.
    FileHandle file =
        OpenFileImpl(path, kAccessRead | kAccessWrite, kShareRead | kShareWrite, kOpenExisting);
    if (file == kInvalidFile) return -1;
    Handle* handle = FindHandle(file);
    bool touched = handle != nullptr && ::futimens(handle->fd, nullptr) == 0;
    int error = errno;
    CloseFileImpl(file);
    if (!touched) {
        SetErrorFromErrno(error);
        return -1;
    }
    return 0;
}

}  // namespace posix
}  // namespace os
