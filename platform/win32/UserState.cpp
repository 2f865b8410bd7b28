// platform/win32/UserState.cpp -- what the library keeps of its own for the
// user who runs it: the system's random source, the user's private durable
// folder and the rights of what is its user's alone, and the one spelling of
// a file's path.
//
// Divisions:
//   1. The random source (RtlGenRandom of advapi32.dll)
//   2. The rights of what is the user's alone (UsersAlone.h)
//   3. The user's private durable folder (%LOCALAPPDATA%)
//   4. The canonical path of a file
//
// Nothing here adds a module to the plug-in's imports: advapi32.dll is
// loaded while it is needed, by its full path in the system folder, so that
// no folder the user does not control (the host's, the current one) can
// hand us a module of that name.
#include "platform/Backend.h"
#include "platform/win32/UsersAlone.h"

#include <windows.h>

#include <cstddef>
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

// Is this Wine? Its ntdll.dll says its version; Windows' has no such export.
bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// advapi32's function `name`, of the type of the declaration `declared`.
template <typename Function>
Function Export(HMODULE module, const char* name, Function /*declared*/) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. The rights of what is the user's alone
// ---------------------------------------------------------------------------

UsersAloneRights::UsersAloneRights(Kind kind) { made_ = Make(kind); }

UsersAloneRights::~UsersAloneRights() {
    const DWORD error = ::GetLastError();
    if (advapi_ != nullptr) ::FreeLibrary(advapi_);
    ::SetLastError(error);
}

bool UsersAloneRights::FindTheUser() {
    advapi_ = LoadSystemModule(kAdvapiModule);
    if (advapi_ == nullptr) return false;
    // Named here only for their types: nothing of advapi32 is imported.
    const auto openThreadToken = Export(advapi_, "OpenThreadToken", &::OpenThreadToken);
    const auto openProcessToken = Export(advapi_, "OpenProcessToken", &::OpenProcessToken);
    const auto getTokenInformation = Export(advapi_, "GetTokenInformation", &::GetTokenInformation);
    if (openThreadToken == nullptr || openProcessToken == nullptr ||
        getTokenInformation == nullptr) {
        return false;
    }
    // The user the new object is made for: the thread's, where it acts for
    // another, else the process's.
    HANDLE token = nullptr;
    if (!openThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !openProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD needed = 0;
    const BOOL known = getTokenInformation(token, TokenUser, user_, kUserSize, &needed);
    ::CloseHandle(token);
    return known != FALSE;
}

bool UsersAloneRights::Make(Kind kind) {
    // Whom the one entry names. Windows: the user the new object is made
    // for, who is also its owner. Wine keeps no rights but the Unix mode,
    // and gives an entry for a SID of the user's token the owner's and the
    // group's bits (0640, 0750): so there the descriptor's owner and its
    // entry are OWNER RIGHTS, a SID of no token, whose entry Wine gives the
    // Unix owner's bits alone (0600, 0700). Wine keeps nothing of the
    // descriptor but that mode, so the file is the user's as any other
    // after; and nothing need be asked of advapi32 there.
    const bool wine = UnderWine();
    SID* sid = &ownerRights_;
    if (!wine) {
        if (!FindTheUser()) return false;
        sid = static_cast<SID*>(reinterpret_cast<TOKEN_USER*>(user_)->User.Sid);
    }
    if (sid->Revision != SID_REVISION || sid->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES) {
        return false;
    }
    const DWORD sidSize = DWORD(offsetof(SID, SubAuthority)) + 4u * sid->SubAuthorityCount;

    // One entry: the user may do everything to a folder and to what is made
    // in it, and read, write and remove a file (a file it need not run, so
    // that Wine gives it no execute bit). The ACL and its entry are laid out
    // as winnt.h has them: the header, then the entry, its SID at SidStart.
    const DWORD aceSize = DWORD(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + sidSize;
    const DWORD aclSize = sizeof(ACL) + aceSize;
    if (aclSize > kAclSize) return false;
    ACL* acl = reinterpret_cast<ACL*>(acl_);
    acl->AclRevision = ACL_REVISION;
    acl->AclSize = WORD(aclSize);
    acl->AceCount = 1;
    ACCESS_ALLOWED_ACE* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(acl_ + sizeof(ACL));
    entry->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    entry->Header.AceFlags =
        kind == Kind::Folder ? BYTE(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : BYTE(0);
    entry->Header.AceSize = WORD(aceSize);
    entry->Mask =
        kind == Kind::Folder ? FILE_ALL_ACCESS : FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
    std::memcpy(&entry->SidStart, sid, sidSize);

    // Protected: nothing the parent passes on is added to it. No owner but
    // Wine's: Windows makes the user the owner.
    descriptor_.Revision = SECURITY_DESCRIPTOR_REVISION;
    descriptor_.Control = SE_DACL_PRESENT | SE_DACL_PROTECTED;
    descriptor_.Owner = wine ? sid : nullptr;
    descriptor_.Dacl = acl;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// 3. The user's private durable folder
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
    // Made once, its user's alone; every later call finds it (and checks it
    // below). One an earlier build made keeps the rights it was made with.
    if (!IsRealFolder(folder)) {
        UsersAloneRights rights(UsersAloneRights::Kind::Folder);
        if (!::CreateDirectoryA(folder, rights.Attributes()) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return Refuse(folder, size, buffer);
        }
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

// ---------------------------------------------------------------------------
// 4. The canonical path of a file
// ---------------------------------------------------------------------------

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
