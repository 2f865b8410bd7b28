// platform/posix/Sharing.cpp -- Windows sharing modes between POSIX handles.
//
// Windows refuses an open of a file whose access another open handle does
// not share, or whose sharing leaves out access another handle already has;
// and it refuses to delete or rename a file while any handle has it open
// (we never grant delete sharing). POSIX has no such rule. The library leans
// on it -- the PalmDOC rewrite opens the database without sharing so that
// nobody else touches it meanwhile -- so the backend keeps the rule itself,
// in two places:
//
//   * within this process, a table of the open file objects, keyed by device
//     and inode (exact, whatever file system it is);
//   * between processes, open-file-description locks (F_OFD_SETLK) on single
//     bytes far beyond any data, one byte per fact:
//
//         kLockBase + 0   guard: held exclusively around check-and-set
//         kLockBase + 1   "has read access"    (shared lock per holder)
//         kLockBase + 2   "has write access"
//         kLockBase + 3   "denies read"        (its sharing lacks read)
//         kLockBase + 4   "denies write"
//
//     An open asks (F_OFD_GETLK with an exclusive lock) whether anyone holds
//     a byte that conflicts with it, then takes shared locks on the bytes
//     that describe it. The locks belong to the open file description, so
//     duplicated handles keep them and the last close drops them; a process
//     that dies drops them too. Byte-range locks on data are never used by
//     this system, so nothing else collides with them.
//
// Divisions:
//   1. The rule: when two opens of one file conflict
//   2. Within this process: the table of open file objects
//   3. Between processes: the lock bytes
//   4. The entry points used by Files.cpp
//
// Limits, all on the side of letting an open through: a file system without
// OFD locks (some network file systems) gets the in-process rule only; a
// descriptor that is read-only (a file we may not write) cannot take the
// exclusive guard, so its check-and-set is not atomic against a racing open
// of another process; one that is write-only cannot take the shared locks,
// so other processes do not see it.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/PosixInternal.h"
#include "platform/posix/Sharing.h"

namespace os {
namespace posix {

namespace {

// ===========================================================================
// 1. The rule
// ===========================================================================
//
// Windows checks sharing only for opens that read or write the data: an open
// with neither access (CreateFileA with access 0, as Create's probe makes)
// takes part in no check, so it is never refused for sharing and never
// refuses another open, whatever its sharing says. Overwriting an existing
// file (CREATE_ALWAYS) counts as writing it.

constexpr std::uint32_t kDataAccess = kAccessRead | kAccessWrite;

bool TakesPartInSharing(std::uint32_t access) { return (access & kDataAccess) != 0; }

// Does a new open with (access, share) conflict with an existing one?
bool Conflicts(std::uint32_t newAccess, std::uint32_t newShare, std::uint32_t oldAccess,
               std::uint32_t oldShare) {
    if (!TakesPartInSharing(newAccess) || !TakesPartInSharing(oldAccess)) return false;
    if ((newAccess & kAccessRead) != 0 && (oldShare & kShareRead) == 0) return true;
    if ((newAccess & kAccessWrite) != 0 && (oldShare & kShareWrite) == 0) return true;
    if ((oldAccess & kAccessRead) != 0 && (newShare & kShareRead) == 0) return true;
    if ((oldAccess & kAccessWrite) != 0 && (newShare & kShareWrite) == 0) return true;
    return false;
}

// ===========================================================================
// 2. Within this process
// ===========================================================================
//
// Every claimed file object, in a list threaded through the objects (so it
// needs no storage of its own, and nothing to destroy at unload). There are
// only ever a few files open at once.

FileObject* gOpenObjects = nullptr;

bool ConflictsInProcess(const FileObject& object) {
    for (const FileObject* other = gOpenObjects; other != nullptr; other = other->next) {
        if (other->key == object.key &&
            Conflicts(object.sharingAccess, object.share, other->sharingAccess, other->share)) {
            return true;
        }
    }
    return false;
}

bool OpenInProcess(const FileKey& key) {
    for (const FileObject* other = gOpenObjects; other != nullptr; other = other->next) {
        if (other->key == key && TakesPartInSharing(other->sharingAccess)) return true;
    }
    return false;
}

// ===========================================================================
// 3. Between processes
// ===========================================================================

static_assert(sizeof(off_t) >= 8, "the lock bytes lie beyond 32-bit offsets");

// Far beyond any data a file of this system can hold (they stay below
// 4 GB), and below the largest offset every file system takes.
constexpr off_t kLockBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
constexpr off_t kGuardByte = kLockBase + 0;
constexpr off_t kHasReadByte = kLockBase + 1;
constexpr off_t kHasWriteByte = kLockBase + 2;
constexpr off_t kDeniesReadByte = kLockBase + 3;
constexpr off_t kDeniesWriteByte = kLockBase + 4;

// Another process holds the guard only for the few calls of its own check;
// waiting longer than this means it is stuck, and the open is refused rather
// than hanging the host.
constexpr int kGuardAttempts = 2000;
constexpr long kGuardPauseNanoseconds = 1000000;  // 1 ms

enum class LockResult { kDone, kBusy, kUnsupported };

struct flock OneByte(short type, off_t offset) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    lock.l_pid = 0;  // OFD locks require 0
    return lock;
}

LockResult SetLock(int fd, short type, off_t offset) {
    struct flock lock = OneByte(type, offset);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockResult::kDone;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return LockResult::kBusy;
        return LockResult::kUnsupported;
    }
}

// Does another open file description hold a lock on `offset`? Asked with an
// exclusive lock, which every held lock conflicts with. A descriptor that
// cannot ask answers "no".
bool HeldElsewhere(int fd, off_t offset) {
    struct flock lock = OneByte(F_WRLCK, offset);
    for (;;) {
        if (::fcntl(fd, F_OFD_GETLK, &lock) == 0) return lock.l_type != F_UNLCK;
        if (errno != EINTR) return false;
    }
}

class GuardLock {
public:
    explicit GuardLock(int fd) : fd_(fd) {
        struct timespec pause = {0, kGuardPauseNanoseconds};
        for (int attempt = 0; attempt < kGuardAttempts; ++attempt) {
            LockResult result = SetLock(fd_, F_WRLCK, kGuardByte);
            if (result == LockResult::kDone) {
                held_ = true;
                return;
            }
            if (result == LockResult::kUnsupported) return;  // not atomic, but checked
            ::nanosleep(&pause, nullptr);
        }
        stuck_ = true;
    }
    ~GuardLock() {
        if (held_) SetLock(fd_, F_UNLCK, kGuardByte);
    }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;

    // Another process kept the guard for the whole wait.
    bool Stuck() const { return stuck_; }

private:
    int fd_;
    bool held_ = false;
    bool stuck_ = false;
};

// Checks the new open against the locks of other open file descriptions
// and, when it may go ahead, takes the locks that describe it. Returns 0 or
// the refusing Win32 error.
std::uint32_t ClaimLocks(int fd, std::uint32_t access, std::uint32_t share) {
    GuardLock guard(fd);
    if (guard.Stuck()) return kErrorSharingViolation;
    bool reads = (access & kAccessRead) != 0;
    bool writes = (access & kAccessWrite) != 0;
    bool deniesRead = (share & kShareRead) == 0;
    bool deniesWrite = (share & kShareWrite) == 0;
    if ((reads && HeldElsewhere(fd, kDeniesReadByte)) ||
        (writes && HeldElsewhere(fd, kDeniesWriteByte)) ||
        (deniesRead && HeldElsewhere(fd, kHasReadByte)) ||
        (deniesWrite && HeldElsewhere(fd, kHasWriteByte))) {
        return kErrorSharingViolation;
    }
    const struct {
        bool wanted;
        off_t byte;
    } facts[] = {
        {reads, kHasReadByte},
        {writes, kHasWriteByte},
        {deniesRead, kDeniesReadByte},
        {deniesWrite, kDeniesWriteByte},
    };
    for (const auto& fact : facts) {
        // A shared lock never waits on another shared lock; the guard keeps
        // out every exclusive one, so kBusy cannot happen here. A descriptor
        // that cannot lock leaves other processes blind to this open (see the
        // limits above) and is let through.
        if (fact.wanted && SetLock(fd, F_RDLCK, fact.byte) != LockResult::kDone) break;
    }
    return kErrorSuccess;
}

// Is the file open in another process (or through another description)?
bool OpenElsewhere(const std::string& native) {
    int fd = OpenWithoutWaiting(native.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;  // cannot look: the caller's own call reports the rest
    bool open = HeldElsewhere(fd, kHasReadByte) || HeldElsewhere(fd, kHasWriteByte);
    RobustClose(fd);
    return open;
}

}  // namespace

// ===========================================================================
// 4. Entry points
// ===========================================================================

std::uint32_t ClaimSharing(FileObject* object, int fd) {
    if (TakesPartInSharing(object->sharingAccess)) {
        if (ConflictsInProcess(*object)) return kErrorSharingViolation;
        std::uint32_t refusal = ClaimLocks(fd, object->sharingAccess, object->share);
        if (refusal != kErrorSuccess) return refusal;
    }
    object->next = gOpenObjects;
    gOpenObjects = object;
    object->claimed = true;
    return kErrorSuccess;
}

void ReleaseSharing(FileObject* object) {
    if (!object->claimed) return;
    for (FileObject** link = &gOpenObjects; *link != nullptr; link = &(*link)->next) {
        if (*link == object) {
            *link = object->next;
            break;
        }
    }
    object->next = nullptr;
    object->claimed = false;
}

std::uint32_t CheckNotOpen(const std::string& native) {
    struct stat info;
    if (::stat(native.c_str(), &info) != 0) return kErrorSuccess;  // the caller reports it
    FileKey key{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    if (OpenInProcess(key) || OpenElsewhere(native)) return kErrorSharingViolation;
    return kErrorSuccess;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first;
    struct stat second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace posix
}  // namespace os
