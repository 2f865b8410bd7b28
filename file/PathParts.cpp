// file/PathParts.cpp -- splitting and joining paths (see file/PathParts.h).
#include "file/PathParts.h"

#include <cstdint>
#include <cstring>

#include "file/HFile.h"
#include "platform/os.h"

namespace {

constexpr char kBackslash = '\\';
constexpr char kSlash = '/';
constexpr char kColon = ':';

bool IsSeparator(char c) { return c == kBackslash || c == kSlash; }

// The "X:" at the start of a path; any first byte is accepted, as the
// runtime accepts it.
bool StartsWithDrive(const char* path) { return path[0] != 0 && path[1] == kColon; }

}  // namespace

std::size_t PathFolderLength(const char* path) {
    if (path == nullptr) return 0;
    std::size_t folderLength = StartsWithDrive(path) ? 2 : 0;
    for (std::size_t i = 0; path[i] != 0; ++i) {
        if (os::IsDBCSLeadByte(std::uint8_t(path[i]))) {
            if (path[i + 1] == 0) break;  // a lead byte without its partner ends the path
            ++i;
            continue;
        }
        if (IsSeparator(path[i])) folderLength = i + 1;
    }
    return folderLength;
}

void SplitFolderAndName(const char* path, char* folder, char* name) {
    if (path == nullptr) path = "";
    const std::size_t folderLength = PathFolderLength(path);
    std::memcpy(folder, path, folderLength);
    folder[folderLength] = 0;
    std::strcpy(name, path + folderLength);
}

bool JoinFolderAndName(const char* path, const char* name, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    out[0] = 0;
    if (path == nullptr) path = "";
    if (name == nullptr) name = "";

    // The folder part ends in a separator, is a bare "X:" drive or is empty,
    // so _makepath would add nothing between it and the name.
    const std::size_t folderLength = PathFolderLength(path);
    const std::size_t nameLength = std::strlen(name);
    if (folderLength >= capacity || nameLength >= capacity - folderLength) return false;

    std::memcpy(out, path, folderLength);
    std::memcpy(out + folderLength, name, nameLength);
    out[folderLength + nameLength] = 0;
    return true;
}

bool CanonicalPathOf(const char* path, char* canonical, std::uint32_t* error) {
    const std::uint32_t length = os::CanonicalPath(path, kPathSize, canonical);
    if (length == 0) {
        *error = os::GetLastError();
        if (*error == os::kErrorSuccess) *error = os::kErrorIoDevice;
        return false;
    }
    if (length >= kPathSize) {
        canonical[0] = 0;
        *error = os::kErrorFilenameExcedRange;
        return false;
    }
    return true;
}

PathKind KindOfPath(const char* path) {
    std::uint32_t mode = 0;
    if (os::Stat(path, &mode) != 0) return PathKind::None;
    return (mode & os::kStatDirectory) != 0 ? PathKind::Folder : PathKind::File;
}
