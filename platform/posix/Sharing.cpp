// platform/posix/Sharing.cpp -- Windows sharing modes between POSIX handles.
//
// Divisions:
//   1. The rule: when two opens of one file conflict
//   2. Within this process: the table of open file objects
//   3. The entry points used by Files.cpp
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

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
// with neither access (CreateFileA with access 0) takes part in no check, so
// it neither is refused nor refuses others.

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
// Every claimed file object, found by its file's device and inode. There are
// only ever a few files open at once, so a plain list does.

std::vector<FileObject*>& OpenObjects() {
    static std::vector<FileObject*> objects;
    return objects;
}

bool ConflictsInProcess(const FileObject& object) {
    for (const FileObject* other : OpenObjects()) {
        if (other->key == object.key &&
            Conflicts(object.sharingAccess, object.share, other->sharingAccess, other->share)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ===========================================================================
// 3. Entry points
// ===========================================================================

std::uint32_t ClaimSharing(const std::shared_ptr<FileObject>& object) {
    if (ConflictsInProcess(*object)) return kErrorSharingViolation;
    try {
        OpenObjects().push_back(object.get());
    } catch (const std::bad_alloc&) {
        return kErrorNotEnoughMemory;
    }
    object->claimed = true;
    return kErrorSuccess;
}

void ReleaseSharing(FileObject& object) {
    if (!object.claimed) return;
    auto& objects = OpenObjects();
    objects.erase(std::remove(objects.begin(), objects.end(), &object), objects.end());
    object.claimed = false;
}

std::uint32_t CheckNotOpen(const std::string& native) {
    struct stat info;
    if (::stat(native.c_str(), &info) != 0) return kErrorSuccess;  // the caller reports it
    FileKey key{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    for (const FileObject* other : OpenObjects()) {
        if (other->key == key && TakesPartInSharing(other->sharingAccess)) {
            return kErrorSharingViolation;
        }
    }
    return kErrorSuccess;
}

}  // namespace posix
}  // namespace os
