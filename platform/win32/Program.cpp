// platform/win32/Program.cpp -- what a command-line program needs of Windows.
//
// Folder listings, the command line, Ctrl-C and the console, for pdbprep.
// The library's own work never calls these. Everything here is in
// KERNEL32.dll, so the plug-in's imports stay as they are.
//
// Divisions:
//   1. Folder entries
//   2. Wildcards: cmd.exe leaves `*` and `?` to the program
//   3. The wide command line in UTF-8, and paths in UTF-8
//   4. Ctrl-C and the console
#include "platform/Backend.h"

#include <windows.h>

#include <string>
#include <vector>

namespace os {
namespace win32 {

namespace {

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::uint32_t EntryKind(const WIN32_FIND_DATAA& found) {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return kEntryFile;
    // A junction or a folder link: not walked into, as on POSIX.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kEntryOther;
    return kEntryFolder;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Folder entries
// ---------------------------------------------------------------------------

bool ListFolderImpl(const char* folder, FolderVisitor visit, void* context) {
    std::string pattern = folder;
    if (pattern.empty()) pattern = ".";
    char last = pattern.back();
    if (last != '\\' && last != '/' && last != ':') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        if (!IsDotEntry(found.cFileName)) visit(context, found.cFileName, EntryKind(found));
    } while (::FindNextFileA(search, &found));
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

bool ExpandWildcardsImpl(const char* argument, TextVisitor take, void* context) {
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

bool GetArgumentsUtf8Impl(TextVisitor take, void* context) {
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

bool PathToUtf8Impl(const char* path, TextVisitor take, void* context) {
    int size = ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (size <= 0) return false;
    std::wstring wide(std::size_t(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], size);
    wide.resize(std::size_t(size - 1));
    take(context, Utf8Of(wide).c_str());
    return true;
}

// ---------------------------------------------------------------------------
// 4. Ctrl-C and the console
// ---------------------------------------------------------------------------

namespace {

volatile LONG gInterrupted = 0;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI NoteInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    ::InterlockedExchange(&gInterrupted, 1);
    return TRUE;
}

}  // namespace

void DeferInterruptsImpl() { ::SetConsoleCtrlHandler(NoteInterrupt, TRUE); }

bool InterruptRequestedImpl() { return ::InterlockedCompareExchange(&gInterrupted, 0, 0) != 0; }

bool IsTerminalImpl(std::uint32_t stream) {
    DWORD which = stream == kStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

// Windows ends no program for the size of a file it writes.
bool IgnoreFileSizeSignalImpl() { return true; }

}  // namespace win32
}  // namespace os
