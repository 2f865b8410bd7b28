// platform/win32/Win32Calls.cpp -- the Windows backend of the seam.
//
// Thin calls of the ANSI Win32 functions, with the flags their callers give
// (where a seam call takes none, the plain choice: FILE_ATTRIBUTE_NORMAL,
// the same access for a duplicate); the failure values and GetLastError()
// are the system's own.
// Each function only converts between the seam's types and the system's,
// except that the file calls keep each handle's position, so that asking for
// it needs no call of the system (division 1 says how).
// Divisions:
//   1. Files and handles
//   2. Directory entries, whole files, temporary names
//   3. Times
//   4. Drives, code pages, memory, modules
//   5. The sync host's yield (SYNC20.dll, through hostlink/)
//   6. Errors and their texts
//   7. The table of default calls
//
// GlobalUnlock keeps the Win32 meaning: TRUE while the object is still
// locked, FALSE when the lock count reaches zero (GetLastError() is then 0)
// or when the object was not locked. Callers ignore the answer.
// The seam's header comes first, so that <windows.h>'s A/W name macros
// (DeleteFile, MoveFile, ...) do not rename the members of the call table.
#include "platform/Backend.h"
#include "platform/win32/UsersAlone.h"
#include "platform/win32/hostlink/HostLink.h"

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace os {
namespace win32 {

namespace {

static_assert(sizeof(FileTime) == sizeof(FILETIME), "FileTime mirrors FILETIME");
static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME), "SystemTime mirrors SYSTEMTIME");

HANDLE NativeHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle SeamHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

const FILETIME* NativeTime(const FileTime* time) { return reinterpret_cast<const FILETIME*>(time); }
FILETIME* NativeTime(FileTime* time) { return reinterpret_cast<FILETIME*>(time); }

FileTime SeamTime(const FILETIME& time) {
    return FileTime{time.dwLowDateTime, time.dwHighDateTime};
}

// ---------------------------------------------------------------------------
// 1. Files and handles
// ---------------------------------------------------------------------------
//
// Kept positions. The library asks where a handle stands (SetFilePointer
// from FILE_CURRENT with no move) before and after most reads of a layout,
// and each question is a trip into the kernel. So the backend keeps the
// position of every handle it opened, in a cell that a handle and its
// duplicates share (they share one file object, and with it one position),
// and answers that question from the cell. The system stays the authority:
// reads, writes and moves still go to it, a transfer moves the cell by what
// it transferred, a move stores what the system answered, and whenever the
// outcome is in doubt (a failed transfer, a position that 32 bits cannot
// tell from the failure value) the cell forgets, and the next question goes
// to the system again. A duplicate that finds no free slot makes its cell
// blind for good: a move through it would go unseen.
//
// The tables are plain arrays, constant-initialised, with no destructor to
// run at unload; the library uses its handles from one thread at a time.

struct PositionCell {
    std::uint64_t value;
    bool known;   // value is where the system has the position
    bool blind;   // a handle of the file object is not kept: never trust value
    int handles;  // kept handles that share the cell; 0 when it is free
};

struct KeptHandle {
    HANDLE handle;  // null when the slot is free
    PositionCell* cell;
};

// More handles than the library ever holds at once; one beyond it simply
// asks the system every time.
constexpr std::size_t kKeptHandles = 256;

KeptHandle gKept[kKeptHandles] = {};
PositionCell gCells[kKeptHandles] = {};

PositionCell* CellOf(HANDLE handle) {
    for (KeptHandle& kept : gKept) {
        if (kept.handle == handle) return kept.cell;
    }
    return nullptr;
}

// Starts keeping `handle`: with the cell of the handle it duplicates, or a
// new one at position 0 for a file just opened. Answers whether it is kept.
bool Keep(HANDLE handle, PositionCell* shared) {
    PositionCell* cell = shared;
    if (cell == nullptr) {
        for (PositionCell& free : gCells) {
            if (free.handles == 0) {
                free = PositionCell{0, true, false, 0};
                cell = &free;
                break;
            }
        }
        if (cell == nullptr) return false;
    }
    for (KeptHandle& kept : gKept) {
        if (kept.handle == nullptr) {
            kept = KeptHandle{handle, cell};
            ++cell->handles;
            return true;
        }
    }
    return false;
}

void StopKeeping(HANDLE handle) {
    for (KeptHandle& kept : gKept) {
        if (kept.handle != handle) continue;
        --kept.cell->handles;
        kept = KeptHandle{nullptr, nullptr};
        return;
    }
}

// After a read or a write through a kept handle.
void MoveCell(PositionCell* cell, bool ok, DWORD transferred) {
    if (cell == nullptr) return;
    if (ok) {
        cell->value += transferred;
    } else {
        cell->known = false;
    }
}

// A regular file on a disk, not a reparse point (a link, a junction).
bool IsPlainFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
    if (::GetFileInformationByHandle(handle, &information) == FALSE) return false;
    return (information.dwFileAttributes &
            (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

FileHandle OpenFileImpl(const char* path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition) {
    // A private file is a new one made with the rights of the user alone
    // (UsersAlone.h), where those can be had; else it takes its folder's.
    std::optional<UsersAloneRights> rights;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (disposition == kCreateNewPrivate) {
        disposition = CREATE_NEW;
        attributes = rights.emplace(UsersAloneRights::Kind::File).Attributes();
    }
    // The very file of the name: a reparse point there is opened itself,
    // never followed, and then refused, as anything but a file on a disk is.
    const bool noLink = disposition == kOpenExistingNoLink;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (noLink) {
        disposition = OPEN_EXISTING;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    HANDLE handle = ::CreateFileA(path, access, share, attributes, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return kInvalidFile;
    if (noLink && !IsPlainFile(handle)) {
        ::CloseHandle(handle);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return kInvalidFile;
    }
    Keep(handle, nullptr);  // one not kept asks the system for its position
    return SeamHandle(handle);
}

bool CloseFileImpl(FileHandle file) {
    StopKeeping(NativeHandle(file));
    return ::CloseHandle(NativeHandle(file)) != FALSE;
}

bool ReadFileImpl(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read) {
    DWORD got = 0;
    BOOL ok = ::ReadFile(NativeHandle(file), buffer, count, &got, nullptr);
    MoveCell(CellOf(NativeHandle(file)), ok != FALSE, got);
    if (read != nullptr) *read = got;
    return ok != FALSE;
}

bool WriteFileImpl(FileHandle file, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) {
    DWORD put = 0;
    BOOL ok = ::WriteFile(NativeHandle(file), buffer, count, &put, nullptr);
    MoveCell(CellOf(NativeHandle(file)), ok != FALSE, put);
    if (written != nullptr) *written = put;
    return ok != FALSE;
}

std::uint32_t SetFilePointerImpl(FileHandle file, std::int32_t distance, std::uint32_t origin) {
    PositionCell* cell = CellOf(NativeHandle(file));
    const bool tell = origin == FILE_CURRENT && distance == 0;
    if (tell && cell != nullptr && cell->known && !cell->blind && cell->value < kInvalidPosition) {
        return static_cast<std::uint32_t>(cell->value);
    }
    DWORD position = ::SetFilePointer(NativeHandle(file), distance, nullptr, origin);
    if (cell != nullptr) {
        // A failed move leaves the position where it was, but the failure
        // value is also the answer for 0xFFFFFFFF: the cell forgets.
        cell->value = position;
        cell->known = position != INVALID_SET_FILE_POINTER;
    }
    return position;
}

bool SetEndOfFileImpl(FileHandle file) { return ::SetEndOfFile(NativeHandle(file)) != FALSE; }

// The rights of a file on Windows come from its folder (a user's temporary
// folder is private); the owner is not asked for here.
bool IsPrivateFileImpl(FileHandle) { return true; }

std::uint32_t GetFileSizeImpl(FileHandle file, std::uint32_t* high) {
    DWORD highWord = 0;
    DWORD low = ::GetFileSize(NativeHandle(file), high != nullptr ? &highWord : nullptr);
    if (high != nullptr) *high = highWord;
    return low;
}

bool SetFileTimeImpl(FileHandle file, const FileTime* creation, const FileTime* lastAccess,
                     const FileTime* lastWrite) {
    return ::SetFileTime(NativeHandle(file), NativeTime(creation), NativeTime(lastAccess),
                         NativeTime(lastWrite)) != FALSE;
}

bool DuplicateFileImpl(FileHandle file, FileHandle* duplicate) {
    HANDLE process = ::GetCurrentProcess();
    HANDLE copy = INVALID_HANDLE_VALUE;
    BOOL ok = ::DuplicateHandle(process, NativeHandle(file), process, &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS);
    // The copy shares the original's cell; the copy of a handle that is not
    // kept is not kept either (its position is not 0, and nobody knows it).
    PositionCell* cell = ok ? CellOf(NativeHandle(file)) : nullptr;
    if (cell != nullptr && !Keep(copy, cell)) cell->blind = true;
    if (duplicate != nullptr) *duplicate = ok ? SeamHandle(copy) : kInvalidFile;
    return ok != FALSE;
}

bool FlushFileBuffersImpl(FileHandle file) {
    return ::FlushFileBuffers(NativeHandle(file)) != FALSE;
}

bool GetFileIdentityImpl(FileHandle file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileInformationByHandle(NativeHandle(file), &information) == FALSE) return false;
    if (identity != nullptr) {
        identity->volume = information.dwVolumeSerialNumber;
        identity->file = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                         information.nFileIndexLow;
    }
    return true;
}

// ---------------------------------------------------------------------------
// 2. Directory entries, whole files, temporary names
// ---------------------------------------------------------------------------

// FindFirstFileA takes a pattern, but our callers ask about one file: a path
// holding '*' or '?' names no file (CreateFileA refuses it the same way),
// and must not answer for whichever file happens to match. Neither byte can
// be the second byte of a double-byte character, so a plain scan is enough.
bool HasWildcard(const char* path) {
    for (const char* p = path; *p != 0; ++p) {
        if (*p == '*' || *p == '?') return true;
    }
    return false;
}

bool FindEntryImpl(const char* path, DirEntry* entry) {
    if (path == nullptr || HasWildcard(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    if (entry != nullptr) {
        entry->attributes = found.dwFileAttributes;
        entry->creationTime = SeamTime(found.ftCreationTime);
        entry->lastAccessTime = SeamTime(found.ftLastAccessTime);
        entry->lastWriteTime = SeamTime(found.ftLastWriteTime);
        entry->sizeHigh = found.nFileSizeHigh;
        entry->sizeLow = found.nFileSizeLow;
    }
    return true;
}

// Where the name part of `path` begins: behind its last separator, found
// from the start, so that the trail byte of a double-byte character is
// never taken for one.
std::size_t NamePartOffset(const char* path) {
    std::size_t name = 0;
    for (std::size_t i = 0; path[i] != 0; ++i) {
        if (::IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1] != 0) {
            ++i;
        } else if (path[i] == '\\' || path[i] == '/' || path[i] == ':') {
            name = i + 1;
        }
    }
    return name;
}

bool ListEntriesImpl(const char* pathPrefix, void (*visit)(void* context, const char* rest),
                     void* context) {
    if (pathPrefix == nullptr || HasWildcard(pathPrefix)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const char* prefix = pathPrefix + NamePartOffset(pathPrefix);
    const std::size_t prefixLength = std::strlen(prefix);
    const std::string pattern = std::string(pathPrefix) + "*";
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
    }
    do {
        // The pattern matches short names too: only a long name that begins
        // with the prefix is one.
        if (::_strnicmp(found.cFileName, prefix, prefixLength) == 0) {
            visit(context, found.cFileName + prefixLength);
        }
    } while (::FindNextFileA(search, &found) != FALSE);
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        ::SetLastError(error);
        return false;
    }
    return true;
}

bool DeleteFileImpl(const char* path) { return ::DeleteFileA(path) != FALSE; }

bool MoveFileImpl(const char* from, const char* to) { return ::MoveFileA(from, to) != FALSE; }

bool MoveFileReplacingImpl(const char* from, const char* to) {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool CopyFileImpl(const char* from, const char* to, bool failIfExists) {
    return ::CopyFileA(from, to, failIfExists ? TRUE : FALSE) != FALSE;
}

// Windows has no call that flushes a folder: NTFS keeps a new directory
// entry in its own journal, which FlushFileBuffers of the file commits.
bool FlushFolderImpl(const char* folder) {
    (void)folder;
    return true;
}

int StatImpl(const char* path, std::uint32_t* mode) {
    struct _stat info;
    if (::_stat(path, &info) != 0) return -1;
    if (mode != nullptr) *mode = static_cast<std::uint32_t>(info.st_mode);
    return 0;
}

int TouchNowImpl(const char* path) { return ::_utime(path, nullptr); }

std::uint32_t GetTempPathImpl(std::uint32_t size, char* buffer) {
    return ::GetTempPathA(size, buffer);
}

std::uint32_t GetTempFileNameImpl(const char* folder, const char* prefix, std::uint32_t unique,
                                  char* name) {
    return ::GetTempFileNameA(folder, prefix, unique, name);
}

// ---------------------------------------------------------------------------
// 3. Times
// ---------------------------------------------------------------------------

bool FileTimeToLocalFileTimeImpl(const FileTime* utc, FileTime* local) {
    return ::FileTimeToLocalFileTime(NativeTime(utc), NativeTime(local)) != FALSE;
}

bool LocalFileTimeToFileTimeImpl(const FileTime* local, FileTime* utc) {
    return ::LocalFileTimeToFileTime(NativeTime(local), NativeTime(utc)) != FALSE;
}

bool FileTimeToSystemTimeImpl(const FileTime* time, SystemTime* system) {
    return ::FileTimeToSystemTime(NativeTime(time), reinterpret_cast<SYSTEMTIME*>(system)) != FALSE;
}

bool SystemTimeToFileTimeImpl(const SystemTime* system, FileTime* time) {
    return ::SystemTimeToFileTime(reinterpret_cast<const SYSTEMTIME*>(system), NativeTime(time)) !=
           FALSE;
}

// ---------------------------------------------------------------------------
// 4. Drives, code pages, memory, modules
// ---------------------------------------------------------------------------

std::uint32_t GetDriveTypeImpl(const char* root) { return ::GetDriveTypeA(root); }

bool IsDBCSLeadByteImpl(std::uint8_t byte) { return ::IsDBCSLeadByte(byte) != FALSE; }

MemHandle GlobalAllocImpl(std::uint32_t flags, std::size_t bytes) {
    return ::GlobalAlloc(flags, bytes);
}

void* GlobalLockImpl(MemHandle memory) { return ::GlobalLock(memory); }

bool GlobalUnlockImpl(MemHandle memory) { return ::GlobalUnlock(memory) != FALSE; }

MemHandle GlobalReAllocImpl(MemHandle memory, std::size_t bytes, std::uint32_t flags) {
    return ::GlobalReAlloc(memory, bytes, flags);
}

MemHandle GlobalFreeImpl(MemHandle memory) { return ::GlobalFree(memory); }

ModuleHandle FindLoadedModuleImpl(const char* name) {
    return reinterpret_cast<ModuleHandle>(::GetModuleHandleA(name));
}

void* FindExportImpl(ModuleHandle module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

// ---------------------------------------------------------------------------
// 5. The sync host's yield
// ---------------------------------------------------------------------------

std::uint32_t SyncYieldCyclesImpl(std::uint32_t count) { return HostSyncYieldCycles(count); }

// ---------------------------------------------------------------------------
// 6. Errors
// ---------------------------------------------------------------------------

std::uint32_t GetLastErrorImpl() { return ::GetLastError(); }

void SetLastErrorImpl(std::uint32_t error) { ::SetLastError(error); }

}  // namespace
}  // namespace win32

int LastNativeError() { return 0; }

const char* ErrorText(std::uint32_t error) {
    // The system's message in the ANSI code page, without its line end.
    static char text[512];
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, text, sizeof text, nullptr);
    if (length == 0) return "unknown error";
    while (length > 0 &&
           (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    return text;
}

// ---------------------------------------------------------------------------
// 7. The table of default calls
// ---------------------------------------------------------------------------

namespace win32 {

// The user's own state (platform/win32/UserState.cpp).
bool GetRandomBytesImpl(void* buffer, std::uint32_t count);
std::uint32_t GetPrivateStateFolderImpl(const char* name, std::uint32_t size, char* buffer);
std::uint32_t CanonicalPathImpl(const char* path, std::uint32_t size, char* buffer);
bool KeepsFileOwnersImpl();

}  // namespace win32

namespace backend {

namespace {

using namespace win32;

// Holds only addresses of this file's functions, so it is constant-
// initialised: complete before any constructor of a static object runs.
constexpr CallTable kWin32Calls = {
#define OS_WIN32_TABLE_ENTRY(Name, Signature, Failure, Error) Name##Impl,
    OS_SEAM_CALLS(OS_WIN32_TABLE_ENTRY)
#undef OS_WIN32_TABLE_ENTRY
};

}  // namespace

const CallTable& DefaultTable() { return kWin32Calls; }

}  // namespace backend
}  // namespace os
