// file/HFile.h -- the file object.
//
// HFile is the system's only way to touch a file: a full path, an OS handle
// while the file is open, type and creator codes, what SetPath learned about
// the drive, and a few flags. Failing operations raise: they call RaiseError,
// which records the status in gFileError, adds the folder and name to gError
// and throws &gFileError. A few operations return their failure instead (see
// each one), and Read reports trouble only through a short count.
//
// An object names one file at a time. Given another path (SetPath, the
// initialisers, taking a reference, MakeTemp), it first lets go of the one
// it named: a handle it holds is closed, and a temporary object deletes its
// scratch file and is temporary no more, so that its destructor never
// deletes the file it names next. The destructor closes any handle held.
//
// The order of the virtual operations below is part of the class's
// interface; do not reorder, insert or remove any of them.
//
// Where the operations live:
//   file/HFile.cpp      construction, paths and drives, core I/O, Exists, Delete,
//                       RaiseError
//   file/HFileOps.cpp   the other whole-file operations
//   file/HFileRef.cpp   references and path blocks in memory blocks
//   file/HFileText.cpp  text output
#ifndef MORVATCH_FILE_HFILE_H
#define MORVATCH_FILE_HFILE_H

#include <cstdint>

#include "error/Status.h"
#include "memory/Block.h"

// A local date and time. All six fields 0xFFFF stand for "no date".
struct HFileDate {
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
};

// The system's handle of an open file, as the seam has it (os::FileHandle;
// file/HFile.cpp checks that the two agree). kNoFile is "not open".
using HFileHandle = std::intptr_t;
constexpr HFileHandle kNoFile = -1;

// Origins of Seek.
constexpr std::uint32_t kSeekFromStart = 0;
constexpr std::uint32_t kSeekFromCurrent = 1;
constexpr std::uint32_t kSeekFromEnd = 2;

// The furthest offset Seek reaches: it takes a signed 32-bit offset.
constexpr std::uint32_t kMaxSeekOffset = 0x7FFFFFFFu;

// Open modes (access, and what other openers may do).
constexpr std::uint32_t kOpenReadShared = 0;      // read; others may read and write
constexpr std::uint32_t kOpenWriteExclusive = 1;  // write; no sharing
constexpr std::uint32_t kOpenReadWriteExclusive = 2;
constexpr std::uint32_t kOpenReadWriteShared = 3;

// Arguments of Exists: the answer given for a file marked offline.
constexpr std::uint32_t kExistsOfflineCountsAsPresent = 0;
constexpr std::uint32_t kExistsOfflineCountsAsMissing = 1;

// Text output format flags.
constexpr std::uint32_t HFMT_HEX = 0x100;

// Four-character codes (first character in the high byte).
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}
constexpr std::uint32_t kTypeTEXt = FourCC('T', 'E', 'X', 't');  // 0x54455874
constexpr std::uint32_t kCreatorREAd = FourCC('R', 'E', 'A', 'd');
constexpr std::uint32_t kTypeRCH1 = FourCC('R', 'C', 'H', '1');
constexpr std::uint32_t kFileTypeTEXT = FourCC('T', 'E', 'X', 'T');
constexpr std::uint32_t kFileTypeBINA = FourCC('B', 'I', 'N', 'A');
constexpr std::uint32_t kCreatorAnon = FourCC('A', 'n', 'o', 'n');

// What OpenWith asks of the system: access, what other openers may do, and
// whether the file is opened or made (the seam's own values, which
// file/HFile.cpp checks). kFileCreatePrivate makes a new file that is its
// user's alone from the open that makes it, never through an existing file
// or link of its name.
constexpr std::uint32_t kFileAccessRead = 0x80000000u;
constexpr std::uint32_t kFileAccessWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 0x1u;
constexpr std::uint32_t kFileShareWrite = 0x2u;
constexpr std::uint32_t kFileCreateNew = 1;
constexpr std::uint32_t kFileOpenExisting = 3;
constexpr std::uint32_t kFileCreatePrivate = 0x101;
// kFileOpenExisting that never follows a link at the name and takes only a
// regular file (a link or anything else there: kFileErrorAccessDenied).
constexpr std::uint32_t kFileOpenExistingNoLink = 0x103;

// System errors (Win32 numbers) that callers of OpenWith and the journal
// tell apart.
constexpr std::uint32_t kFileErrorNotFound = 2;
constexpr std::uint32_t kFileErrorPathNotFound = 3;
constexpr std::uint32_t kFileErrorAccessDenied = 5;
constexpr std::uint32_t kFileErrorSharingViolation = 32;
constexpr std::uint32_t kFileErrorFileExists = 80;
constexpr std::uint32_t kFileErrorAlreadyExists = 183;
constexpr std::uint32_t kFileErrorNameTooLong = 206;

// Which file an open object reaches, whatever path opened it: the volume's
// serial number and the file index on Windows, the device and the inode on
// POSIX. Two equal identities are one file.
struct HFileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
};

inline bool SameFile(const HFileIdentity& a, const HFileIdentity& b) {
    return a.volume == b.volume && a.file == b.file;
}

// The `path` field: at most 259 bytes and the terminator.
constexpr std::uint32_t kPathSize = 260;

// What GetSize answers for a file of 4 GB or more. Sizes here are 32 bits
// wide, and such a file must not pass for the size of its low word; this
// lies beyond the reach of Seek, so a database of that size is refused.
constexpr std::uint32_t kSizeBeyondReach = 0xFFFFFFFFu;

class HFile {
public:
    HFile();

    // --- the virtual operations, in the order of the class's interface ---
    virtual HStatus InitFromFile(HFile* other);
    virtual HStatus InitFromPathBlock(BlockHandle block);
    virtual HStatus InitFromParts(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    virtual HStatus SetPath(const char* newPath);
    virtual HStatus MakeTemp();
    virtual HStatus GetName(char* buffer);
    virtual HStatus Rename(const char* newName);
    virtual std::uint32_t Tell();
    virtual void GetTypeCreator(std::uint32_t* type, std::uint32_t* creator);
    virtual void SetTypeCreator(std::uint32_t type, std::uint32_t creator);
    virtual HStatus GetCreationDate(HFileDate* date);
    virtual HStatus GetModificationDate(HFileDate* date);
    virtual HStatus SetModificationDate(const HFileDate* date);
    virtual HStatus GetPath(char* buffer);
    virtual HStatus Touch();
    virtual HStatus CopyTo(HFile* destination);
    virtual HStatus WritePathBlock(BlockHandle block);
    virtual HStatus Open(std::uint32_t mode);
    virtual void Close();
    virtual std::uint32_t Exists(std::uint32_t offlineFlag);
    virtual std::uint32_t IsLocal();
    [[noreturn]] virtual void RaiseError(HStatus status);
    virtual std::int32_t IsDirectory(std::uint32_t* answer);
    virtual std::uint32_t IsOpen();
    virtual HStatus Create(std::uint32_t type, std::uint32_t creator);
    virtual std::uint32_t GetSize();
    virtual HStatus Seek(std::int32_t offset, std::uint32_t origin);
    virtual HStatus Read(void* buffer, std::uint32_t* count);
    virtual HStatus Write(const void* buffer, std::uint32_t count);
    virtual HFile* Duplicate();
    virtual HStatus Delete();
    virtual HStatus ExchangeReference(BlockHandle block);
    virtual HFile& operator<<(HFile& (*manipulator)(HFile&));
    virtual HFile& operator<<(const void* pointer);
    virtual HFile& operator<<(double value);
    virtual HFile& operator<<(float value);
    virtual HFile& operator<<(unsigned long value);
    virtual HFile& operator<<(long value);
    virtual HFile& operator<<(unsigned int value);
    virtual HFile& operator<<(int value);
    virtual HFile& operator<<(unsigned short value);
    virtual HFile& operator<<(short value);
    virtual HFile& operator<<(unsigned char value);
    virtual HFile& operator<<(char value);
    virtual HFile& operator<<(const unsigned char* text);
    virtual HFile& operator<<(const char* text);
    virtual HStatus SetFlags(std::uint32_t bits);
    virtual HStatus GetFormat(char* format, const char* typeLetters);
    virtual ~HFile();

    // --- non-virtual members ---

    // As SetPath, without asking the system about the path's drive (the
    // removable and network flags stay as they were): for a file nothing of
    // whose drive matters, such as the library's own in the user's state
    // folder, so that naming it costs no system call.
    void SetPathUnclassified(const char* newPath);

    // Finds the drive root of `path` into a kPathSize buffer; 1 when found.
    std::uint32_t GetDriveRoot(char* root);
    // Raises `removable` or `network` from the drive type of `path`'s root.
    void ClassifyDrive();

    // Whole reads. Read itself reports trouble only through a short count;
    // these know how many of the bytes asked for the file holds, so fewer is
    // a failed read, raised with the status of file/ShortTransfer.h (the
    // system's error, else ERROR_HANDLE_EOF). They answer how many came.
    //
    // ReadAtLeast: up to `count` bytes, of which the caller knows `least`
    // are there. ReadExactly: all `count` are there.
    std::uint32_t ReadAtLeast(void* buffer, std::uint32_t count, std::uint32_t least);
    void ReadExactly(void* buffer, std::uint32_t count);
    // Up to `count` bytes from `position`, the current position, where the
    // caller does not yet know the file's size: only when the read comes up
    // short is the size asked, and fewer than the file holds from there is
    // raised.
    std::uint32_t ReadAllHeld(void* buffer, std::uint32_t count, std::uint32_t position);

    // Makes `length` the end of the open file (the position is left there).
    // A length beyond Seek's reach raises HERR_FROM_OS(ERROR_NEGATIVE_SEEK).
    void SetLength(std::uint32_t length);

    // Opens the file the object names with exactly the access, sharing and
    // disposition given (the kFile... values above), for the journal, whose
    // opens none of Open's modes describe. Answers 0, or the system's error
    // with the object left closed; nothing is raised, as the caller decides
    // what each refusal means.
    std::uint32_t OpenWith(std::uint32_t access, std::uint32_t sharing, std::uint32_t disposition);
    // Gives the file the object names, closed first, the path `newPath` in
    // the same folder. With `replace`, a file already at `newPath` is
    // replaced in one step: at no moment is there no file under that name.
    // Without, one there refuses the move (kFileErrorAlreadyExists or
    // kFileErrorFileExists). Answers 0, the object then naming `newPath`
    // (its drive is the old name's and is not asked again), or the system's
    // error with the object as it was; nothing is raised, as the caller
    // decides what a name found taken means.
    std::uint32_t MoveTo(const char* newPath, bool replace);
    // Everything written through the open object reaches the disk. Raises
    // the system's error.
    void Flush();
    // The folder of the object's path reaches the disk with its entries, so
    // that a file just made in it survives a power cut. Raises the system's
    // error.
    void FlushFolder();
    // The identity of the open file. Raises the system's error.
    HFileIdentity Identity();
    // Is the open file a regular file of the user who runs us that nobody
    // else may write?
    bool IsPrivate();
    // Closes and deletes the file; one that is gone already counts as
    // deleted, any other refusal is raised.
    void DeleteUnlessGone();

    // Read-only views for tests and tools (and journal/RunFiles.cpp, which
    // keeps the handles a processor fault may abandon).
    HFileHandle Handle() const { return handle; }
    const char* PathText() const { return path; }
    std::uint32_t Removable() const { return removable; }
    std::uint32_t Network() const { return network; }
    std::uint32_t Offline() const { return offline; }
    std::uint32_t Temporary() const { return temporary; }
    std::uint32_t FormatFlags() const { return formatFlags; }
    std::int32_t DirectoryState() const { return directoryState; }
    // 1 when the last path given was 260 bytes or longer: `path` is then
    // empty and every operation that reaches the file system fails with
    // HERR_FROM_OS(ERROR_FILENAME_EXCED_RANGE), as Windows fails such a path.
    std::uint32_t PathTooLong() const { return pathTooLong; }

protected:
    // Raises HERR_FROM_OS(206) when the path is unusable (see PathTooLong).
    void RequireUsablePath();
    // Raises HERR_FILE_OFFLINE when `offline` is set.
    void RequireOnline();
    // Raises HERR_FROM_OS of the system's last error.
    [[noreturn]] void RaiseLastOsError();
    // The object is about to name another file, or none: a handle it holds
    // is closed, and a temporary object deletes its own scratch file, as its
    // destructor would, and is temporary no more. `keptPath` (may be null)
    // is the path the object goes on to name; when it is the object's own
    // path, the scratch file is kept and the object stays temporary.
    void LetGoOfFile(const char* keptPath);
    // Deletes a temporary object's scratch file if it is there; a failure
    // is dropped, as nobody is left to report it to.
    void DeleteScratchFile();
    // Copies `newPath` into `path` (or takes the too-long state) and
    // classifies its drive; the handle and `temporary` are left alone.
    void TakePath(const char* newPath);
    // The copy TakePath makes, without classifying the drive.
    void StorePath(const char* newPath);

    HFileHandle handle;
    std::uint32_t opened;
    std::uint32_t fileType;
    std::uint32_t fileCreator;
    std::uint32_t removable;
    std::uint32_t network;
    std::uint32_t offline;
    std::int32_t directoryState;
    char path[kPathSize];
    std::uint32_t temporary;
    std::uint32_t formatFlags;
    std::uint32_t pathTooLong;
};

// Calls `visit` with the rest of the name of each entry of the folder of
// `path` whose name begins with the file name of `path` followed by `mark`
// (as the file system compares names): what follows them. One listing. 0,
// or the system's error when the folder cannot be read.
std::uint32_t ListNamesAfter(const char* path, const char* mark,
                             void (*visit)(void* context, const char* rest), void* context);

// Closes a handle whose object a processor fault abandoned, without
// touching the object (it may be in any state). A refusal is dropped: the
// handle is given up either way.
void CloseAbandonedHandle(HFileHandle handle);

#endif  // MORVATCH_FILE_HFILE_H
