// file/HFile.cpp -- the file object: construction, paths and drives, core
// input and output, and raising file failures.
//
// Divisions:
//   1. Construction and destruction, and letting go of a file
//   2. Paths and drive classification (SetPath, GetDriveRoot, ClassifyDrive)
//   3. Core input and output (Open, OpenWith, Close, Seek, Tell, Read, Write,
//      GetSize, Flush, Identity, IsPrivate) and the whole reads and the length
//      built on them
//   4. Existence and deletion (Exists, Delete, DeleteUnlessGone), which the
//      destructor needs, and flushing a folder
//   5. Raising (RaiseError and the checks in front of system calls)
//
// Every system call goes through the seam (platform/os.h). A failing call is
// raised as HERR_FROM_OS of the system's last error, read right after it.
//
// Over-long paths: a path of kPathSize bytes or more is never cut, since a
// cut path can name another file that exists. The object keeps no path at
// all (`pathTooLong` set, `path` empty) and every operation that would reach
// the file system with it fails the way the system fails such a path,
// HERR_FROM_OS(ERROR_FILENAME_EXCED_RANGE); Exists answers 0.
#include "file/HFile.h"

#include <cstring>
#include <type_traits>

#include "error/HException.h"
#include "file/PathParts.h"
#include "file/ShortTransfer.h"
#include "platform/os.h"

static_assert(std::is_same<HFileHandle, os::FileHandle>::value, "HFile keeps the seam's handle");
static_assert(kNoFile == os::kInvalidFile, "a closed HFile holds the seam's invalid handle");
static_assert(kSeekFromStart == os::kSeekBegin && kSeekFromCurrent == os::kSeekCurrent &&
                  kSeekFromEnd == os::kSeekEnd,
              "Seek passes its origin to the seam as it is");

static_assert(kFileAccessRead == os::kAccessRead && kFileAccessWrite == os::kAccessWrite &&
                  kFileShareRead == os::kShareRead && kFileShareWrite == os::kShareWrite &&
                  kFileCreateNew == os::kCreateNew && kFileOpenExisting == os::kOpenExisting &&
                  kFileCreatePrivate == os::kCreateNewPrivate &&
                  kFileOpenExistingNoLink == os::kOpenExistingNoLink,
              "OpenWith passes its access, sharing and disposition to the seam as they are");
static_assert(kFileErrorNotFound == os::kErrorFileNotFound &&
                  kFileErrorPathNotFound == os::kErrorPathNotFound &&
                  kFileErrorAccessDenied == os::kErrorAccessDenied &&
                  kFileErrorSharingViolation == os::kErrorSharingViolation &&
                  kFileErrorFileExists == os::kErrorFileExists &&
                  kFileErrorAlreadyExists == os::kErrorAlreadyExists &&
                  kFileErrorNameTooLong == os::kErrorFilenameExcedRange,
              "the file object's error numbers are the system's");

namespace {

constexpr char kBackslash = '\\';
constexpr char kColon = ':';

// A network root is `\\server\share\`: four backslashes.
constexpr std::uint32_t kNetworkRootSeparators = 4;

bool IsLeadByte(char c) { return os::IsDBCSLeadByte(std::uint8_t(c)); }

// A 64-bit size in the 32 bits that GetSize answers.
std::uint32_t SizeWithinReach(std::uint32_t high, std::uint32_t low) {
    return high != 0 ? kSizeBeyondReach : low;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction and destruction, and letting go of a file
// ---------------------------------------------------------------------------

HFile::HFile()
    : handle(os::kInvalidFile),
      opened(0),
      fileType(0),
      fileCreator(0),
      removable(0),
      network(0),
      offline(0),
      directoryState(-1),
      temporary(0),
      formatFlags(0),
      pathTooLong(0) {
    std::memset(path, 0, sizeof(path));
}

HFile::~HFile() {
    // Any handle held is closed, whatever `opened` says: a handle left open
    // keeps the file locked against every other opener until the process
    // ends. A temporary object's scratch file goes with it.
    LetGoOfFile(nullptr);
}

void HFile::DeleteScratchFile() {
    if (!Exists(kExistsOfflineCountsAsPresent)) {
        return;
    }
    try {
        Delete();
    } catch (...) {
        // A scratch file that cannot be removed is left behind; nobody is
        // left to hear of it, and the callers of this let nothing out.
    }
}

void HFile::LetGoOfFile(const char* keptPath) {
    if (handle != os::kInvalidFile) {
        Close();
    }
    opened = 0;
    const bool samePath = keptPath != nullptr && !pathTooLong && std::strcmp(keptPath, path) == 0;
    if (temporary && !samePath) {
        // The destructor deletes the file a temporary object names: once the
        // object names another file, that would be the other file, and the
        // scratch file would stay behind.
        DeleteScratchFile();
        temporary = 0;
    }
}

// ---------------------------------------------------------------------------
// 2. Paths and drive classification
// ---------------------------------------------------------------------------

HStatus HFile::SetPath(const char* newPath) {
    if (newPath == nullptr) {
        newPath = "";
    }
    LetGoOfFile(newPath);
    TakePath(newPath);
    return 0;
}

void HFile::SetPathUnclassified(const char* newPath) {
    if (newPath == nullptr) {
        newPath = "";
    }
    LetGoOfFile(newPath);
    StorePath(newPath);
}

void HFile::TakePath(const char* newPath) {
    StorePath(newPath);
    if (!pathTooLong) {
        ClassifyDrive();
    }
}

void HFile::StorePath(const char* newPath) {
    const std::size_t length = std::strlen(newPath);
    if (length >= kPathSize) {
        std::memset(path, 0, sizeof(path));
        pathTooLong = 1;  // no usable path; see the top of this file
    } else {
        // memmove: the new path may be this object's own (SetPath(PathText())).
        std::memmove(path, newPath, length);
        std::memset(path + length, 0, sizeof(path) - length);
        pathTooLong = 0;
    }
}

std::uint32_t HFile::GetDriveRoot(char* root) {
    root[0] = 0;
    if (path[0] == kBackslash && path[1] == kBackslash) {
        // Network form: copy up to and including the fourth backslash.
        std::size_t in = 0;
        std::size_t out = 0;
        std::uint32_t separators = 0;
        while (path[in] != 0 && separators < kNetworkRootSeparators) {
            if (IsLeadByte(path[in])) {
                if (path[in + 1] == 0) {
                    break;
                }
                root[out++] = path[in++];
                root[out++] = path[in++];
                continue;
            }
            if (path[in] == kBackslash) {
                ++separators;
            }
            root[out++] = path[in++];
        }
        root[out] = 0;
        return separators == kNetworkRootSeparators ? 1 : 0;
    }
    if (path[0] != 0 && path[1] == kColon && path[2] == kBackslash) {
        root[0] = path[0];
        root[1] = kColon;
        root[2] = kBackslash;
        root[3] = 0;
        return 1;
    }
    return 0;
}

void HFile::ClassifyDrive() {
    char root[kPathSize];
    if (!GetDriveRoot(root)) {
        return;
    }
    // Flags are only raised here: a later local path keeps an earlier flag.
    switch (os::GetDriveType(root)) {
        case os::kDriveRemovable:
        case os::kDriveCdrom:
            removable = 1;
            break;
        case os::kDriveRemote:
            network = 1;
            break;
        default:
            break;
    }
}

std::uint32_t HFile::IsLocal() { return (removable == 0 && network == 0) ? 1 : 0; }

// ---------------------------------------------------------------------------
// 3. Core input and output
// ---------------------------------------------------------------------------

HStatus HFile::Open(std::uint32_t mode) {
    RequireOnline();
    RequireUsablePath();

    std::uint32_t access = 0;
    std::uint32_t share = 0;
    switch (mode) {
        case kOpenReadShared:
            access = os::kAccessRead;
            share = os::kShareRead | os::kShareWrite;
            break;
        case kOpenWriteExclusive:
            access = os::kAccessWrite;
            break;
        case kOpenReadWriteExclusive:
            access = os::kAccessRead | os::kAccessWrite;
            break;
        case kOpenReadWriteShared:
            access = os::kAccessRead | os::kAccessWrite;
            share = os::kShareRead | os::kShareWrite;
            break;
        default:
            break;  // no access, no sharing
    }

    const os::FileHandle file = os::OpenFile(path, access, share, os::kOpenExisting);
    if (file == os::kInvalidFile) {
        RaiseLastOsError();
    }
    handle = file;
    opened = 1;
    return 0;
}

std::uint32_t HFile::OpenWith(std::uint32_t access, std::uint32_t sharing,
                              std::uint32_t disposition) {
    if (handle != os::kInvalidFile) {
        Close();
    }
    if (pathTooLong) {
        return os::kErrorFilenameExcedRange;
    }
    const os::FileHandle opening = os::OpenFile(path, access, sharing, disposition);
    if (opening == os::kInvalidFile) {
        return os::GetLastError();
    }
    handle = opening;
    opened = 1;
    return os::kErrorSuccess;
}

void HFile::Flush() {
    if (!os::FlushFileBuffers(handle)) {
        RaiseLastOsError();
    }
}

HFileIdentity HFile::Identity() {
    os::FileIdentity identity = {};
    if (!os::GetFileIdentity(handle, &identity)) {
        RaiseLastOsError();
    }
    HFileIdentity answer;
    answer.volume = identity.volume;
    answer.file = identity.file;
    return answer;
}

bool HFile::IsPrivate() { return os::IsPrivateFile(handle); }

void HFile::Close() {
    if (handle != os::kInvalidFile) {
        os::CloseFile(handle);  // a refusal changes nothing we could act on
    }
    handle = os::kInvalidFile;
    opened = 0;
}

std::uint32_t HFile::IsOpen() { return opened; }

void CloseAbandonedHandle(HFileHandle handle) {
    if (handle != os::kInvalidFile) os::CloseFile(handle);
}

HStatus HFile::Seek(std::int32_t offset, std::uint32_t origin) {
    if (os::SetFilePointer(handle, offset, origin) == os::kInvalidPosition) {
        RaiseLastOsError();
    }
    return 0;
}

std::uint32_t HFile::Tell() {
    const std::uint32_t position = os::SetFilePointer(handle, 0, os::kSeekCurrent);
    if (position == os::kInvalidPosition) {
        RaiseLastOsError();
    }
    return position;
}

HStatus HFile::Read(void* buffer, std::uint32_t* count) {
    if (count == nullptr || *count == 0) {
        return 0;
    }
    // A refusal is not raised: callers learn of trouble from the count.
    std::uint32_t got = 0;
    os::ReadFile(handle, buffer, *count, &got);
    *count = got;
    return 0;
}

HStatus HFile::Write(const void* buffer, std::uint32_t count) {
    if (count == 0) {
        return 0;
    }
    // A refused or short write raises the short-transfer status: the
    // system's error, or a full disk where it named none (HERR_FROM_OS(0)
    // would name no error at all).
    ClearTransferError();
    std::uint32_t written = 0;
    const bool ok = os::WriteFile(handle, buffer, count, &written);
    if (!ok || written < count) {
        RaiseError(ShortTransferStatus(kShortWriteError));
    }
    return 0;
}

std::uint32_t HFile::ReadAtLeast(void* buffer, std::uint32_t count, std::uint32_t least) {
    ClearTransferError();
    std::uint32_t got = count;
    Read(buffer, &got);
    if (got < least) {
        RaiseError(ShortTransferStatus(kShortReadError));
    }
    return got;
}

void HFile::ReadExactly(void* buffer, std::uint32_t count) { ReadAtLeast(buffer, count, count); }

std::uint32_t HFile::ReadAllHeld(void* buffer, std::uint32_t count, std::uint32_t position) {
    ClearTransferError();
    std::uint32_t got = count;
    Read(buffer, &got);
    if (got < count) {
        // Taken now: asking the size may set the last error again.
        const HStatus shortRead = ShortTransferStatus(kShortReadError);
        const std::uint32_t size = GetSize();
        const std::uint32_t held = size > position ? size - position : 0;
        if (got < held) {
            RaiseError(shortRead);
        }
    }
    return got;
}

void HFile::SetLength(std::uint32_t length) {
    if (length > kMaxSeekOffset) {
        RaiseError(HERR_FROM_OS(os::kErrorNegativeSeek));
    }
    Seek(std::int32_t(length), kSeekFromStart);
    if (!os::SetEndOfFile(handle)) {
        RaiseLastOsError();
    }
}

std::uint32_t HFile::GetSize() {
    RequireOnline();
    if (opened) {
        std::uint32_t high = 0;
        os::SetLastError(os::kErrorSuccess);
        const std::uint32_t size = os::GetFileSize(handle, &high);
        if (size == os::kInvalidSize && os::GetLastError() != os::kErrorSuccess) {
            RaiseLastOsError();
        }
        return SizeWithinReach(high, size);
    }
    RequireUsablePath();
    os::DirEntry entry{};
    if (!os::FindEntry(path, &entry)) {
        RaiseLastOsError();
    }
    return SizeWithinReach(entry.sizeHigh, entry.sizeLow);
}

// ---------------------------------------------------------------------------
// 4. Existence and deletion
// ---------------------------------------------------------------------------

std::uint32_t HFile::Exists(std::uint32_t offlineFlag) {
    if (offline != 0) {
        return offlineFlag == 0 ? 1 : 0;
    }
    if (pathTooLong) {
        return 0;
    }
    os::DirEntry entry{};
    return os::FindEntry(path, &entry) ? 1 : 0;
}

HStatus HFile::Delete() {
    RequireOnline();
    if (handle != os::kInvalidFile) {
        Close();
    }
    RequireUsablePath();
    if (!os::DeleteFile(path)) {
        RaiseLastOsError();
    }
    opened = 0;
    return 0;
}

void HFile::DeleteUnlessGone() {
    Close();
    if (!os::DeleteFile(path)) {
        const std::uint32_t error = os::GetLastError();
        if (error != kFileErrorNotFound && error != kFileErrorPathNotFound) {
            RaiseError(HERR_FROM_OS(error));
        }
    }
}

std::uint32_t ListNamesAfter(const char* path, const char* mark,
                             void (*visit)(void* context, const char* rest), void* context) {
    char prefix[kPathSize];
    if (std::strlen(path) + std::strlen(mark) >= kPathSize) return kFileErrorNameTooLong;
    std::strcpy(prefix, path);
    std::strcat(prefix, mark);
    if (!os::ListEntries(prefix, visit, context)) return os::GetLastError();
    return 0;
}

void HFile::FlushFolder() {
    char folder[kPathSize];
    const std::size_t length = PathFolderLength(path);
    std::memcpy(folder, path, length);
    folder[length] = 0;
    if (length == 0) std::strcpy(folder, ".");  // a name alone lies in the current folder
    if (!os::FlushFolder(folder)) {
        RaiseLastOsError();
    }
}

// ---------------------------------------------------------------------------
// 5. Raising
// ---------------------------------------------------------------------------

void HFile::RaiseError(HStatus status) {
    HFileException* record = nullptr;
    GetFileErrorRecord(&record);

    char directory[kPathSize];
    char name[kPathSize];
    SplitFolderAndName(path, directory, name);  // as _splitpath, double-byte aware

    record->SetError(status);
    record->AddDirName(directory);
    record->AddFileName(name);
    throw record;
}

void HFile::RequireUsablePath() {
    if (pathTooLong) {
        RaiseError(HERR_FROM_OS(os::kErrorFilenameExcedRange));
    }
}

void HFile::RequireOnline() {
    if (offline != 0) {
        RaiseError(HERR_FILE_OFFLINE);
    }
}

void HFile::RaiseLastOsError() {
    RaiseError(HERR_FROM_OS(os::GetLastError()));
    // RaiseError never returns; should an override ever do so, leave anyway.
    HFileException* record = nullptr;
    GetFileErrorRecord(&record);
    throw record;
}
