// tests/support/TempFolder.h -- a fresh temporary folder for one test, and
// small whole-file helpers.
//
// TempFolder makes a new, empty folder under the system's real temporary
// folder and removes it with everything in it when it goes out of scope.
// While it lives it is also the temporary folder the library sees: the
// GetTempPath entry of os::Calls() answers its path, so the scratch files
// the library makes land in it and a test can check that none is left.
// Folders nest: the innermost one is the temporary folder, and each one puts
// back what it found when it goes.
//
// The user's private state folder (GetPrivateStateFolder: the key that seals
// journals, the journals that cannot live beside their database) is
// redirected the same way, to a folder beside this one (StatePath()), so
// that no test writes to the real user's state and a test can look there.
// That is done through the environment the system's call reads
// ($XDG_STATE_HOME; win32 %LOCALAPPDATA%), so that a program the test starts
// has the same folder, and with it the same key.
//
// Paths are in the platform's form ("C:\\...\\name" on win32, "/tmp/.../name"
// on POSIX). The helpers below do not go through the seam, so they neither
// count as calls of an operation nor fail under fault injection.
#ifndef MORVATCH_TESTS_SUPPORT_TEMPFOLDER_H
#define MORVATCH_TESTS_SUPPORT_TEMPFOLDER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os.h"

namespace testsupport {

// The separator of the platform's own paths.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

class TempFolder {
public:
    // Makes the folder and redirects os::Calls().GetTempPath to it. Fails the
    // running test (and leaves Path() empty) if no folder can be made.
    TempFolder();
    // Restores the GetTempPath entry it replaced and removes the folder.
    ~TempFolder();

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a trailing separator.
    const std::string& Path() const { return path_; }
    // Path() + separator + name.
    std::string Join(const std::string& name) const;
    // What GetTempPath answers while this folder is in force: Path() with a
    // trailing separator.
    std::string TempPathForm() const { return path_ + kPathSeparator; }
    // The folder that stands for the user's state folder while this one is
    // in force (GetPrivateStateFolder answers a folder in it).
    // The environment variable that names it.
    static const char* StateVariable();
    const std::string& StatePath() const { return statePath_; }

private:
    static std::uint32_t RedirectedTempPath(std::uint32_t size, char* buffer);

    std::string path_;
    std::string statePath_;
    bool hadStateVariable_ = false;
    std::string previousStateVariable_;
    std::uint32_t (*previousEntry_)(std::uint32_t, char*) = nullptr;
    const TempFolder* previousActive_ = nullptr;
};

// The bytes of a file; false (and `bytes` empty) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes);
// The bytes of a file, or an empty string when it cannot be read.
std::string ReadWholeFile(const std::string& path);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Makes or replaces a file with exactly these bytes; false on failure.
bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Makes or replaces a file that starts with `head` and is `size` bytes long
// (size >= head.size()), the rest a hole that takes no room on the disk
// where the file system allows it; false on failure.
bool WriteSparseFile(const std::string& path, const std::string& head, std::uint64_t size);

// The bytes of a file's first `count` bytes (fewer when it is shorter).
std::string ReadFileHead(const std::string& path, std::size_t count);

// A file's size, or -1 when it cannot be had.
std::int64_t FileSize(const std::string& path);

// Is there a file or folder at `path`?
bool FileExists(const std::string& path);

// The names (not paths) of the entries of a folder, sorted; empty when the
// folder cannot be read.
std::vector<std::string> ListFolder(const std::string& path);

// The user alone may read it: what the library asks of its private folder,
// its key and its journals. On POSIX that is the mode, 0700 for a folder and
// 0600 for a file; on win32 these do nothing (and check nothing), the
// profile's folders deciding there who may read what is in them.
//
// MakeTheUsersAlone gives `path` that mode, as the library would have made
// it; OnlyTheUserMayRead checks that it has exactly that mode.
void MakeTheUsersAlone(const std::string& path);
::testing::AssertionResult OnlyTheUserMayRead(const std::string& path);

}  // namespace testsupport

#endif  // MORVATCH_TESTS_SUPPORT_TEMPFOLDER_H
