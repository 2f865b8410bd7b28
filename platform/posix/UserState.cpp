// platform/posix/UserState.cpp -- what the library keeps of its own for the
// user who runs it: the system's random source, the user's private durable
// folder, and the one spelling of a file's path.
//
// Divisions:
//   1. The random source (getrandom, else /dev/urandom)
//   2. The user's private durable folder ($XDG_STATE_HOME or ~/.local/state)
//   3. The canonical path of a file
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/PosixInternal.h"

namespace os {
namespace posix {

namespace {

// ---------------------------------------------------------------------------
// 1. The random source
// ---------------------------------------------------------------------------

// getrandom(2) without flags waits until the kernel's pool is seeded once
// after boot, and never again; /dev/urandom is the way for kernels without
// the call.
bool ReadUrandom(std::uint8_t* p, std::size_t count) {
    const int fd = OpenWithoutWaiting("/dev/urandom", O_RDONLY, 0);
    if (fd < 0) return false;
    while (count > 0) {
        const ssize_t got = ::read(fd, p, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            RobustClose(fd);
            if (got == 0) errno = EIO;
            return false;
        }
        p += got;
        count -= std::size_t(got);
    }
    RobustClose(fd);
    return true;
}

// ---------------------------------------------------------------------------
// 2. The user's private durable folder
// ---------------------------------------------------------------------------

// File systems whose contents a reboot or a power cut takes away.
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = static_cast<long>(0x858458f6u);
// File systems that fold the case of names (FAT, exFAT): two spellings that
// differ in case name one file there.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011bab0;

constexpr mode_t kPrivateFolderMode = S_IRWXU;
constexpr char kDefaultStateFolder[] = "/.local/state";

// The state folder of the XDG base directories: $XDG_STATE_HOME when it is
// an absolute path (the rule ignores a relative one), else ~/.local/state,
// the home taken from $HOME or, without it, from the user database.
std::string StateHome() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const struct passwd* entry = ::getpwuid(::geteuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return std::string();
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + kDefaultStateFolder;
}

// Makes each missing folder of `path` (mode 0700, as the rule asks for the
// state folder), the parents first. errno is left by a failure.
bool MakeFolders(const std::string& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The folder is this user's alone: a real folder (not a link to one), owned
// by the user, that nobody else may enter or change.
bool IsPrivateFolder(const std::string& folder, int* refusal) {
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0) {
        *refusal = errno;
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *refusal = EPERM;
        return false;
    }
    return true;
}

bool IsVolatile(const std::string& folder) {
    struct statfs info;
    if (::statfs(folder.c_str(), &info) != 0) return false;
    return long(info.f_type) == kTmpfsMagic || long(info.f_type) == kRamfsMagic;
}

// Would a folder made at `path` be volatile? The file system of the nearest
// folder of it that is there decides, so that nothing is made on a tmpfs
// only to be refused.
bool WouldBeVolatile(const std::string& path) {
    std::string there = path;
    struct stat info;
    while (there.size() > 1 && ::stat(there.c_str(), &info) != 0) {
        const std::size_t slash = there.rfind('/');
        there =
            slash == 0 || slash == std::string::npos ? std::string("/") : there.substr(0, slash);
    }
    return IsVolatile(there);
}

bool FoldsCase(const std::string& folder) {
    struct statfs info;
    if (::statfs(folder.c_str(), &info) != 0) return false;
    return long(info.f_type) == kMsdosMagic || long(info.f_type) == kExfatMagic;
}

// GetTempPathA's way of answering: the length without the terminator when
// it fits, else the size needed and nothing written.
std::uint32_t Answer(const std::string& text, std::uint32_t size, char* buffer) {
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    if (buffer == nullptr || length >= size) return length + 1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return length;
}

// A refusal names the folder it concerns: the folder, when it fits, stands
// in the buffer though the answer is 0.
std::uint32_t Refuse(const std::string& folder, std::uint32_t size, char* buffer) {
    if (buffer != nullptr && folder.size() < size) {
        std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    }
    return 0;
}

}  // namespace

bool GetRandomBytesImpl(void* buffer, std::uint32_t count) {
    std::uint8_t* p = static_cast<std::uint8_t*>(buffer);
    std::size_t left = count;
    while (left > 0) {
        const ssize_t got = ::getrandom(p, left, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (errno == ENOSYS && ReadUrandom(p, left)) return true;
            SetErrorFromErrno(errno);
            return false;
        }
        p += got;
        left -= std::size_t(got);
    }
    return true;
}

std::uint32_t GetPrivateStateFolderImpl(const char* name, std::uint32_t size, char* buffer) {
    if (name == nullptr || name[0] == 0 || std::strchr(name, '/') != nullptr) {
        SetError(kErrorInvalidParameter, EINVAL);
        return 0;
    }
    const std::string home = StateHome();
    if (home.empty()) {
        SetError(kErrorPathNotFound, ENOENT);  // no home to keep anything in
        return 0;
    }
    const std::string folder = home + '/' + name;
    // A journal kept on a tmpfs would not survive the power cut it exists
    // for: refused before anything is made there.
    if (WouldBeVolatile(folder)) {
        SetError(kErrorNotSupported, EXDEV);
        return Refuse(folder + '/', size, buffer);
    }
    // Made once; every later call finds it (and checks it below).
    struct stat existing;
    if (::lstat(folder.c_str(), &existing) != 0 && !MakeFolders(folder)) {
        SetErrorForPath(errno, folder + "/");
        return Refuse(folder + '/', size, buffer);
    }
    int refusal = 0;
    if (!IsPrivateFolder(folder, &refusal)) {
        SetError(refusal == EPERM ? kErrorAccessDenied : Win32FromErrno(refusal), refusal);
        return Refuse(folder + '/', size, buffer);
    }
    return Answer(folder + '/', size, buffer);
}

// ---------------------------------------------------------------------------
// 3. The canonical path of a file
// ---------------------------------------------------------------------------

std::uint32_t CanonicalPathImpl(const char* path, std::uint32_t size, char* buffer) {
    if (path == nullptr || path[0] == 0) {
        SetError(kErrorPathNotFound, ENOENT);
        return 0;
    }
    // The folder is resolved (links, "..", "." and repeated separators); the
    // name is kept as it is, so that a link in the name's place is named and
    // not followed. A backslash is a character of a name here.
    const std::string native = NativePath(path);
    const std::size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        SetError(kErrorPathNotFound, ENOENT);
        return 0;
    }
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) {
        SetErrorForPath(errno, folder);
        return 0;
    }
    std::string canonical = resolved;
    if (canonical != "/") canonical += '/';
    canonical += name;
    if (FoldsCase(resolved)) {
        for (char& c : canonical) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
    }
    return Answer(canonical, size, buffer);
}

bool KeepsFileOwnersImpl() { return true; }

}  // namespace posix
}  // namespace os
