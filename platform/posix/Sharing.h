// platform/posix/Sharing.h -- Windows sharing modes between POSIX handles.
//
// Windows refuses an open whose access another handle of the same file does
// not share, or whose sharing leaves out access another handle already has.
// POSIX has no such rule, so the backend keeps it itself (see Sharing.cpp).
#ifndef MORVATCH_PLATFORM_POSIX_SHARING_H
#define MORVATCH_PLATFORM_POSIX_SHARING_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace os {
namespace posix {

// Names a file whatever path reaches it.
struct FileKey {
    std::uint64_t device;
    std::uint64_t inode;
};

inline bool operator==(const FileKey& a, const FileKey& b) {
    return a.device == b.device && a.inode == b.inode;
}

// The key of the file that `info` describes.
inline FileKey KeyOf(const struct stat& info) {
    return FileKey{static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino)};
}

// One successful OpenFile: what it may do and what it lets others do. All
// handles duplicated from it share it.
struct FileObject {
    std::uint32_t access = 0;         // kAccessRead / kAccessWrite as asked
    std::uint32_t share = 0;          // kShareRead / kShareWrite as asked
    std::uint32_t sharingAccess = 0;  // access as the sharing rules count it
    FileKey key{};
    std::uint64_t position = 0;  // where the next read or write goes, for every
                                 // handle of the object (the descriptor's own
                                 // offset is never used: see Files.cpp)
    int handles = 0;             // handles that name it
    bool claimed = false;        // entered in the sharing table
    FileObject* next = nullptr;  // the sharing table's list
};

// Checks `object`, just opened as `fd`, against every other open of the
// same file (in this process and, through locks on `fd`, in others) and
// enters it. Returns 0, or the Win32 error that refuses the open (32 for a
// conflict).
std::uint32_t ClaimSharing(FileObject* object, int fd);

// Takes `object` out of the sharing table; its locks go with its descriptor.
void ReleaseSharing(FileObject* object);

// 0 when the file at `native` is open through no handle that would keep
// Windows from deleting or renaming it; 32 (sharing violation) otherwise.
std::uint32_t CheckNotOpen(const std::string& native);

// Do the two paths name one existing file?
bool SameFile(const std::string& a, const std::string& b);

}  // namespace posix
}  // namespace os

#endif  // MORVATCH_PLATFORM_POSIX_SHARING_H
