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
//         kLockBase + 1   "has read access"    (shared lock per holder)
//         kLockBase + 2   "has write access"
//         kLockBase + 3   "denies read"        (its sharing lacks read)
//         kLockBase + 4   "denies write"
//
//     An open first takes shared locks on the bytes that describe it, then
//     asks (F_OFD_GETLK with an exclusive lock) whether another open holds a
//     byte that conflicts with it. Only shared locks are ever held, and a
//     descriptor opened for reading alone can hold them and ask, so looking
//     at a file never needs a descriptor that could write it. Setting before
//     asking makes two conflicting opens that race each other see each
//     other: at worst both step back, and each tries again after a pause of
//     its own, so one of them gets in; a conflict that lasts refuses the
//     open. The locks belong to the open file description, so duplicated
//     handles keep them and the last close drops them; a process that dies
//     drops them too. Byte-range locks on data are never used by this
//     system, so nothing else collides with them.
//
// Divisions:
//   1. The rule: when two opens of one file conflict
//   2. Within this process: the table of open file objects
//   3. Between processes: the lock bytes
//   4. The entry points used by Files.cpp
//
// Limits, all on the side of letting an open through: a file system without
// OFD locks (some network file systems) gets the in-process rule only; a
// descriptor that is write-only (a file we may write but not read) cannot
// take the shared locks, so other processes do not see it. And only openers
// that take these locks are bound by them: other programs are not kept out.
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

// ---------------------------------------------------------------------------
// 1. The rule
// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// 2. Within this process
// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// 3. Between processes
// ---------------------------------------------------------------------------

static_assert(sizeof(off_t) >= 8, "the lock bytes lie beyond 32-bit offsets");

// Far beyond any data a file of this system can hold (they stay below
// 4 GB), and below the largest offset every file system takes.
constexpr off_t kLockBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
constexpr off_t kHasReadByte = kLockBase + 1;
constexpr off_t kHasWriteByte = kLockBase + 2;
constexpr off_t kDeniesReadByte = kLockBase + 3;
constexpr off_t kDeniesWriteByte = kLockBase + 4;

// How often an open that meets a conflict steps back and tries again, and
// the longest pause between tries. A conflict with an open that stays (the
// rewrite holds its file for the whole preparation) is there at every try;
// one with an open that is itself stepping back is gone after a pause.
constexpr int kClaimAttempts = 8;
constexpr long kMaxClaimPauseNanoseconds = 2000000;  // 2 ms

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
// exclusive lock, which every held lock conflicts with; the asker's own
// locks never answer. A descriptor that cannot ask answers "no".
bool HeldElsewhere(int fd, off_t offset) {
    struct flock lock = OneByte(F_WRLCK, offset);
    for (;;) {
        if (::fcntl(fd, F_OFD_GETLK, &lock) == 0) return lock.l_type != F_UNLCK;
        if (errno != EINTR) return false;
    }
}

// A pause that differs between processes and between tries, so that two
// opens that stepped back together do not meet again.
void PauseBeforeRetry(int attempt) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned mixed = static_cast<unsigned>(now.tv_nsec) ^
                     (static_cast<unsigned>(::getpid()) * 2654435761u) ^
                     (static_cast<unsigned>(attempt) * 40503u);
    struct timespec pause = {0, static_cast<long>(mixed % kMaxClaimPauseNanoseconds) + 1000};
    ::nanosleep(&pause, nullptr);
}

struct Fact {
    bool wanted;
    off_t byte;
};

// Takes the shared locks of the wanted facts; false when the descriptor
// cannot lock (no OFD locks, or a write-only descriptor).
bool TakeFacts(int fd, const Fact (&facts)[4]) {
    for (const Fact& fact : facts) {
        // A shared lock never waits on another shared lock, and nobody holds
        // these bytes exclusively, so kBusy cannot happen here.
        if (fact.wanted && SetLock(fd, F_RDLCK, fact.byte) != LockResult::kDone) return false;
    }
    return true;
}

void DropFacts(int fd, const Fact (&facts)[4]) {
    for (const Fact& fact : facts) {
        if (fact.wanted) SetLock(fd, F_UNLCK, fact.byte);
    }
}

// Checks the new open against the locks of other open file descriptions
// and, when it may go ahead, keeps the locks that describe it. Returns 0 or
// the refusing Win32 error.
std::uint32_t ClaimLocks(int fd, std::uint32_t access, std::uint32_t share) {
    const bool reads = (access & kAccessRead) != 0;
    const bool writes = (access & kAccessWrite) != 0;
    const bool deniesRead = (share & kShareRead) == 0;
    const bool deniesWrite = (share & kShareWrite) == 0;
    const Fact facts[4] = {
        {reads, kHasReadByte},
        {writes, kHasWriteByte},
        {deniesRead, kDeniesReadByte},
        {deniesWrite, kDeniesWriteByte},
    };
    for (int attempt = 1;; ++attempt) {
        if (!TakeFacts(fd, facts)) {
            // Other processes are blind to this open (see the limits above);
            // it is let through on the in-process rule alone.
            DropFacts(fd, facts);
            return kErrorSuccess;
        }
        const bool conflict = (reads && HeldElsewhere(fd, kDeniesReadByte)) ||
                              (writes && HeldElsewhere(fd, kDeniesWriteByte)) ||
                              (deniesRead && HeldElsewhere(fd, kHasReadByte)) ||
                              (deniesWrite && HeldElsewhere(fd, kHasWriteByte));
        if (!conflict) return kErrorSuccess;
        DropFacts(fd, facts);
        if (attempt == kClaimAttempts) return kErrorSharingViolation;
        PauseBeforeRetry(attempt);
    }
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

// ---------------------------------------------------------------------------
// 4. Entry points
// ---------------------------------------------------------------------------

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
    if (OpenInProcess(KeyOf(info)) || OpenElsewhere(native)) return kErrorSharingViolation;
    return kErrorSuccess;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first;
    struct stat second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           KeyOf(first) == KeyOf(second);
}

}  // namespace posix
}  // namespace os
