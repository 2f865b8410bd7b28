// platform/posix/Program.cpp -- what a command-line program needs of POSIX.
//
// The program seam (platform/program.h) on POSIX, for pdbprep. Compiled
// into the program alone, never into the plug-in.
//
// Divisions:
//   1. Folder entries
//   2. The command line: the shell has already expanded patterns, and the
//      arguments are in the terminal's encoding
//   3. Requests to stop, the terminal and the file-size signal
//   4. The current folder, for a path too long for the library
//   5. Modules: dlopen of a full path
#include "platform/program.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/posix/PosixInternal.h"

namespace prog {

using os::posix::NativePath;
using os::posix::SetError;
using os::posix::SetErrorForPath;
using os::posix::SetErrorFromErrno;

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

bool ListFolder(const char* folder, FolderVisitor visit, void* context) {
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

bool ExpandWildcards(const char*, TextVisitor, void*) { return false; }

bool GetArgumentsUtf8(TextVisitor, void*) { return false; }

bool PathToUtf8(const char* path, TextVisitor take, void* context) {
    take(context, path);
    return true;
}

bool PathFromUtf8(const std::string& utf8, std::string* path, std::string*) {
    *path = utf8;
    return true;
}

// ---------------------------------------------------------------------------
// 3. Requests to stop, the terminal and the file-size signal
// ---------------------------------------------------------------------------

namespace {

// The kinds of request that have come, as bits. Only the handler writes it.
volatile std::sig_atomic_t gInterrupts = 0;

struct InterruptSignal {
    std::uint32_t kind;
    int signal;
};

constexpr InterruptSignal kInterruptSignals[] = {
    {kInterruptFromKeyboard, SIGINT},
    {kInterruptToEnd, SIGTERM},
    {kInterruptHangUp, SIGHUP},
};

std::uint32_t KindOfSignal(int signal) {
    for (const InterruptSignal& entry : kInterruptSignals)
        if (entry.signal == signal) return entry.kind;
    return 0;
}

void NoteInterrupt(int signal) {
    gInterrupts = std::sig_atomic_t(std::uint32_t(gInterrupts) | KindOfSignal(signal));
}

}  // namespace

void DeferInterrupts(std::uint32_t kinds) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    // A second request waits while the first is noted.
    for (const InterruptSignal& entry : kInterruptSignals) sigaddset(&action.sa_mask, entry.signal);
    // Calls under way carry on; the program looks at the flag between files.
    action.sa_flags = SA_RESTART;
    for (const InterruptSignal& entry : kInterruptSignals)
        if ((kinds & entry.kind) != 0) sigaction(entry.signal, &action, nullptr);
}

std::uint32_t InterruptRequested() { return std::uint32_t(gInterrupts); }

// The program ends when it returns; no handler waits for it.
void InterruptHandled() {}

bool IsTerminal(std::uint32_t stream) {
    int fd = stream == kStandardOutput ? STDOUT_FILENO : STDERR_FILENO;
    return isatty(fd) == 1;
}

bool UseBinaryStandardOutput() { return true; }

bool IgnoreFileSizeSignal() {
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

// ---------------------------------------------------------------------------
// 4. The current folder
// ---------------------------------------------------------------------------

namespace {

// The folder that was current before the first EnterFolderOf, held open so
// that the way back does not depend on its path; -1 until then.
int gStartFolder = -1;

}  // namespace

bool EnterFolderOf(const std::string& path, std::string* name) {
    if (gStartFolder < 0) {
        gStartFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (gStartFolder < 0) {
            SetErrorFromErrno(errno);
            return false;
        }
    }
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        *name = path;
        return true;
    }
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (chdir(folder.c_str()) != 0) {
        SetErrorForPath(errno, folder.c_str());
        return false;
    }
    *name = path.substr(slash + 1);
    return true;
}

void ReturnToStartFolder() {
    if (gStartFolder >= 0 && fchdir(gStartFolder) != 0) {
        // The start folder is held open, so only a vanished or locked-out
        // folder refuses; the next path relative to it then fails as such.
        SetErrorFromErrno(errno);
    }
}

// ---------------------------------------------------------------------------
// 5. Modules
// ---------------------------------------------------------------------------
//
// dlopen searches LD_LIBRARY_PATH, the cache and the system's folders for a
// name without a '/', and takes one with a '/' as the path of the file. Only
// full paths come here, so the search never happens.

namespace {

// Longest path readlink is asked for.
constexpr std::size_t kLinkPathSize = 4096;

std::string FolderOf(const std::string& path) {
    std::string::size_type cut = path.find_last_of('/');
    if (cut == std::string::npos) return std::string();
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

// The loader's own words for its last failure.
std::string LoaderText() {
    const char* why = dlerror();
    return why ? why : "unknown reason";
}

}  // namespace

std::string ProgramFolder() {
    char path[kLinkPathSize];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    return FolderOf(std::string(path, std::size_t(n)));
}

std::string FullPath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char folder[kLinkPathSize];
    if (getcwd(folder, sizeof folder) == nullptr) return path;
    std::string full = folder;
    if (full.empty() || full.back() != '/') full += '/';
    return full + path;
}

std::string SystemModuleFolder() { return std::string(); }

std::string ModuleFileName(const char* base) { return std::string("lib") + base + ".so"; }

const char* SyncHostModule() { return nullptr; }

bool KeepCurrentFolderOutOfModuleSearch() { return true; }

Module LoadModuleFile(const std::string& fullPath, std::string* why) {
    if (fullPath.find('/') == std::string::npos) {
        // A bare name would be searched for; the caller names a file.
        SetError(os::kErrorInvalidParameter, EINVAL);
        *why = "not a full path: " + fullPath;
        return nullptr;
    }
    Module loaded = dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded) {
        SetError(os::kErrorModNotFound, 0);
        *why = LoaderText();
    }
    return loaded;
}

bool ModuleFileReadable(const std::string& fullPath, std::string* why) {
    int fd = os::posix::OpenWithoutWaiting(fullPath.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        const int error = errno;
        *why = std::strerror(error);
        SetErrorForPath(error, fullPath);
        return false;
    }
    os::posix::RobustClose(fd);
    return true;
}

void* FindSymbol(Module module, const char* name) {
    if (!module) return nullptr;
    return dlsym(module, name);
}

void UnloadModule(Module module) {
    if (module) dlclose(module);
}

}  // namespace prog
