// platform/win32/UserState.cpp -- what the library keeps of its own for the
// user who runs it: the system's random source, the user's private durable
// folder, and the one spelling of a file's path.
//
// Divisions:
//   1. The random source (RtlGenRandom of advapi32.dll)
//   2. The user's private durable folder (%LOCALAPPDATA%)
//   3. The canonical path of a file
//
// Nothing here adds a module to the plug-in's imports: advapi32.dll is
// loaded while it is needed, by its full path in the system folder, so that
// no folder the user does not control (the host's, the current one) can
// hand us a module of that name.
#include "platform/Backend.h"

#include <windows.h>

#include <cstring>

namespace os {
namespace win32 {

namespace {

// ---------------------------------------------------------------------------
// 1. The random source
// ---------------------------------------------------------------------------

constexpr char kAdvapiModule[] = "\\advapi32.dll";
// RtlGenRandom's export name; its entry takes a buffer and a count and
// answers TRUE when it filled the buffer.
constexpr char kGenRandomExport[] = "SystemFunction036";
using GenRandomFunction = BOOLEAN(WINAPI*)(PVOID buffer, ULONG count);

HMODULE LoadSystemModule(const char* fileName) {
    char path[MAX_PATH];
    const UINT folderLength = ::GetSystemDirectoryA(path, MAX_PATH);
    if (folderLength == 0 || folderLength + std::strlen(fileName) >= MAX_PATH) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    std::strcpy(path + folderLength, fileName);
    return ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// ---------------------------------------------------------------------------
// 2. The user's private durable folder
// ---------------------------------------------------------------------------

// Where the user's local application data lives when the environment does
// not say (%LOCALAPPDATA% is set from Vista on): the profile's folder of
// that name, in the layout of the system's version.
const char* const kProfileLocalFolders[] = {
    "\\AppData\\Local",                    // Vista and later
    "\\Local Settings\\Application Data",  // XP
};

bool IsRealFolder(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool FromEnvironment(const char* variable, char* out, DWORD size) {
    const DWORD length = ::GetEnvironmentVariableA(variable, out, size);
    return length != 0 && length < size;
}

// The user's local application data folder, without a trailing separator.
bool LocalAppData(char* out) {
    if (FromEnvironment("LOCALAPPDATA", out, MAX_PATH) && IsRealFolder(out)) return true;
    char profile[MAX_PATH];
    if (!FromEnvironment("USERPROFILE", profile, MAX_PATH)) return false;
    for (const char* tail : kProfileLocalFolders) {
        if (std::strlen(profile) + std::strlen(tail) >= MAX_PATH) continue;
        std::strcpy(out, profile);
        std::strcat(out, tail);
        if (IsRealFolder(out)) return true;
    }
    return false;
}

bool OnRamDisk(const char* path) {
    char root[4] = {path[0], ':', '\\', 0};
    if (path[0] == 0 || path[1] != ':') return false;
    return ::GetDriveTypeA(root) == DRIVE_RAMDISK;
}

std::uint32_t Answer(const char* text, std::uint32_t size, char* buffer) {
    const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text));
    if (buffer == nullptr || length >= size) return length + 1;
    std::memcpy(buffer, text, length + 1);
    return length;
}

// ASCII letters are folded here and others by the system's own table, so
// that the answer does not depend on the user's locale.
void FoldCase(char* text) {
    const int length = static_cast<int>(std::strlen(text));
    if (length == 0) return;
    char folded[MAX_PATH];
    if (length < MAX_PATH && ::LCMapStringA(LOCALE_INVARIANT, LCMAP_UPPERCASE, text, length, folded,
                                            MAX_PATH) == length) {
        std::memcpy(text, folded, std::size_t(length));
        return;
    }
    for (char* p = text; *p != 0; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    }
}

}  // namespace

bool GetRandomBytesImpl(void* buffer, std::uint32_t count) {
    HMODULE advapi = LoadSystemModule(kAdvapiModule);
    if (advapi == nullptr) return false;
    const GenRandomFunction generate = reinterpret_cast<GenRandomFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(advapi, kGenRandomExport)));
    const bool filled = generate != nullptr && generate(buffer, count) != FALSE;
    const DWORD error = generate == nullptr ? ::GetLastError() : ERROR_NOT_SUPPORTED;
    ::FreeLibrary(advapi);
    if (!filled) ::SetLastError(error);
    return filled;
}

namespace {

// A refusal names the folder it concerns: the folder and a separator, when
// they fit, stand in the buffer though the answer is 0 (the last error is
// kept).
std::uint32_t Refuse(const char* folder, std::uint32_t size, char* buffer) {
    const std::size_t length = std::strlen(folder);
    if (buffer != nullptr && length + 1 < size) {
        std::memcpy(buffer, folder, length);
        buffer[length] = '\\';
        buffer[length + 1] = 0;
    }
    return 0;
}

}  // namespace

std::uint32_t GetPrivateStateFolderImpl(const char* name, std::uint32_t size, char* buffer) {
    if (name == nullptr || name[0] == 0 || std::strpbrk(name, "\\/:") != nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char folder[MAX_PATH];
    if (!LocalAppData(folder)) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (std::strlen(folder) + 1 + std::strlen(name) + 1 >= MAX_PATH) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    std::strcat(folder, "\\");
    std::strcat(folder, name);
    // Made once; every later call finds it (and checks it below).
    if (!IsRealFolder(folder) && !::CreateDirectoryA(folder, nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return Refuse(folder, size, buffer);
    }
    // The user's profile is the user's own; a reparse point in our folder's
    // place would lead elsewhere.
    if (!IsRealFolder(folder)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return Refuse(folder, size, buffer);
    }
    if (OnRamDisk(folder)) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return Refuse(folder, size, buffer);
    }
    std::strcat(folder, "\\");
    return Answer(folder, size, buffer);
}

std::uint32_t CanonicalPathImpl(const char* path, std::uint32_t size, char* buffer) {
    if (path == nullptr || path[0] == 0) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    char full[MAX_PATH];
    char* name = nullptr;
    const DWORD fullLength = ::GetFullPathNameA(path, MAX_PATH, full, &name);
    if (fullLength == 0) return 0;
    if (fullLength >= MAX_PATH) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    // Short (8.3) names are another spelling of the same file: the long
    // form is asked for where the file exists.
    char spelled[MAX_PATH];
    const DWORD longLength = ::GetLongPathNameA(full, spelled, MAX_PATH);
    if (longLength == 0 || longLength >= MAX_PATH) std::strcpy(spelled, full);
    FoldCase(spelled);
    return Answer(spelled, size, buffer);
}

// The library asks Windows for no file's owner (IsPrivateFile answers true).
bool KeepsFileOwnersImpl() { return false; }

}  // namespace win32
}  // namespace os
