// platform/win32/Program.cpp -- what a command-line program needs of Windows.
//
// The program seam (platform/program.h) on Windows, for pdbprep. Compiled
// into the program alone, never into the plug-in. Everything here is in
// KERNEL32.dll.
//
// Divisions:
//   1. Folder entries
//   2. Wildcards: cmd.exe leaves `*` and `?` to the program
//   3. The wide command line in UTF-8, and paths in UTF-8
//   4. Ctrl-C and the console
//   5. The current folder, for a path too long for the library
//   6. Modules: LoadLibraryExA of a full path, the current folder kept out
#include "platform/program.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os.h"

namespace prog {

namespace {

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::uint32_t EntryKind(DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return kEntryFile;
    // A junction or a folder link: not walked into, as on POSIX.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kEntryOther;
    return kEntryFolder;
}

bool IsDotEntry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// `wide` in the ANSI code page, where it holds every character of it.
bool AnsiOf(const std::wstring& wide, std::string* ansi) {
    if (wide.empty()) {
        ansi->clear();
        return true;
    }
    BOOL lost = FALSE;
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                           int(wide.size()), nullptr, 0, nullptr, &lost);
    if (size <= 0 || lost) return false;
    ansi->assign(std::size_t(size), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), &(*ansi)[0],
                          size, nullptr, &lost);
    return !lost;
}

std::wstring WideOf(const std::string& text, UINT codePage) {
    const int size = ::MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring wide(std::size_t(size), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), &wide[0], size);
    return wide;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Folder entries
// ---------------------------------------------------------------------------
//
// Names come from the wide listing, so that a name the ANSI code page cannot
// hold is handed out by its short 8.3 alias, which the file calls can open,
// instead of by an ANSI form with '?' for what it lost. A name with neither
// is handed out as the ANSI listing gives it; opening it fails as an invalid
// name, and pdbprep says why.

bool ListFolder(const char* folder, FolderVisitor visit, void* context) {
    std::string pattern = folder;
    if (pattern.empty()) pattern = ".";
    char last = pattern.back();
    if (last != '\\' && last != '/' && last != ':') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(WideOf(pattern, CP_ACP).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        if (IsDotEntry(found.cFileName)) continue;
        std::string name;
        if (!AnsiOf(found.cFileName, &name) &&
            (found.cAlternateFileName[0] == L'\0' || !AnsiOf(found.cAlternateFileName, &name))) {
            BOOL lost = FALSE;
            char lossy[MAX_PATH] = {};
            ::WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, lossy, MAX_PATH, nullptr, &lost);
            name = lossy;
        }
        visit(context, name.c_str(), EntryKind(found.dwFileAttributes));
    } while (::FindNextFileW(search, &found));
    DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        ::SetLastError(error);
        return false;
    }
    ::SetLastError(ERROR_SUCCESS);
    return true;
}

// ---------------------------------------------------------------------------
// 2. Wildcards
// ---------------------------------------------------------------------------

namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// `*` any run of characters, `?` one character, others without regard to
// case. FindFirstFileA also matches a name by its short 8.3 alias, so that
// "*.pdb" finds "notes.pdbx" (alias NOTES~1.PDB); each long name is checked
// again here.
bool Matches(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && FoldCase(*pattern) == FoldCase(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

}  // namespace

bool ExpandWildcards(const char* argument, TextVisitor take, void* context) {
    std::string text = argument;
    std::string::size_type cut = text.find_last_of("\\/:");
    std::string folder = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
    std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
    if (last.find_first_of("*?") == std::string::npos) return false;

    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(text.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    std::vector<std::string> matches;
    do {
        if (!IsDotEntry(found.cFileName) && Matches(last.c_str(), found.cFileName))
            matches.push_back(folder + found.cFileName);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    for (const std::string& match : matches) take(context, match.c_str());
    return !matches.empty();
}

// ---------------------------------------------------------------------------
// 3. The wide command line
// ---------------------------------------------------------------------------

namespace {

std::string Utf8Of(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
    if (size <= 0) return std::string();
    std::string out(std::size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], size, nullptr,
                          nullptr);
    return out;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program's name: up to the first blank outside quotes, quotes dropped,
// backslashes as they are.
const wchar_t* ReadProgramName(const wchar_t* p, std::wstring* out) {
    bool quoted = false;
    for (; *p && (quoted || !IsBlank(*p)); ++p) {
        if (*p == L'"')
            quoted = !quoted;
        else
            out->push_back(*p);
    }
    return p;
}

// One argument by the rules of the C runtime that split the ANSI command
// line for main(), so that both forms have the same arguments in the same
// places: 2n backslashes before a quote give n and the quote opens or
// closes quoting, 2n+1 give n and a literal quote, other backslashes are
// literal, and "" inside quotes is a literal quote.
const wchar_t* ReadArgument(const wchar_t* p, std::wstring* out) {
    bool quoted = false;
    while (*p && (quoted || !IsBlank(*p))) {
        std::size_t slashes = 0;
        while (*p == L'\\') {
            ++slashes;
            ++p;
        }
        if (*p != L'"') {
            out->append(slashes, L'\\');
            if (*p && (quoted || !IsBlank(*p))) out->push_back(*p++);
            continue;
        }
        out->append(slashes / 2, L'\\');
        if (slashes % 2 == 1) {
            out->push_back(L'"');
        } else if (quoted && p[1] == L'"') {
            out->push_back(L'"');
            ++p;
        } else {
            quoted = !quoted;
        }
        ++p;
    }
    return p;
}

}  // namespace

bool GetArgumentsUtf8(TextVisitor take, void* context) {
    const wchar_t* p = ::GetCommandLineW();
    if (!p) return false;
    std::vector<std::string> arguments;
    std::wstring program;
    p = ReadProgramName(p, &program);
    arguments.push_back(Utf8Of(program));
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (!*p) break;
        std::wstring argument;
        p = ReadArgument(p, &argument);
        arguments.push_back(Utf8Of(argument));
    }
    for (const std::string& argument : arguments) take(context, argument.c_str());
    return true;
}

bool PathToUtf8(const char* path, TextVisitor take, void* context) {
    int size = ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (size <= 0) return false;
    std::wstring wide(std::size_t(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], size);
    wide.resize(std::size_t(size - 1));
    // A path handed over by short names is shown by the names the user knows.
    if (wide.find(L'~') != std::wstring::npos) {
        wchar_t full[MAX_PATH];
        const DWORD length = ::GetLongPathNameW(wide.c_str(), full, MAX_PATH);
        if (length > 0 && length < MAX_PATH) wide.assign(full, length);
    }
    take(context, Utf8Of(wide).c_str());
    return true;
}

bool PathFromUtf8(const std::string& utf8, std::string* path, std::string* why) {
    const std::wstring wide = WideOf(utf8, CP_UTF8);
    if (AnsiOf(wide, path)) return true;
    wchar_t shortPath[MAX_PATH];
    const DWORD length = ::GetShortPathNameW(wide.c_str(), shortPath, MAX_PATH);
    if (length > 0 && length < MAX_PATH && AnsiOf(std::wstring(shortPath, length), path))
        return true;
    const DWORD error = length == 0 ? ::GetLastError() : ERROR_INVALID_NAME;
    char page[16];
    std::snprintf(page, sizeof page, "%u", unsigned(::GetACP()));
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        *why = "the name cannot be written in the system's code page (" + std::string(page) +
               "), and no file of that name is there to take a short name from";
    else
        *why = "the name cannot be written in the system's code page (" + std::string(page) +
               "), and its volume keeps no short 8.3 name for it";
    ::SetLastError(error);
    return false;
}

// ---------------------------------------------------------------------------
// 4. Ctrl-C, the console's close and the end of the session
// ---------------------------------------------------------------------------

namespace {

// The kinds of request that have come, as bits; the kinds deferred.
volatile LONG gInterrupts = 0;
volatile LONG gDeferred = 0;
// Set by InterruptHandled: the program has stopped where it could. Made
// once, by the first DeferInterrupts, and never closed (the handler may
// wait on it until the process ends).
HANDLE gHandled = nullptr;

std::uint32_t KindOfEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return kInterruptFromKeyboard;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return kInterruptToEnd;
        default:
            return 0;
    }
}

// Runs on a thread of its own that the system starts for the event. After
// a close, logoff or shutdown event the system ends the process as soon as
// this returns, whatever it returns: so it waits for the program to finish
// the file in hand and stop (the system ends it anyway once its own time
// for the event is up).
BOOL WINAPI NoteInterrupt(DWORD event) {
    const std::uint32_t kind = KindOfEvent(event);
    if ((kind & std::uint32_t(::InterlockedCompareExchange(&gDeferred, 0, 0))) == 0) return FALSE;
    ::InterlockedOr(&gInterrupts, LONG(kind));
    if (kind == kInterruptToEnd && gHandled != nullptr) ::WaitForSingleObject(gHandled, INFINITE);
    return TRUE;
}

}  // namespace

void DeferInterrupts(std::uint32_t kinds) {
    if (gHandled == nullptr) gHandled = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::InterlockedOr(&gDeferred, LONG(kinds));
    ::SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

void InterruptHandled() {
    if (gHandled != nullptr) ::SetEvent(gHandled);
}

std::uint32_t InterruptRequested() {
    return std::uint32_t(::InterlockedCompareExchange(&gInterrupts, 0, 0));
}

bool IsTerminal(std::uint32_t stream) {
    DWORD which = stream == kStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

// Windows ends no program for the size of a file it writes.
bool IgnoreFileSizeSignal() { return true; }

bool UseBinaryStandardOutput() {
    std::fflush(stdout);
    if (_setmode(_fileno(stdout), _O_BINARY) == -1) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// 5. The current folder
// ---------------------------------------------------------------------------
//
// Windows limits the current folder to the same 260 characters as a path,
// so this helps only with a path whose folder fits; it is here so that
// pdbprep asks the same of both systems.

namespace {

std::string gStartFolder;
bool gStartFolderKnown = false;

}  // namespace

bool EnterFolderOf(const std::string& path, std::string* name) {
    if (!gStartFolderKnown) {
        char folder[MAX_PATH];
        const DWORD length = ::GetCurrentDirectoryA(MAX_PATH, folder);
        if (length == 0 || length >= MAX_PATH) return false;
        gStartFolder = folder;
        gStartFolderKnown = true;
    }
    const std::string::size_type separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        *name = path;
        return true;
    }
    const std::string folder = path.substr(0, separator == 0 ? 1 : separator);
    if (!::SetCurrentDirectoryA(folder.c_str())) return false;
    *name = path.substr(separator + 1);
    return true;
}

void ReturnToStartFolder() {
    if (gStartFolderKnown) ::SetCurrentDirectoryA(gStartFolder.c_str());
}

// ---------------------------------------------------------------------------
// 6. Modules
// ---------------------------------------------------------------------------
//
// LoadLibraryExA of a full path loads that file; with
// LOAD_WITH_ALTERED_SEARCH_PATH its own imports are looked for in its folder
// first. A module already loaded answers an import of its name, so that a
// module loaded first by its full path is the one every later import of
// that name gets, and no search happens for it.

namespace {

std::string FolderOf(const std::string& path) {
    std::string::size_type cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return std::string();
    return path.substr(0, cut);
}

// The system's words for `error`, and its number.
std::string SystemText(DWORD error) {
    char number[32];
    std::snprintf(number, sizeof number, " (error %lu)", static_cast<unsigned long>(error));
    return std::string(os::ErrorText(error)) + number;
}

// A missing module is the program's to report, not a dialog box's.
void QuietLoaderErrors() { ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

}  // namespace

std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return std::string();
    return FolderOf(std::string(path, n));
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    DWORD n = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return path;
    return full;
}

std::string SystemModuleFolder() {
    char folder[MAX_PATH];
    UINT n = ::GetSystemDirectoryA(folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) return std::string();
    return folder;
}

std::string ModuleFileName(const char* base) { return std::string(base) + ".dll"; }

const char* SyncHostModule() { return "SYNC20.dll"; }

bool KeepCurrentFolderOutOfModuleSearch() {
    // An empty folder takes the current folder out of the search order.
    return ::SetDllDirectoryA("") != 0;
}

Module LoadModuleFile(const std::string& fullPath, std::string* why) {
    QuietLoaderErrors();
    HMODULE loaded = ::LoadLibraryExA(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loaded) {
        const DWORD error = ::GetLastError();
        *why = SystemText(error);
        ::SetLastError(error);
    }
    return loaded;
}

bool ModuleFileReadable(const std::string& fullPath, std::string* why) {
    QuietLoaderErrors();
    HMODULE data = ::LoadLibraryExA(fullPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!data) {
        const DWORD error = ::GetLastError();
        *why = SystemText(error);
        ::SetLastError(error);
        return false;
    }
    ::FreeLibrary(data);
    return true;
}

void* FindSymbol(Module module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(Module module) {
    if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace prog
