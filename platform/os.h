// platform/os.h -- the operating-system seam.
//
// Everything above platform/ reaches the operating system through the calls
// declared here and nothing else: no <windows.h>, no POSIX header. (What
// only a command-line program needs is platform/program.h's, compiled into
// the program alone.) The calls
// keep the meaning of the Win32 ANSI functions they stand for (CreateFileA,
// SetFilePointer, GetTempFileNameA, GlobalAlloc, ...), including their way of
// failing: a call that fails returns its failure value and leaves a Win32
// error number for LastError(). The POSIX backend maps errno to the same
// numbers, so HERR_FROM_OS(e) means the same thing on both builds.
//
// Divisions of this header:
//   1. Types and constants (handles, access and sharing bits, Win32 errors)
//   2. The list of calls: each call's name, signature, failure value, error
//   3. The system-call table (one function pointer per call, overridable)
//   4. Wrappers that callers use (os::OpenFile, os::ReadFile, ...)
//   5. Guarded work: processor faults of the library's own work (win32)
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
// kCreateNew for a file that is its user's alone from the moment it exists:
// on POSIX the one open that makes it gives it mode 0600, so no other user
// can open it before its first byte is written; Win32 has no such value and
// gets CREATE_NEW with a security descriptor that grants the user alone
// (platform/win32/UsersAlone.h; under Wine, mode 0600 too).
constexpr std::uint32_t kCreateNewPrivate = 0x101;
// kOpenExisting for a file that must be the very file of that name: a link
// (POSIX) or reparse point (Windows) in the name's place is refused with
// kErrorAccessDenied instead of followed, and so is anything but a regular
// file. The library's own files in shared places (journals) open so, that
// a link planted there cannot turn an open into one of another file.
constexpr std::uint32_t kOpenExistingNoLink = 0x103;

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
constexpr std::uint32_t kErrorInvalidData = 13;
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
constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorProcNotFound = 127;
constexpr std::uint32_t kErrorNegativeSeek = 131;
constexpr std::uint32_t kErrorDirNotEmpty = 145;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorFilenameExcedRange = 206;
constexpr std::uint32_t kErrorDirectory = 267;
constexpr std::uint32_t kErrorNoUnicodeTranslation = 1113;
constexpr std::uint32_t kErrorIoDevice = 1117;

// The separator the system's own programs write between folder and name.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Do letters of either case name the same file? On Windows they do, so a
// name derived from a path must not depend on their case; POSIX file
// systems tell them apart.
#if defined(_WIN32)
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

// The offline probe: an outside module that, when the process has loaded
// it, tells whether a network file is offline, and its export. On win32 the
// export carries stdcall decoration; a name with '@' is no C identifier
// elsewhere, so other systems use the plain name and a shared object named
// after the module.
#if defined(_WIN32)
constexpr char kOfflineProbeModule[] = "HOFFLINE.DLL";
constexpr char kOfflineProbeExport[] = "_IsFileOffLine@4";
#else
constexpr char kOfflineProbeModule[] = "libhoffline.so";
constexpr char kOfflineProbeExport[] = "IsFileOffLine";
#endif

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

// Which file a handle reaches: two handles with equal identities reach the
// same file, whatever paths opened them. On win32 the volume's serial number
// and the file index; on POSIX the device and the inode.
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t file;
};

inline bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.file == b.file;
}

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
// 2. The list of calls
// ---------------------------------------------------------------------------
//
// Every call of the seam, once: OS_SEAM_CALLS(X) expands X(Name, Signature,
// Failure, Error) for each, in the table's order. From it come the table's
// entries, the wrappers below, the backends' tables (each backend defines
// NameImpl with exactly that signature) and the fault-injection hooks of the
// tests. Adding a call is one line here and its two implementations.
//   Name       the entry, the wrapper (os::Name) and NameImpl in a backend
//   Signature  the function type, parameter names included
//   Failure    what the call answers when it fails (Win32's own failure value)
//   Error      the Win32 error such a failure most often leaves; a test that
//              fails the call without naming an error leaves this one
// Types are spelled with os:: so that the list expands anywhere. Calls that
// never fail (the last error, the yield) still have a value here, which
// nothing but a forced failure in a test ever returns.
// The list is laid out by hand, one call to an entry; the formatter leaves it.
// clang-format off
#define OS_SEAM_CALLS(X)                                                                        \
    /* Files (CreateFileA and friends). OpenFile covers opening and creating:            */    \
    /* disposition is kOpenExisting, kOpenExistingNoLink, kCreateNew, kCreateNewPrivate  */    \
    /* or kCreateAlways.                                                                 */    \
    X(OpenFile,                                                                                 \
      os::FileHandle(const char* path, std::uint32_t access, std::uint32_t share,               \
                     std::uint32_t disposition),                                                \
      os::kInvalidFile, os::kErrorAccessDenied)                                                 \
    X(CloseFile, bool(os::FileHandle file), false, os::kErrorInvalidHandle)                     \
    X(ReadFile,                                                                                 \
      bool(os::FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read),        \
      false, os::kErrorIoDevice)                                                                \
    X(WriteFile,                                                                                \
      bool(os::FileHandle file, const void* buffer, std::uint32_t count,                        \
           std::uint32_t* written),                                                             \
      false, os::kErrorDiskFull)                                                                \
    /* SetFilePointer without a high part: the new position, or kInvalidPosition.        */    \
    X(SetFilePointer,                                                                           \
      std::uint32_t(os::FileHandle file, std::int32_t distance, std::uint32_t origin),          \
      os::kInvalidPosition, os::kErrorIoDevice)                                                 \
    X(SetEndOfFile, bool(os::FileHandle file), false, os::kErrorDiskFull)                       \
    /* GetFileSize with its high part: the low word of the size, the high word in *high  */    \
    /* when high is not null; kInvalidSize with an error (not 0) on failure.             */    \
    X(GetFileSize, std::uint32_t(os::FileHandle file, std::uint32_t* high), os::kInvalidSize,   \
      os::kErrorIoDevice)                                                                       \
    X(SetFileTime,                                                                              \
      bool(os::FileHandle file, const os::FileTime* creation, const os::FileTime* lastAccess,   \
           const os::FileTime* lastWrite),                                                      \
      false, os::kErrorAccessDenied)                                                            \
    X(DuplicateFile, bool(os::FileHandle file, os::FileHandle* duplicate), false,               \
      os::kErrorNotEnoughMemory)                                                                \
    /* Everything written through the handle reaches the disk (FlushFileBuffers; fsync). */    \
    /* Needs write access, as on Windows.                                                */    \
    X(FlushFileBuffers, bool(os::FileHandle file), false, os::kErrorIoDevice)                   \
    /* The file behind a handle, whatever path reached it (GetFileInformationByHandle's  */    \
    /* volume serial number and file index; st_dev and st_ino).                          */    \
    X(GetFileIdentity, bool(os::FileHandle file, os::FileIdentity* identity), false,            \
      os::kErrorIoDevice)                                                                       \
    /* Directory entries and whole files. FindEntry is FindFirstFileA + FindClose.       */    \
    X(FindEntry, bool(const char* path, os::DirEntry* entry), false, os::kErrorFileNotFound)    \
    /* ListEntries: for every entry of the folder of `pathPrefix` whose name begins     */    \
    /* with the name part of `pathPrefix` (as the file system compares names),            */    \
    /* visit(context, rest): the rest of its name behind that part (win32 FindFirstFileA */    \
    /* of pathPrefix + "*" and FindNextFileA; POSIX opendir and readdir). Success for a  */    \
    /* folder that holds none; false, with the error, when it cannot be read.            */    \
    X(ListEntries,                                                                              \
      bool(const char* pathPrefix, void (*visit)(void* context, const char* rest),              \
           void* context),                                                                      \
      false, os::kErrorPathNotFound)                                                            \
    X(DeleteFile, bool(const char* path), false, os::kErrorAccessDenied)                        \
    X(MoveFile, bool(const char* from, const char* to), false, os::kErrorAccessDenied)          \
    /* MoveFileReplacing: MoveFile that replaces a file at `to` in one step, so that the  */    \
    /* name never stands empty (MoveFileExA with MOVEFILE_REPLACE_EXISTING; rename(2)).   */    \
    /* The one call of this list that only pdbprep makes (its make and text replacing a   */    \
    /* file under --force, through file/PublishedFile); no call of a host reaches it.     */    \
    X(MoveFileReplacing, bool(const char* from, const char* to), false, os::kErrorAccessDenied) \
    X(CopyFile, bool(const char* from, const char* to, bool failIfExists), false,               \
      os::kErrorDiskFull)                                                                       \
    /* A folder's entries reach the disk, so that a file created in it survives a power  */    \
    /* cut (fsync of the folder). Windows does this with the file itself: nothing to do. */    \
    X(FlushFolder, bool(const char* folder), false, os::kErrorIoDevice)                         \
    /* _stat: 0 on success with the mode stored, -1 on failure.                          */    \
    X(Stat, int(const char* path, std::uint32_t* mode), -1, os::kErrorFileNotFound)             \
    /* _utime(path, NULL): both times set to now; 0 on success, -1 on failure.           */    \
    X(TouchNow, int(const char* path), -1, os::kErrorAccessDenied)                              \
    /* Temporary files.                                                                  */    \
    X(GetTempPath, std::uint32_t(std::uint32_t size, char* buffer), 0u, os::kErrorPathNotFound) \
    X(GetTempFileName,                                                                          \
      std::uint32_t(const char* folder, const char* prefix, std::uint32_t unique, char* name),  \
      0u, os::kErrorAccessDenied)                                                               \
    /* Times.                                                                            */    \
    X(FileTimeToLocalFileTime, bool(const os::FileTime* utc, os::FileTime* local), false,       \
      os::kErrorInvalidParameter)                                                               \
    X(LocalFileTimeToFileTime, bool(const os::FileTime* local, os::FileTime* utc), false,       \
      os::kErrorInvalidParameter)                                                               \
    X(FileTimeToSystemTime, bool(const os::FileTime* time, os::SystemTime* system), false,      \
      os::kErrorInvalidParameter)                                                               \
    X(SystemTimeToFileTime, bool(const os::SystemTime* system, os::FileTime* time), false,      \
      os::kErrorInvalidParameter)                                                               \
    /* Drives and code pages.                                                            */    \
    X(GetDriveType, std::uint32_t(const char* root), os::kDriveUnknown,                         \
      os::kErrorInvalidParameter)                                                               \
    X(IsDBCSLeadByte, bool(std::uint8_t byte), false, os::kErrorInvalidParameter)               \
    /* Movable memory (GlobalAlloc and friends). GlobalFree answers null on success.     */    \
    X(GlobalAlloc, os::MemHandle(std::uint32_t flags, std::size_t bytes), nullptr,              \
      os::kErrorNotEnoughMemory)                                                                \
    X(GlobalLock, void*(os::MemHandle memory), nullptr, os::kErrorNotEnoughMemory)              \
    X(GlobalUnlock, bool(os::MemHandle memory), false, os::kErrorInvalidHandle)                 \
    X(GlobalReAlloc, os::MemHandle(os::MemHandle memory, std::size_t bytes, std::uint32_t flags), \
      nullptr, os::kErrorNotEnoughMemory)                                                       \
    X(GlobalFree, os::MemHandle(os::MemHandle memory), os::kFailsWithItsArgument,              \
      os::kErrorInvalidHandle)                                                                  \
    /* Modules already loaded in the process (never loads one).                          */    \
    X(FindLoadedModule, os::ModuleHandle(const char* name), nullptr, os::kErrorModNotFound)     \
    X(FindExport, void*(os::ModuleHandle module, const char* name), nullptr,                    \
      os::kErrorProcNotFound)                                                                   \
    /* The sync host's yield (SyncYieldCycles of SYNC20.dll on win32).                   */    \
    X(SyncYieldCycles, std::uint32_t(std::uint32_t count), 0u, os::kErrorSuccess)               \
    /* The last error, as a Win32 number.                                                */    \
    X(GetLastError, std::uint32_t(), 0u, os::kErrorSuccess)                                     \
    X(SetLastError, void(std::uint32_t error), void(), os::kErrorSuccess)                       \
    /* IsPrivateFile: the open file is a regular file of the user who runs us that nobody */    \
    /* else may write (always true on win32, where a file takes its rights from its       */    \
    /* folder).                                                                           */    \
    X(IsPrivateFile, bool(os::FileHandle file), false, os::kErrorAccessDenied)                  \
    /* What the library keeps of its own for the user who runs it (the key that seals    */    \
    /* its journals, and journals that cannot live beside their database).               */    \
    /* GetRandomBytes: `count` bytes from the system's random source (getrandom; win32   */    \
    /* RtlGenRandom of advapi32.dll, loaded by its full path in the system folder).      */    \
    X(GetRandomBytes, bool(void* buffer, std::uint32_t count), false, os::kErrorNotSupported)   \
    /* GetPrivateStateFolder: the folder `name` in the user's durable state folder        */    \
    /* ($XDG_STATE_HOME or ~/.local/state; win32 %LOCALAPPDATA%), made if missing, with a */    \
    /* trailing separator, answered as GetTempPath answers. Fails, with the reason, when   */    \
    /* there is no such folder, it is not the user's alone, or it would not survive a     */    \
    /* power cut (a tmpfs or RAM disk: kErrorNotSupported); the folder refused then stands */    \
    /* in `buffer` if it fits (else the buffer is left as it was), to name it in the reason. */    \
    X(GetPrivateStateFolder, std::uint32_t(const char* name, std::uint32_t size, char* buffer), \
      0u, os::kErrorPathNotFound)                                                               \
    /* CanonicalPath: one spelling of the path for every spelling of it: absolute, its     */    \
    /* folder resolved, and case-folded where the file system folds case (win32 always;  */    \
    /* POSIX on FAT and exFAT); the name itself is not followed. Answered as GetTempPath. */    \
    X(CanonicalPath, std::uint32_t(const char* path, std::uint32_t size, char* buffer), 0u,     \
      os::kErrorPathNotFound)                                                                   \
    /* KeepsFileOwners: IsPrivateFile tells the user's files from others' (POSIX); on     */    \
    /* win32 it cannot, and a file nobody sealed is nobody's in particular.                */    \
    X(KeepsFileOwners, bool(), false, os::kErrorSuccess)
// clang-format on

// The failure value of a call that fails by handing back what it was given
// (GlobalFree answers the object it could not free).
struct FailsWithItsArgument {};
constexpr FailsWithItsArgument kFailsWithItsArgument{};

// A signature of the list as a type: SeamFunction<Signature>* is an entry,
// and SeamFunction<Signature> NameImpl; declares a backend's function.
template <typename Signature>
using SeamFunction = Signature;

// ---------------------------------------------------------------------------
// 3. The system-call table
// ---------------------------------------------------------------------------
//
// One entry per call of the list. Each backend fills DefaultCalls() with its
// own functions; Calls() is the table in force. Tests override entries of
// Calls() and restore them with ResetCalls().
struct CallTable {
#define OS_SEAM_TABLE_ENTRY(Name, Signature, Failure, Error) SeamFunction<Signature>* Name;
    OS_SEAM_CALLS(OS_SEAM_TABLE_ENTRY)
#undef OS_SEAM_TABLE_ENTRY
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
// 4. Wrappers
// ---------------------------------------------------------------------------
//
// os::ReadFile(...) and the others call the entry in force. Each wrapper is
// a constant object whose call operator takes exactly the entry's parameter
// types, so arguments convert as they would for a plain function.
template <typename Signature, SeamFunction<Signature>* CallTable::*Entry>
struct SeamCall;

template <typename Result, typename... Parameters,
          SeamFunction<Result(Parameters...)>* CallTable::*Entry>
struct SeamCall<Result(Parameters...), Entry> {
    Result operator()(Parameters... arguments) const { return (Calls().*Entry)(arguments...); }
};

#define OS_SEAM_WRAPPER(Name, Signature, Failure, Error) \
    inline constexpr SeamCall<Signature, &CallTable::Name> Name{};
OS_SEAM_CALLS(OS_SEAM_WRAPPER)
#undef OS_SEAM_WRAPPER

// ---------------------------------------------------------------------------
// 5. Guarded work
// ---------------------------------------------------------------------------
//
// The host must survive a fault of ours. RunGuarded runs work(context) on
// the calling thread and answers false when the work returned, true when a
// processor fault on this thread ended it: an access violation, an in-page
// error, a misaligned access, an illegal or privileged instruction, an
// integer division by zero or overflow, a floating-point trap. What follows
// is the one statement of what the guard does and cannot do; the code that
// relies on it points here.
//
// Only the win32 build guards. There it is a vectored exception handler,
// installed by the first guarded call, that acts only for a thread that is
// inside RunGuarded and not inside an UnguardedScope
// (platform/win32/FaultGuard.cpp says how). Elsewhere the work is a plain
// call and a fault ends the process as any fault does
// (platform/posix/FaultGuard.cpp says why). Guards nest: an inner one ends,
// the outer one is in force again.
//
// What the guard cannot do:
//   * catch a stack overflow (the thread has no stack left to recover on),
//     or recover a thread whose stack pointer the fault has left outside
//     its stack (the system itself cannot dispatch the fault then);
//   * tell our fault from one inside the system's code on our thread that
//     the system would have absorbed with a handler of its own: such a
//     fault ends the work too;
//   * undo anything. A fault abandons the work where it stood: control
//     comes back to RunGuarded without unwinding the work's frames, so none
//     of their destructors or catch blocks run, and whatever those frames
//     held (open handles, memory, half-updated state) stays as it was --
//     the runtime's and the system's own state and locks too (the heap,
//     say), when the fault struck inside their code.
// The work must not let a C++ exception out; it turns its own exceptions
// into results.
//
// What the caller does about it. The library guards one piece of work, a
// send preparation (plugin/Dispatch.cpp). After a fault the dispatcher answers
// HERR_UNKNOWN_EXCEPTION and, from its own clean frame, closes what the
// abandoned run held open -- the database, its journal and its scratch
// files -- and applies the journal as the next call would (file/JournalRecovery.h):
// a fault in the middle of a rewrite leaves the original file (after the
// last write, the prepared one), and the journal and the scratch files go.
// That recovery is guarded too; should it fail or fault, the journal stays
// for the next call. The memory the abandoned run held is never freed.
//
// Code that is not ours -- the host's yield, an outside module's export --
// runs unguarded (UnguardedScope below), and the guard leaves nothing behind
// in the host: ReleaseGuard, called as the module is unloaded, removes the
// handler.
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
