// platform/os.h -- the operating-system seam.
//
// Everything above platform/ reaches the operating system through the calls
// declared here and nothing else: no <windows.h>, no POSIX header. The calls
// keep the meaning of the Win32 ANSI functions they stand for (CreateFileA,
// SetFilePointer, GetTempFileNameA, GlobalAlloc, ...), including their way of
// failing: a call that fails returns its failure value and leaves a Win32
// error number for LastError(). The POSIX backend maps errno to the same
// numbers, so HERR_FROM_OS(e) means the same thing on both builds.
//
// Divisions of this header:
//   1. Types and constants (handles, access and sharing bits, Win32 errors)
//   2. The system-call table (one function pointer per call, overridable)
//   3. Inline wrappers that callers use (os::OpenFile, os::ReadFile, ...)
//   4. Guarded work: processor faults of the library's own work (win32)
//
// The table is the fault-injection point: a test replaces an entry (or all of
// them, see tests/support/FaultInjection.h) and ResetCalls() restores every
// default. Production code never touches the table itself.
#ifndef MORVATCH_PLATFORM_OS_H
#define MORVATCH_PLATFORM_OS_H

#include <cstddef>
#include <cstdint>

// The calling convention of exports that outside Windows modules declare as
// stdcall (a name such as "_IsFileOffLine@4"). Other builds have only one.
#if defined(_WIN32) && !defined(_WIN64)
#define OS_STDCALL __stdcall
#else
#define OS_STDCALL
#endif

namespace os {

// ---------------------------------------------------------------------------
// 1. Types and constants
// ---------------------------------------------------------------------------

// An open file. On win32 this is the HANDLE itself; on POSIX it names an
// entry of the backend's open-file table. kInvalidFile is the system's
// INVALID_HANDLE_VALUE (-1).
using FileHandle = std::intptr_t;
constexpr FileHandle kInvalidFile = -1;

// A movable memory object (GlobalAlloc). Null is "no object".
using MemHandle = void*;

// A loaded module (GetModuleHandleA). Null is "not loaded".
using ModuleHandle = void*;

// Access rights (GENERIC_READ, GENERIC_WRITE).
constexpr std::uint32_t kAccessRead = 0x80000000u;
constexpr std::uint32_t kAccessWrite = 0x40000000u;

// Sharing granted to other openers (FILE_SHARE_READ, FILE_SHARE_WRITE).
constexpr std::uint32_t kShareRead = 0x00000001u;
constexpr std::uint32_t kShareWrite = 0x00000002u;

// Creation dispositions (CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING).
constexpr std::uint32_t kCreateNew = 1;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenExisting = 3;

// Origins of SetFilePointer (FILE_BEGIN, FILE_CURRENT, FILE_END).
constexpr std::uint32_t kSeekBegin = 0;
constexpr std::uint32_t kSeekCurrent = 1;
constexpr std::uint32_t kSeekEnd = 2;

// Failure value of SetFilePointer and GetFileSize (INVALID_SET_FILE_POINTER,
// INVALID_FILE_SIZE).
constexpr std::uint32_t kInvalidPosition = 0xFFFFFFFFu;
constexpr std::uint32_t kInvalidSize = 0xFFFFFFFFu;

// GlobalAlloc flags.
constexpr std::uint32_t kMemMoveable = 0x0002u;

// Drive types answered by GetDriveType (GetDriveTypeA's values).
constexpr std::uint32_t kDriveUnknown = 0;
constexpr std::uint32_t kDriveNoRoot = 1;
constexpr std::uint32_t kDriveRemovable = 2;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kDriveRemote = 4;
constexpr std::uint32_t kDriveCdrom = 5;
constexpr std::uint32_t kDriveRamdisk = 6;

// Longest path the ANSI calls take, terminator included (MAX_PATH).
constexpr std::size_t kMaxPath = 260;

// Directory bit of a stat mode (_S_IFDIR).
constexpr std::uint32_t kStatDirectory = 0x4000u;

// Win32 error numbers that the system itself, the backends or the tests name.
constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorOutOfMemory = 14;
constexpr std::uint32_t kErrorNotSameDevice = 17;
constexpr std::uint32_t kErrorWriteProtect = 19;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorLockViolation = 33;
constexpr std::uint32_t kErrorHandleEof = 38;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorInvalidName = 123;
constexpr std::uint32_t kErrorNegativeSeek = 131;
constexpr std::uint32_t kErrorDirNotEmpty = 145;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorFilenameExcedRange = 206;
constexpr std::uint32_t kErrorDirectory = 267;
constexpr std::uint32_t kErrorIoDevice = 1117;

// FILETIME: 100-nanosecond intervals since 1601-01-01, split in two words.
struct FileTime {
    std::uint32_t low;
    std::uint32_t high;
};

// SYSTEMTIME, field for field.
struct SystemTime {
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t dayOfWeek;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
};

// What FindFirstFileA tells of one directory entry.
struct DirEntry {
    std::uint32_t attributes;
    FileTime creationTime;
    FileTime lastAccessTime;
    FileTime lastWriteTime;
    std::uint32_t sizeHigh;
    std::uint32_t sizeLow;
};

// ---------------------------------------------------------------------------
// 2. The system-call table
// ---------------------------------------------------------------------------
//
// One entry per call. Each backend fills DefaultCalls() with its own
// functions; Calls() is the table in force. Tests override entries of
// Calls() and restore them with ResetCalls().
struct CallTable {
    // Files (CreateFileA and friends). OpenFile covers opening and creating:
    // disposition is kOpenExisting, kCreateNew or kCreateAlways.
    FileHandle (*OpenFile)(const char* path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition);
    bool (*CloseFile)(FileHandle file);
    bool (*ReadFile)(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read);
    bool (*WriteFile)(FileHandle file, const void* buffer, std::uint32_t count,
                      std::uint32_t* written);
    // SetFilePointer without a high part: the new position, or kInvalidPosition.
    std::uint32_t (*SetFilePointer)(FileHandle file, std::int32_t distance, std::uint32_t origin);
    bool (*SetEndOfFile)(FileHandle file);
    std::uint32_t (*GetFileSize)(FileHandle file);
    bool (*SetFileTime)(FileHandle file, const FileTime* creation, const FileTime* lastAccess,
                        const FileTime* lastWrite);
    bool (*DuplicateFile)(FileHandle file, FileHandle* duplicate);

    // Directory entries and whole files.
    bool (*FindEntry)(const char* path, DirEntry* entry);  // FindFirstFileA + FindClose
    bool (*DeleteFile)(const char* path);
    bool (*MoveFile)(const char* from, const char* to);
    bool (*CopyFile)(const char* from, const char* to, bool failIfExists);
    // _stat: 0 on success with the mode stored, -1 on failure.
    int (*Stat)(const char* path, std::uint32_t* mode);
    // _utime(path, NULL): both times set to now; 0 on success, -1 on failure.
    int (*TouchNow)(const char* path);

    // Temporary files.
    std::uint32_t (*GetTempPath)(std::uint32_t size, char* buffer);
    std::uint32_t (*GetTempFileName)(const char* folder, const char* prefix, std::uint32_t unique,
                                     char* name);

    // Times.
    bool (*FileTimeToLocalFileTime)(const FileTime* utc, FileTime* local);
    bool (*LocalFileTimeToFileTime)(const FileTime* local, FileTime* utc);
    bool (*FileTimeToSystemTime)(const FileTime* time, SystemTime* system);
    bool (*SystemTimeToFileTime)(const SystemTime* system, FileTime* time);

    // Drives and code pages.
    std::uint32_t (*GetDriveType)(const char* root);
    bool (*IsDBCSLeadByte)(std::uint8_t byte);

    // Movable memory (GlobalAlloc and friends).
    MemHandle (*GlobalAlloc)(std::uint32_t flags, std::size_t bytes);
    void* (*GlobalLock)(MemHandle memory);
    bool (*GlobalUnlock)(MemHandle memory);
    MemHandle (*GlobalReAlloc)(MemHandle memory, std::size_t bytes, std::uint32_t flags);
    MemHandle (*GlobalFree)(MemHandle memory);  // null on success, as GlobalFree

    // Modules already loaded in the process (never loads one).
    ModuleHandle (*FindLoadedModule)(const char* name);
    void* (*FindExport)(ModuleHandle module, const char* name);

    // The sync host's yield (SyncYieldCycles of SYNC20.dll on win32).
    std::uint32_t (*SyncYieldCycles)(std::uint32_t count);

    // The last error, as a Win32 number.
    std::uint32_t (*GetLastError)();
    void (*SetLastError)(std::uint32_t error);
};

// The table of the backend compiled in; never changes.
const CallTable& DefaultCalls();

// The table in force. Tests write to it; nothing else does.
CallTable& Calls();

// Restores every entry of Calls() to its default.
void ResetCalls();

// POSIX only: the errno behind the last failure, for messages that want the
// exact refusal (0 when unknown, and always 0 on win32).
int LastNativeError();

// The system's text for a Win32 error number ("file not found"), without a
// trailing line end. Used by tools, not by the library's own work.
const char* ErrorText(std::uint32_t error);

// ---------------------------------------------------------------------------
// 3. Wrappers
// ---------------------------------------------------------------------------

inline FileHandle OpenFile(const char* path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition) {
    return Calls().OpenFile(path, access, share, disposition);
}
inline bool CloseFile(FileHandle f) { return Calls().CloseFile(f); }
inline bool ReadFile(FileHandle f, void* b, std::uint32_t n, std::uint32_t* got) {
    return Calls().ReadFile(f, b, n, got);
}
inline bool WriteFile(FileHandle f, const void* b, std::uint32_t n, std::uint32_t* put) {
    return Calls().WriteFile(f, b, n, put);
}
inline std::uint32_t SetFilePointer(FileHandle f, std::int32_t d, std::uint32_t origin) {
    return Calls().SetFilePointer(f, d, origin);
}
inline bool SetEndOfFile(FileHandle f) { return Calls().SetEndOfFile(f); }
inline std::uint32_t GetFileSize(FileHandle f) { return Calls().GetFileSize(f); }
inline bool SetFileTime(FileHandle f, const FileTime* c, const FileTime* a, const FileTime* w) {
    return Calls().SetFileTime(f, c, a, w);
}
inline bool DuplicateFile(FileHandle f, FileHandle* dup) { return Calls().DuplicateFile(f, dup); }
inline bool FindEntry(const char* p, DirEntry* e) { return Calls().FindEntry(p, e); }
inline bool DeleteFile(const char* p) { return Calls().DeleteFile(p); }
inline bool MoveFile(const char* from, const char* to) { return Calls().MoveFile(from, to); }
inline bool CopyFile(const char* from, const char* to, bool failIfExists) {
    return Calls().CopyFile(from, to, failIfExists);
}
inline int Stat(const char* p, std::uint32_t* mode) { return Calls().Stat(p, mode); }
inline int TouchNow(const char* p) { return Calls().TouchNow(p); }
inline std::uint32_t GetTempPath(std::uint32_t size, char* buf) {
    return Calls().GetTempPath(size, buf);
}
inline std::uint32_t GetTempFileName(const char* folder, const char* prefix, std::uint32_t unique,
                                     char* name) {
    return Calls().GetTempFileName(folder, prefix, unique, name);
}
inline bool FileTimeToLocalFileTime(const FileTime* u, FileTime* l) {
    return Calls().FileTimeToLocalFileTime(u, l);
}
inline bool LocalFileTimeToFileTime(const FileTime* l, FileTime* u) {
    return Calls().LocalFileTimeToFileTime(l, u);
}
inline bool FileTimeToSystemTime(const FileTime* t, SystemTime* s) {
    return Calls().FileTimeToSystemTime(t, s);
}
inline bool SystemTimeToFileTime(const SystemTime* s, FileTime* t) {
    return Calls().SystemTimeToFileTime(s, t);
}
inline std::uint32_t GetDriveType(const char* root) { return Calls().GetDriveType(root); }
inline bool IsDBCSLeadByte(std::uint8_t b) { return Calls().IsDBCSLeadByte(b); }
inline MemHandle GlobalAlloc(std::uint32_t flags, std::size_t n) {
    return Calls().GlobalAlloc(flags, n);
}
inline void* GlobalLock(MemHandle m) { return Calls().GlobalLock(m); }
inline bool GlobalUnlock(MemHandle m) { return Calls().GlobalUnlock(m); }
inline MemHandle GlobalReAlloc(MemHandle m, std::size_t n, std::uint32_t flags) {
    return Calls().GlobalReAlloc(m, n, flags);
}
inline MemHandle GlobalFree(MemHandle m) { return Calls().GlobalFree(m); }
inline ModuleHandle FindLoadedModule(const char* name) { return Calls().FindLoadedModule(name); }
inline void* FindExport(ModuleHandle m, const char* name) { return Calls().FindExport(m, name); }
inline std::uint32_t SyncYieldCycles(std::uint32_t n) { return Calls().SyncYieldCycles(n); }
inline std::uint32_t GetLastError() { return Calls().GetLastError(); }
inline void SetLastError(std::uint32_t e) { Calls().SetLastError(e); }

// ---------------------------------------------------------------------------
// 4. Guarded work
// ---------------------------------------------------------------------------
//
// The host must survive a fault of ours. RunGuarded runs work(context) on
// the calling thread and answers false when the work returned, true when a
// processor fault on this thread ended it: an access violation, an in-page
// error, a misaligned access, an illegal or privileged instruction, an
// integer division by zero or overflow, a floating-point trap. A stack
// overflow is not among them: the thread has no stack left to recover on.
//
// A fault abandons the work where it stood. Control comes back to
// RunGuarded without unwinding the work's frames, so none of their
// destructors or catch blocks run: whatever those frames held (open
// handles, memory, half-updated state) stays as it was. The work must not
// let a C++ exception out; it turns its own exceptions into results.
//
// On win32 this is a vectored exception handler, installed by the first
// guarded call, that acts only for a thread that is inside RunGuarded and
// not inside an UnguardedScope. Elsewhere the work is a plain call and a
// fault ends the process as it always would (platform/posix/FaultGuard.cpp
// says why). Guards nest: an inner one ends, the outer one is in force again.
//
// Not part of the call table: tests make the work fault; they never replace
// the guard itself.
bool RunGuarded(void (*work)(void* context), void* context);

// Code that is not the library's own -- the sync host's yield, an outside
// module's export -- gets its faults and exceptions for its own handlers.
// While an UnguardedScope lives, this thread's guard is lifted; it is put
// back when the scope ends. The thread's last error is left as it was.
void* SuspendGuard();
void ResumeGuard(void* suspended);

class UnguardedScope {
public:
    UnguardedScope() : suspended_(SuspendGuard()) {}
    ~UnguardedScope() { ResumeGuard(suspended_); }

    UnguardedScope(const UnguardedScope&) = delete;
    UnguardedScope& operator=(const UnguardedScope&) = delete;

private:
    void* suspended_;
};

// Gives back what the guard took from the process (on win32 its exception
// handler and its thread slot), so that nothing of ours is left behind in
// the host when the module is unloaded. Called once, by the per-module
// state as it goes; guarded work after it is a plain call.
void ReleaseGuard();

}  // namespace os

#endif  // MORVATCH_PLATFORM_OS_H
