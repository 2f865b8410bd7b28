// file/Scratch.cpp -- scratch files and the temporary folder.
#include "file/Scratch.h"

#include <cstdio>
#include <cstring>

#include "file/HFile.h"
#include "file/PathParts.h"
#include "platform/os.h"

namespace {

// Let the system pick the unique part of the name (and make the file).
constexpr std::uint32_t kUniqueBySystem = 0;

}  // namespace

HStatus FindTemporaryFolder(char* folder) {
    folder[0] = 0;
    // GetTempPath answers 0 on failure, and the size it would need when the
    // folder does not fit the buffer.
    const std::uint32_t length = os::GetTempPath(kPathSize, folder);
    if (length == 0) return HERR_FROM_OS(os::GetLastError());
    if (length >= kPathSize) {
        folder[0] = 0;
        return HERR_FROM_OS(os::kErrorFilenameExcedRange);
    }
    return HERR_OK;
}

HStatus MakeScratchFile(const char* prefix, char* name) {
    name[0] = 0;
    char folder[kPathSize];
    const HStatus found = FindTemporaryFolder(folder);
    if (found != HERR_OK) return found;
    if (os::GetTempFileName(folder, prefix, kUniqueBySystem, name) == 0) {
        name[0] = 0;
        return HERR_FROM_OS(os::GetLastError());
    }
    name[kPathSize - 1] = 0;
    return HERR_OK;
}

HStatus NamedScratchPath(char kind, std::uint64_t key, char* path) {
    path[0] = 0;
    char folder[kPathSize];
    const HStatus found = FindTemporaryFolder(folder);
    if (found != HERR_OK) return found;
    char name[32];
    std::snprintf(name, sizeof name, "%s%c%08X%08X%s", kScratchPrefix, kind, unsigned(key >> 32),
                  unsigned(key & 0xFFFFFFFFu), kScratchExtension);
    const std::size_t folderLength = std::strlen(folder);
    if (folderLength + std::strlen(name) >= kPathSize) {
        return HERR_FROM_OS(os::kErrorFilenameExcedRange);
    }
    std::memcpy(path, folder, folderLength);
    std::strcpy(path + folderLength, name);
    return HERR_OK;
}

bool ScratchNamesIgnoreCase() { return os::kNamesIgnoreCase; }

bool IsScratchFileName(const char* path) {
    return std::strncmp(PathFileName(path), kScratchPrefix, sizeof kScratchPrefix - 1) == 0;
}

void RemoveScratchFile(const char* path) {
    if (path[0] == 0 || !IsScratchFileName(path)) return;
    os::DeleteFile(path);
}
