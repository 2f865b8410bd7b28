// tests/support/TempFolder.cpp -- scoped temporary folders and whole-file
// helpers for the tests.
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// The innermost live folder: the one GetTempPath answers.
const TempFolder* gActiveFolder = nullptr;

// Tries this many fresh names before giving up on making a folder.
constexpr int kFolderAttempts = 100;

// The system's own temporary folder, asked of the backend's default entry so
// that a folder made inside another still lands in the real one.
std::string SystemTempFolder() {
    char buffer[os::kMaxPath];
    std::uint32_t length = os::DefaultCalls().GetTempPath(sizeof buffer, buffer);
    // The call answers 0 on failure, and a length that reaches the buffer's size means the path
    // did not fit, so the buffer holds nothing usable. The empty string returned for both makes
    // the constructor skip its attempts and report a failure.
    if (length == 0 || length >= sizeof buffer) return std::string();
    // Trailing separators come off because the constructor adds its own: "/tmp/" becomes "/tmp",
    // and a candidate then reads "/tmp/mwp-test-...".
    std::string folder(buffer, length);
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

// Sets (or, with null, removes) an environment variable of this process,
// where both the C library and the system's own calls read it.
void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // The runtime's _putenv sets the process's environment too, where the
    // system's calls read it; "NAME=" removes it.
    const std::string entry = std::string(name) + "=" + (value != nullptr ? value : "");
    _putenv(entry.c_str());
#else
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

std::string FreshName(std::mt19937& random, int attempt) {
    char name[64];
    // A draw of 0x1a2b on attempt 3 gives "mwp-test-00001a2b-3". The attempt number keeps names
    // within one loop distinct even if the generator repeats a value.
    std::snprintf(name, sizeof name, "mwp-test-%08x-%d", static_cast<unsigned>(random()), attempt);
    return name;
}

}  // namespace

TempFolder::TempFolder() {
    std::string base = SystemTempFolder();
    std::mt19937 random(static_cast<unsigned>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < kFolderAttempts && path_.empty() && !base.empty(); ++attempt) {
        std::string candidate = base + kPathSeparator + FreshName(random, attempt);
        std::error_code error;
        // create_directory answers true only when it made the folder itself. A name already in use
        // gives false, so another run's folder is never adopted, and the next attempt draws a new
        // name.
        if (fs::create_directory(fs::path(candidate), error)) path_ = candidate;
    }
    // Leaving here comes before anything global is touched. The empty path_ is also what tells the
    // destructor that it has nothing to undo.
    if (path_.empty()) {
        ADD_FAILURE() << "no temporary folder could be made under '" << base << "'";
        return;
    }
    // The state folder is a sibling, not a child, so a listing of Path() does not show it among
    // the scratch files.
    statePath_ = path_ + "-state";
    std::error_code made;
    fs::create_directory(fs::path(statePath_), made);
    const char* state = std::getenv(StateVariable());
    hadStateVariable_ = state != nullptr;
    // The value is copied before SetEnvironment runs, since changing the variable may invalidate
    // the pointer getenv gave. The separate flag tells a variable that was unset from one that was
    // set but empty.
    if (hadStateVariable_) previousStateVariable_ = state;
    SetEnvironment(StateVariable(), statePath_.c_str());
    // Inside another TempFolder the saved entry is already RedirectedTempPath. Nesting therefore
    // depends on gActiveFolder, which is saved and restored together with the entry.
    previousEntry_ = os::Calls().GetTempPath;
    previousActive_ = gActiveFolder;
    gActiveFolder = this;
    os::Calls().GetTempPath = &TempFolder::RedirectedTempPath;
}

const char* TempFolder::StateVariable() {
#ifdef _WIN32
    return "LOCALAPPDATA";
#else
    return "XDG_STATE_HOME";
#endif
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    // Only the innermost folder restores the globals. Folders must be destroyed in the reverse
    // order of their making, because each keeps a plain pointer to the one before it.
    if (gActiveFolder == this) {
        os::Calls().GetTempPath = previousEntry_;
        gActiveFolder = previousActive_;
        SetEnvironment(StateVariable(),
                       hadStateVariable_ ? previousStateVariable_.c_str() : nullptr);
    }
    // With an error_code, remove_all reports a failed removal here instead of throwing out of a
    // destructor. A leftover folder is only worth a warning and does not fail the test.
    std::error_code error;
    fs::remove_all(fs::path(statePath_), error);
    fs::remove_all(fs::path(path_), error);
    if (error) {
        std::fprintf(stderr, "warning: temporary folder %s not removed: %s\n", path_.c_str(),
                     error.message().c_str());
    }
}

std::string TempFolder::Join(const std::string& name) const {
    return path_ + kPathSeparator + name;
}

// GetTempPathA's contract: the length without the terminator when it fits,
// otherwise the size needed (terminator included) and nothing written.
std::uint32_t TempFolder::RedirectedTempPath(std::uint32_t size, char* buffer) {
    if (gActiveFolder == nullptr) return 0;
    std::string form = gActiveFolder->TempPathForm();
    std::uint32_t length = static_cast<std::uint32_t>(form.size());
    // The terminator needs room too. For a form of 21 characters, a size of 21 writes nothing and
    // answers 22, while a size of 22 copies 22 bytes and answers 21.
    if (buffer == nullptr || length >= size) return length + 1;
    std::memcpy(buffer, form.c_str(), form.size() + 1);
    return length;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    bytes->clear();
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// An unreadable file and an empty one look the same here; a test that must tell them apart needs
// the overload that returns a bool.
std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    ReadWholeFile(path, &bytes);
    return bytes;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::string bytes = ReadWholeFile(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what the stream still buffers, so a write that fails only at that point is
    // seen by the check below.
    out.close();
    return !out.fail();
}

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
}

bool WriteSparseFile(const std::string& path, const std::string& head, std::uint64_t size) {
    // The size is checked first, so a refused call leaves an existing file untouched. A smaller
    // size would make resize_file cut into the head.
    if (size < head.size() || !WriteWholeFile(path, head)) return false;
    std::error_code error;
    fs::resize_file(fs::path(path), size, error);
    return !error;
}

std::string ReadFileHead(const std::string& path, std::size_t count) {
    std::ifstream in(fs::path(path), std::ios::binary);
    std::string bytes(count, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(count));
    // A short file makes read fail, yet gcount still tells how many bytes arrived: asking for 16
    // from a 5-byte file returns 5. A file that did not open gives 0, hence an empty string.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::int64_t FileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(fs::path(path), error);
    // An empty file answers 0, so -1 stays distinct as the sign of failure.
    return error ? -1 : static_cast<std::int64_t>(size);
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::path(path), error);
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    // Both the opening and increment report through `error`, so nothing is thrown; an error part
    // way ends the walk with the names gathered so far.
    for (fs::directory_iterator it(fs::path(path), error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, and sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32
void MakeTheUsersAlone(const std::string&) {}

::testing::AssertionResult OnlyTheUserMayRead(const std::string&) {
    return ::testing::AssertionSuccess();
}
#else
namespace {

// The mode the library gives what is its user's alone.
fs::perms UsersAloneMode(const fs::file_status& status) {
    return fs::is_directory(status) ? fs::perms::owner_all
                                    : fs::perms::owner_read | fs::perms::owner_write;
}

}  // namespace

void MakeTheUsersAlone(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // The replace option sets the mode exactly instead of adding bits, so group and other access
    // is dropped.
    if (!error) fs::permissions(path, UsersAloneMode(status), fs::perm_options::replace, error);
    if (error) ADD_FAILURE() << "cannot make " << path << " its user's alone: " << error.message();
}

::testing::AssertionResult OnlyTheUserMayRead(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return ::testing::AssertionFailure() << "cannot look at " << path;
    // The mask leaves out the set-ID and sticky bits, so a folder with mode 02700 still compares
    // equal to 0700.
    const fs::perms mode = status.permissions() & fs::perms::all;
    if (mode == UsersAloneMode(status)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " has mode 0" << std::oct << unsigned(mode)
                                         << ", not 0" << unsigned(UsersAloneMode(status));
}
#endif

}  // namespace testsupport
