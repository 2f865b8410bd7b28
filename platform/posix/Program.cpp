// platform/posix/Program.cpp -- what a command-line program needs of POSIX.
//
// Folder listings, the command line, Ctrl-C and the terminal, for pdbprep.
// The library's own work never calls these.
//
// Divisions:
//   1. Folder entries
//   2. The command line: the shell has already expanded patterns, and the
//      arguments are in the terminal's encoding
//   3. Interrupts, the terminal and the file-size signal
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/posix/PosixInternal.h"

namespace os {
namespace posix {

// ---------------------------------------------------------------------------
// 1. Folder entries
// ---------------------------------------------------------------------------

namespace {

// A link is judged by what it points at, except a link to a folder: a walk
// that followed those could go round for ever.
std::uint32_t EntryKind(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return kEntryOther;
    if (S_ISDIR(status.st_mode)) return kEntryFolder;
    if (S_ISREG(status.st_mode)) return kEntryFile;
    if (!S_ISLNK(status.st_mode)) return kEntryOther;
    if (stat(path.c_str(), &status) != 0) return kEntryOther;
    return S_ISREG(status.st_mode) ? kEntryFile : kEntryOther;
}

}  // namespace

bool ListFolderImpl(const char* folder, FolderVisitor visit, void* context) {
    std::string native = NativePath(folder);
    DIR* dir = opendir(native.c_str());
    if (!dir) {
        SetErrorForPath(errno, native);
        return false;
    }
    std::string prefix = native;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        visit(context, name, EntryKind(prefix + name));
    }
    int error = errno;
    closedir(dir);
    if (error != 0) {
        SetErrorFromErrno(error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// 2. The command line
// ---------------------------------------------------------------------------

bool ExpandWildcardsImpl(const char*, TextVisitor, void*) { return false; }

bool GetArgumentsUtf8Impl(TextVisitor, void*) { return false; }

bool PathToUtf8Impl(const char* path, TextVisitor take, void* context) {
    take(context, path);
    return true;
}

// ---------------------------------------------------------------------------
// 3. Interrupts, the terminal and the file-size signal
// ---------------------------------------------------------------------------

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void NoteInterrupt(int) { gInterrupted = 1; }

}  // namespace

void DeferInterruptsImpl() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    // Calls under way carry on; the program looks at the flag between files.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequestedImpl() { return gInterrupted != 0; }

bool IsTerminalImpl(std::uint32_t stream) {
    int fd = stream == kStandardOutput ? STDOUT_FILENO : STDERR_FILENO;
    return isatty(fd) == 1;
}

// Without this, reaching a file-size limit (ulimit -f) mid-rewrite kills the
// program before the write can fail and the rewrite put the file back.
bool IgnoreFileSizeSignalImpl() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGXFSZ, &action, nullptr) != 0) {
        SetErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace posix
}  // namespace os
