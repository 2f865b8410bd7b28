// file/HFileOps.cpp -- the whole-file operations of HFile.
//
// Everything that works on a file as a whole rather than on its contents,
// apart from Exists and Delete (file/HFile.cpp, the destructor needs them).
//
// Divisions:
//   1. Initialising from another object, and the unsupported initialiser
//   2. Temporary files (MakeTemp) and creating a file (Create)
//   3. Names and paths (GetName, GetPath, Rename, MoveTo)
//   4. Type and creator codes
//   5. Dates (GetCreationDate, GetModificationDate, SetModificationDate, Touch)
//   6. Copying, directories and duplicated handles
//
// Every call to the system goes through the seam (platform/os.h). Operations
// that raise do so through RaiseError; the few that return their failure
// (MakeTemp, SetModificationDate's refused time, Touch, CopyTo, IsDirectory)
// say so. An object whose last path was too long holds no path: every
// operation here that would reach the file system with it fails as the
// system fails such a path, raised or returned as the operation reports its
// other failures.
#include <cstring>
#include <new>

#include "error/HException.h"
#include "file/HFile.h"
#include "file/PathParts.h"
#include "file/Scratch.h"
#include "platform/os.h"

namespace {

// The record that stands for "no date".
constexpr std::uint16_t kNoDateField = 0xFFFF;

// The range of dates a file time can hold, as the system converts them.
constexpr std::uint16_t kFirstFileTimeYear = 1601;
constexpr std::uint16_t kLastFileTimeYear = 30827;

void SetNoDate(HFileDate* date) {
    date->year = kNoDateField;
    date->month = kNoDateField;
    date->day = kNoDateField;
    date->hour = kNoDateField;
    date->minute = kNoDateField;
    date->second = kNoDateField;
}

bool IsLeapYear(std::uint32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint32_t DaysInMonth(std::uint32_t year, std::uint32_t month) {
    static const std::uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) return 29;
    return kDays[month - 1];
}

// The system refuses to turn such a record into a file time; checking here
// as well keeps both builds refusing the same records (a C library's
// mktime would quietly carry a month of 13 into the next year).
bool IsConvertibleDate(const HFileDate& date) {
    if (date.year < kFirstFileTimeYear || date.year > kLastFileTimeYear) return false;
    if (date.month < 1 || date.month > 12) return false;
    if (date.day < 1 || date.day > DaysInMonth(date.year, date.month)) return false;
    return date.hour < 24 && date.minute < 60 && date.second < 60;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Initialising from another object, and the unsupported initialiser
// ---------------------------------------------------------------------------

HStatus HFile::InitFromFile(HFile* other) {
    if (other == nullptr) {
        return HERR_NOT_SUPPORTED;  // nothing to take a path from; nothing changes
    }
    char otherPath[kPathSize];
    other->GetPath(otherPath);
    const HStatus status = SetPath(otherPath);
    // The other object holds no path when it was given one too long; this
    // one then has none either, rather than the empty path.
    if (other->PathTooLong()) pathTooLong = 1;
    return status;
}

HStatus HFile::InitFromParts(std::uint32_t, std::uint32_t, std::uint32_t) {
    LetGoOfFile(path);  // the path stays, the handle goes
    return HERR_NOT_SUPPORTED;
}

// ---------------------------------------------------------------------------
// 2. Temporary files and creating a file
// ---------------------------------------------------------------------------

HStatus HFile::MakeTemp() {
    // A scratch file this object made before is its own to delete: the new
    // one takes its place.
    LetGoOfFile(nullptr);

    char name[kPathSize];
    const HStatus status = MakeScratchFile(kScratchPrefix, name);

    // Without a name the object names no file at all, so that the destructor,
    // which deletes a temporary object's file, has nothing to delete.
    std::memset(path, 0, sizeof(path));
    pathTooLong = 0;
    if (status == HERR_OK) {
        std::strcpy(path, name);
    }
    temporary = 1;
    return status;
}

HStatus HFile::Create(std::uint32_t, std::uint32_t) {
    RequireOnline();
    RequireUsablePath();
    // A temporary object's file already exists (MakeTemp made it) and is
    // emptied; any other object refuses to replace a file.
    const std::uint32_t disposition = temporary ? os::kCreateAlways : os::kCreateNew;
    const os::FileHandle created = os::OpenFile(path, 0, 0, disposition);
    if (created == os::kInvalidFile) {
        RaiseLastOsError();
    }
    os::CloseFile(created);
    return HERR_OK;
}

// ---------------------------------------------------------------------------
// 3. Names and paths
// ---------------------------------------------------------------------------

HStatus HFile::GetName(char* buffer) {
    if (buffer != nullptr) std::strcpy(buffer, PathFileName(path));
    return HERR_OK;
}

HStatus HFile::GetPath(char* buffer) {
    if (buffer != nullptr) std::strcpy(buffer, path);
    return HERR_OK;
}

HStatus HFile::Rename(const char* newName) {
    RequireUsablePath();
    char newPath[kPathSize];
    // A new path that does not fit is refused as the system refuses one;
    // cutting it could name another file.
    if (!JoinFolderAndName(path, newName, newPath, kPathSize)) {
        RaiseError(HERR_FROM_OS(os::kErrorFilenameExcedRange));
    }
    if (!os::MoveFile(path, newPath)) {
        RaiseLastOsError();
    }
    // The object follows its file: a temporary object's scratch file is
    // still its own under the new name.
    LetGoOfFile(path);
    TakePath(newPath);
    return HERR_OK;
}

std::uint32_t HFile::MoveTo(const char* newPath, bool replace) {
    Close();
    if (pathTooLong) {
        return os::kErrorFilenameExcedRange;
    }
    const bool moved = replace ? os::MoveFileReplacing(path, newPath) : os::MoveFile(path, newPath);
    if (!moved) {
        return os::GetLastError();
    }
    // The object follows its file, as Rename's does (a temporary object's
    // scratch file is still its own); the folder, and so the drive, is the
    // same.
    LetGoOfFile(path);
    StorePath(newPath);
    return os::kErrorSuccess;
}

// ---------------------------------------------------------------------------
// 4. Type and creator codes (kept in the object only; nothing on disk)
// ---------------------------------------------------------------------------

void HFile::GetTypeCreator(std::uint32_t* type, std::uint32_t* creator) {
    if (type != nullptr) *type = fileType;
    if (creator != nullptr) *creator = fileCreator;
}

void HFile::SetTypeCreator(std::uint32_t type, std::uint32_t creator) {
    fileType = type;
    fileCreator = creator;
}

// ---------------------------------------------------------------------------
// 5. Dates
// ---------------------------------------------------------------------------
//
// Dates are local time; file times on disk are universal time.

namespace {

// Turns a file time from the directory entry into the local record. The
// caller raises when this answers false.
bool FileTimeToLocalDate(const os::FileTime& universal, HFileDate* date) {
    os::FileTime local{};
    if (!os::FileTimeToLocalFileTime(&universal, &local)) return false;
    os::SystemTime split{};
    if (!os::FileTimeToSystemTime(&local, &split)) return false;
    if (date != nullptr) {
        date->year = split.year;
        date->month = split.month;
        date->day = split.day;
        date->hour = split.hour;
        date->minute = split.minute;
        date->second = split.second;
    }
    return true;
}

}  // namespace

HStatus HFile::GetCreationDate(HFileDate* date) {
    RequireOnline();
    RequireUsablePath();
    os::DirEntry entry{};
    if (!os::FindEntry(path, &entry)) {
        RaiseLastOsError();
    }
    if (!FileTimeToLocalDate(entry.creationTime, date)) {
        RaiseLastOsError();
    }
    return HERR_OK;
}

HStatus HFile::GetModificationDate(HFileDate* date) {
    if (date != nullptr) SetNoDate(date);
    RequireOnline();
    RequireUsablePath();
    os::DirEntry entry{};
    if (!os::FindEntry(path, &entry)) {
        RaiseLastOsError();
    }
    if (!FileTimeToLocalDate(entry.lastWriteTime, date)) {
        RaiseLastOsError();
    }
    return HERR_OK;
}

HStatus HFile::SetModificationDate(const HFileDate* date) {
    // A record that cannot be a file time changes nothing: the file is not
    // even opened.
    if (date == nullptr || !IsConvertibleDate(*date)) {
        return HERR_FILE_DATE;
    }
    os::SystemTime split{};
    split.year = date->year;
    split.month = date->month;
    split.day = date->day;
    split.hour = date->hour;
    split.minute = date->minute;
    split.second = date->second;
    split.milliseconds = 0;

    os::FileTime local{};
    os::FileTime universal{};
    if (!os::SystemTimeToFileTime(&split, &local) ||
        !os::LocalFileTimeToFileTime(&local, &universal)) {
        return HERR_FILE_DATE;
    }

    Open(kOpenWriteExclusive);  // raises as Open does; stays open for the caller
    if (!os::SetFileTime(handle, nullptr, nullptr, &universal)) {
        return HERR_FILE_DATE;
    }
    return HERR_OK;
}

HStatus HFile::Touch() {
    if (pathTooLong || os::TouchNow(path) != 0) {
        return HERR_FILE_DATE;
    }
    return HERR_OK;
}

// ---------------------------------------------------------------------------
// 6. Copying, directories and duplicated handles
// ---------------------------------------------------------------------------

HStatus HFile::CopyTo(HFile* destination) {
    if (destination == nullptr) {
        return HERR_OK;
    }
    if (pathTooLong || destination->pathTooLong) {
        return HERR_FILE_COPY;
    }
    const bool failIfExists = false;  // an existing destination is replaced
    if (!os::CopyFile(path, destination->path, failIfExists)) {
        return HERR_FILE_COPY;
    }
    return HERR_OK;
}

std::int32_t HFile::IsDirectory(std::uint32_t* answer) {
    std::uint32_t ignored = 0;
    if (answer == nullptr) answer = &ignored;
    *answer = 0;

    if (directoryState == -1) {
        // An over-long path left `path` empty, so it is refused here too.
        if (path[0] == 0) return -1;
        std::uint32_t mode = 0;
        if (os::Stat(path, &mode) != 0) return -1;
        directoryState = (mode & os::kStatDirectory) ? 1 : 0;
    }
    if (directoryState == 1) *answer = 1;
    return 0;
}

HFile* HFile::Duplicate() {
    HFile* copy = new (std::nothrow) HFile();
    if (copy == nullptr) {
        return nullptr;
    }
    // The system's invalid handle value also names the current process to
    // DuplicateHandle; an object that holds no file has nothing to duplicate.
    if (handle == os::kInvalidFile) {
        delete copy;
        RaiseError(HERR_FROM_OS(os::kErrorInvalidHandle));
    }
    os::FileHandle duplicate = os::kInvalidFile;
    if (!os::DuplicateFile(handle, &duplicate)) {
        const std::uint32_t error = os::GetLastError();
        delete copy;
        RaiseError(HERR_FROM_OS(error));
    }
    copy->handle = duplicate;
    copy->opened = 1;
    return copy;
}
