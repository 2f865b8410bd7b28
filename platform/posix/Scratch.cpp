// platform/posix/Scratch.cpp -- scratch files and the temporary folder on POSIX.
//
// Divisions:
//   1. The scratch files made: what GetTempFileName made, and only that, is reopened
//   2. The temporary folder and temporary names (a private folder where needed)
#include "platform/posix/Scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/PosixInternal.h"

namespace os {
namespace posix {

// ---------------------------------------------------------------------------
// 1. The scratch files made
// ---------------------------------------------------------------------------
//
// GetTempFileName makes each scratch file exclusively, mode 0600, and the
// library then opens it again by its name: to empty it, to write it, to
// read it back. In a folder that other users can write to, the name could
// be swapped in between for a link to another file (which the library
// would then overwrite with the book's text) or for a file of theirs (which
// would read the text, or feed the book text of its own). So the backend
// remembers each file it made -- its name, device and inode -- and an open
// of such a name does not follow a link, never makes the file anew, and
// keeps the file only when it is the very one that was made: same device
// and inode, owned by the effective user, one link. Otherwise the open is
// refused with 5. DeleteFile forgets the name.

namespace {

// Far more scratch files than the library keeps at once (two per
// preparation). A slot whose file is gone is taken again when all are used.
constexpr std::size_t kScratchSlots = 64;

ScratchFile gScratch[kScratchSlots] = {};

}  // namespace

ScratchFile* FindScratch(const std::string& native) {
    if (native.empty() || native.size() >= kMaxPath) return nullptr;
    for (ScratchFile& scratch : gScratch) {
        if (native == scratch.name) return &scratch;
    }
    return nullptr;
}

namespace {

bool RememberScratch(const std::string& native, const struct stat& info) {
    // A name made again -- its earlier file removed without DeleteFile, as a
    // cleaner of the temporary folder or a power cut removes it -- now names
    // the new file only.
    ScratchFile* slot = FindScratch(native);
    for (ScratchFile& scratch : gScratch) {
        if (slot != nullptr) break;
        if (scratch.name[0] == '\0') slot = &scratch;
    }
    if (slot == nullptr) {
        // Every slot is taken: one whose file is no longer there (removed
        // without DeleteFile) is free again.
        struct stat gone;
        for (ScratchFile& scratch : gScratch) {
            if (::lstat(scratch.name, &gone) != 0 && errno == ENOENT) {
                slot = &scratch;
                break;
            }
        }
    }
    if (slot == nullptr || native.size() >= kMaxPath) return false;
    std::memcpy(slot->name, native.c_str(), native.size() + 1);
    slot->key = KeyOf(info);
    return true;
}

}  // namespace

void ForgetScratch(const std::string& native) {
    ScratchFile* scratch = FindScratch(native);
    if (scratch != nullptr) scratch->name[0] = '\0';
}

bool IsTheScratchFileMade(const ScratchFile& scratch, const struct stat& info) {
    return KeyOf(info) == scratch.key && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

// ---------------------------------------------------------------------------
// 2. The temporary folder and temporary names
// ---------------------------------------------------------------------------

namespace {

// GetTempFileNameA uses at most three characters of the prefix and four hex
// digits of the unique number.
constexpr std::size_t kTempPrefixLength = 3;
constexpr std::uint32_t kUniqueMask = 0xFFFF;
constexpr const char* kDefaultTempFolder = "/tmp";

// The name of this user's own folder inside a shared temporary folder.
constexpr const char* kPrivateFolderPrefix = "MorvatchWordPlugin-";
constexpr mode_t kPrivateFolderMode = 0700;

std::string TempFolder() {
    const char* folder = std::getenv("TMPDIR");
    std::string result = (folder != nullptr && folder[0] != '\0') ? folder : kDefaultTempFolder;
    if (!EndsWithSeparator(result)) result += '/';
    return result;
}

// A folder that other users can write to, without the sticky bit that keeps
// them from removing or renaming what is not theirs: in it, anyone can take
// a scratch file's name, or all 65,535 of them.
bool SharedWithoutStickyBit(const std::string& folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
}

// This user's private folder inside `shared` (made when it is not there
// yet), or an empty string with the error set when what has that name is
// not a folder of this user's that only this user can enter.
std::string PrivateFolderIn(const std::string& shared) {
    const std::string folder =
        shared + kPrivateFolderPrefix + std::to_string(static_cast<unsigned long>(::geteuid()));
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        SetErrorForPath(errno, folder);
        return std::string();
    }
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0) {
        SetErrorForPath(errno, folder);
        return std::string();
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        SetError(kErrorAccessDenied, EPERM);
        return std::string();
    }
    return folder + '/';
}

std::string TempName(const std::string& folder, const char* prefix, std::uint32_t unique) {
    std::string name = folder;
    if (!name.empty() && name.back() != '/') name += '/';
    if (prefix != nullptr) name.append(prefix, strnlen(prefix, kTempPrefixLength));
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(unique & kUniqueMask));
    name += digits;
    name += ".TMP";
    return name;
}

// Where the search for a free name starts: it varies between calls and
// processes, so that two programs rarely try the same names in turn.
std::uint32_t FirstUniqueNumber() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint32_t mixed = static_cast<std::uint32_t>(now.tv_nsec / 1000) ^
                          static_cast<std::uint32_t>(::getpid() * 2654435761u);
    return mixed & kUniqueMask;
}

}  // namespace

std::uint32_t GetTempPathImpl(std::uint32_t size, char* buffer) {
    std::string folder = TempFolder();
    // Scratch files never go straight into a folder where other users can
    // take their names; they go into a folder of this user's own inside it.
    if (SharedWithoutStickyBit(folder)) {
        folder = PrivateFolderIn(folder);
        if (folder.empty()) return 0;  // GetTempPathA's failure, with the error set
    }
    std::uint32_t length = static_cast<std::uint32_t>(folder.size());
    // As GetTempPathA: the length without the terminator when it fits,
    // otherwise the size needed with the terminator and nothing written.
    if (buffer == nullptr || length >= size) return length + 1;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return length;
}

std::uint32_t GetTempFileNameImpl(const char* folder, const char* prefix, std::uint32_t unique,
                                  char* name) {
    if (folder == nullptr || name == nullptr) {
        SetError(kErrorInvalidParameter, EINVAL);
        return 0;
    }
    std::string base = folder;
    if (unique != 0) {
        // A given number only forms the name; no file is made.
        std::string formed = TempName(base, prefix, unique);
        if (formed.size() >= kMaxPath) {
            SetError(kErrorFilenameExcedRange, ENAMETOOLONG);
            return 0;
        }
        std::memcpy(name, formed.c_str(), formed.size() + 1);
        return unique & kUniqueMask;
    }
    if (TempName(base, prefix, 0).size() >= kMaxPath) {
        SetError(kErrorFilenameExcedRange, ENAMETOOLONG);
        return 0;
    }
    // Number 0 asks for a free name: try each number once, creating the file
    // exclusively (mode 0600, so no other user can read scratch data); the
    // file that was made is the caller's.
    std::uint32_t start = FirstUniqueNumber();
    for (std::uint32_t step = 0; step <= kUniqueMask; ++step) {
        std::uint32_t number = (start + step) & kUniqueMask;
        if (number == 0) continue;
        std::string formed = TempName(base, prefix, number);
        std::string native = NativePath(formed.c_str());
        int fd = RobustOpen(native.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            // The file is remembered, so that it is the one every later open
            // of the name reaches (division 1).
            struct stat info;
            const bool made = ::fstat(fd, &info) == 0;
            const int error = errno;
            RobustClose(fd);
            if (!made || !RememberScratch(native, info)) {
                ::unlink(native.c_str());
                if (made) {
                    SetError(kErrorTooManyOpenFiles, EMFILE);
                } else {
                    SetErrorFromErrno(error);
                }
                return 0;
            }
            std::memcpy(name, formed.c_str(), formed.size() + 1);
            SetError(kErrorSuccess, 0);
            return number;
        }
        if (errno != EEXIST) {
            int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                SetError(kErrorDirectory, error);  // the folder is not there
            } else {
                SetErrorFromErrno(error);
            }
            return 0;
        }
    }
    SetError(kErrorFileExists, EEXIST);
    return 0;
}

}  // namespace posix
}  // namespace os
