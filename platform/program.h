// platform/program.h -- the operating-system seam of a command-line program.
//
// What pdbprep needs of the system beyond what the library needs: folder
// listings, the command line, requests to stop, the terminal, the
// file-size signal, and loading the plug-in and the modules it imports.
// These are compiled into the program alone (and the tests that need them),
// never into the plug-in: a host's calls need none of them, and a program's
// calls change things a host owns (its signals, its module search order).
//
// Failing calls leave a Win32 error number for os::GetLastError(), as the
// library's seam does (platform/os.h); the loading calls answer the reason
// in words as well, since the POSIX loader has no number for it.
//
// Divisions of this header:
//   1. Folder entries
//   2. The command line
//   3. Requests to stop, the terminal, standard output and the file-size signal
//   4. The current folder, for a path too long for the library
//   5. Modules: where they are, keeping the search to named folders, loading
//
// Backends: platform/posix/Program.cpp and platform/win32/Program.cpp.
#ifndef MORVATCH_PLATFORM_PROGRAM_H
#define MORVATCH_PLATFORM_PROGRAM_H

#include <cstdint>
#include <string>

namespace prog {

// ---------------------------------------------------------------------------
// 1. Folder entries
// ---------------------------------------------------------------------------

// What a folder entry is, as ListFolder reports it. A link to a folder is
// "other", so that a walk down the folders cannot go round in a circle.
constexpr std::uint32_t kEntryFile = 1;    // a file, or a link to one
constexpr std::uint32_t kEntryFolder = 2;  // a folder, not a link to one
constexpr std::uint32_t kEntryOther = 3;   // anything else

// Receivers of what the listing calls hand out one by one.
using FolderVisitor = void (*)(void* context, const char* name, std::uint32_t kind);
using TextVisitor = void (*)(void* context, const char* text);

// Every entry of `folder` but "." and "..", in the order the system gives
// them. False, with the error, when the folder cannot be listed.
bool ListFolder(const char* folder, FolderVisitor visit, void* context);

// ---------------------------------------------------------------------------
// 2. The command line
// ---------------------------------------------------------------------------

// The names an argument holding `*` or `?` stands for, as the system's own
// programs expand it when the shell does not (win32: the path's last part
// matched in its folder, each match with the argument's folder in front).
// False, with nothing handed out, when the argument is to be taken as it
// stands: it holds no pattern, nothing matches, or (POSIX) the shell has
// expanded it.
bool ExpandWildcards(const char* argument, TextVisitor take, void* context);

// Every argument, the program's name first, in UTF-8 (win32: the wide
// command line, which keeps what the ANSI one loses). False when the system
// has no such form; main()'s arguments are then in the terminal's encoding
// (UTF-8).
bool GetArgumentsUtf8(TextVisitor take, void* context);

// A path as the file calls take it (win32: the ANSI code page) in UTF-8,
// handed to `take`; POSIX paths are in the terminal's encoding and go as
// they are.
bool PathToUtf8(const char* path, TextVisitor take, void* context);

// A path typed in UTF-8 as the file calls take it: win32, in the ANSI code
// page, or where that cannot hold a name of it, by its short 8.3 form (the
// form folder listings hand out for such names too; PathToUtf8 shows the
// long names again). False, with `*why` in words, when the system has no
// form the file calls can take. POSIX: the path as it is.
bool PathFromUtf8(const std::string& utf8, std::string* path, std::string* why);

// ---------------------------------------------------------------------------
// 3. Requests to stop, the terminal and the file-size signal
// ---------------------------------------------------------------------------
//
// A request to stop is deferred, never acted on at once: the program looks
// at InterruptRequested() where it can stop cleanly (between files) and
// stops there. The kinds are bits, so that a program defers the ones it can
// honour and tells them apart afterwards (for its exit status, say).

// Ctrl-C or Ctrl-Break at the terminal (SIGINT; the console's Ctrl-C and
// Ctrl-Break events).
constexpr std::uint32_t kInterruptFromKeyboard = 0x1;
// A request to end the program (SIGTERM; win32: the console's window is
// closed, or the user logs off, or the system shuts down).
constexpr std::uint32_t kInterruptToEnd = 0x2;
// The terminal is gone (SIGHUP; win32 has none apart from kInterruptToEnd).
constexpr std::uint32_t kInterruptHangUp = 0x4;

// From now on a request of the given kinds ends nothing; it is noted for
// InterruptRequested. Kinds not given keep the system's default.
void DeferInterrupts(std::uint32_t kinds);

// The kinds of request that have come since DeferInterrupts (0: none).
std::uint32_t InterruptRequested();

// The program has stopped where it could after a request, and may now end.
// win32 ends the process as soon as the handler of a close, logoff or
// shutdown event returns, so that handler holds on until this is called
// (or until the system's own time for it runs out). POSIX: nothing to do.
void InterruptHandled();

// Standard streams, for IsTerminal.
constexpr std::uint32_t kStandardOutput = 1;
constexpr std::uint32_t kStandardError = 2;

// The stream is a terminal (win32: a console).
bool IsTerminal(std::uint32_t stream);

// From now on a write beyond the process's file-size limit fails with its
// error (223) instead of ending the program (POSIX SIGXFSZ; win32 has no
// such limit). Without it, reaching the limit mid-rewrite would end the
// program before the write could fail and the rewrite put the file back.
bool IgnoreFileSizeSignal();

// From now on bytes written to standard output reach it as they are (win32:
// the C runtime's text mode would write each LF as CR LF; POSIX streams
// never change them). False, with the error, when the stream cannot be set.
bool UseBinaryStandardOutput();

// ---------------------------------------------------------------------------
// 4. The current folder, for a path too long for the library
// ---------------------------------------------------------------------------
//
// The library takes paths of at most 259 bytes, as Windows does; the POSIX
// system takes 4096. A program that is given a longer path makes the file's
// folder the current one and hands the library the file's own name.

// Makes the folder part of `path` (everything before its last '/' or, on
// win32, '\\') the current folder and answers the rest, the file's own
// name. False, with the error, when that folder cannot be entered.
bool EnterFolderOf(const std::string& path, std::string* name);

// Makes the folder that was current at the first EnterFolderOf current
// again; nothing when EnterFolderOf was never called.
void ReturnToStartFolder();

// ---------------------------------------------------------------------------
// 5. Modules
// ---------------------------------------------------------------------------
//
// The program loads modules by full path only, from folders it names:
// nothing it loads is found by a search of the current folder or of PATH
// (win32) or LD_LIBRARY_PATH (POSIX), where anyone who can leave a file
// could leave a module of the same name.

// A loaded module; null is "none".
using Module = void*;

// The folder this program's own file is in, without a trailing separator;
// empty when the system cannot say.
std::string ProgramFolder();

// `path` made absolute against the current folder (nothing else about it
// is resolved); the path as given when that cannot be done.
std::string FullPath(const std::string& path);

// The system's own folder of modules (win32: the system folder), without a
// trailing separator; empty where modules have no such folder (POSIX).
std::string SystemModuleFolder();

// The file name of the module `base` on this system ("MorvatchWordPlugin"
// gives MorvatchWordPlugin.dll, or libMorvatchWordPlugin.so).
std::string ModuleFileName(const char* base);

// The sync host's module that the plug-in imports, as its import names it
// ("SYNC20.dll"), or null where the plug-in imports none of the host's
// (POSIX: the yield reaches the host through the library's own seam).
const char* SyncHostModule();

// Takes the current folder out of the system's search for modules, for
// this process, from now on (win32: SetDllDirectoryA with an empty folder).
// True where there is nothing to do (POSIX: only full paths are loaded).
bool KeepCurrentFolderOutOfModuleSearch();

// Loads the module file at `fullPath`, its own imports looked for in its
// own folder first. Null on failure, with the error and `*why`, the
// system's words for it.
Module LoadModuleFile(const std::string& fullPath, std::string* why);

// The module file at `fullPath` can be mapped (win32: loaded as data, none
// of its code run); false with the error and `*why` when it cannot.
bool ModuleFileReadable(const std::string& fullPath, std::string* why);

// The export `name` of a loaded module, or null.
void* FindSymbol(Module module, const char* name);

// Unloads a module that LoadModuleFile loaded.
void UnloadModule(Module module);

}  // namespace prog

#endif  // MORVATCH_PLATFORM_PROGRAM_H
