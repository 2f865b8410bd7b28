// file/UserKey.cpp -- the user's secret key: found, or made once (see the
// header for where it lives and why).
#include "journal/UserKey.h"

#include <cstdio>
#include <cstring>

#include "platform/os.h"

namespace {

constexpr std::uint32_t kMadeNameRandomBytes = 8;

// Closes the handle when it goes.
class OpenHandle {
public:
    explicit OpenHandle(os::FileHandle handle) : handle_(handle) {}
    ~OpenHandle() {
        if (handle_ != os::kInvalidFile) os::CloseFile(handle_);
    }
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;
    os::FileHandle Get() const { return handle_; }
    bool Valid() const { return handle_ != os::kInvalidFile; }

private:
    os::FileHandle handle_;
};

bool Fail(std::uint32_t* error) {
    *error = os::GetLastError();
    if (*error == os::kErrorSuccess) *error = os::kErrorIoDevice;
    return false;
}

bool Join(const char* folder, const char* name, char* path) {
    if (std::strlen(folder) + std::strlen(name) >= kPathSize) return false;
    std::strcpy(path, folder);
    std::strcat(path, name);
    return true;
}

enum class KeyRead { Found, Missing, Failed };

// Reads the key file at `path`. A key that is not the user's alone, or not
// a whole key, is refused: error 5, or 13 (invalid data).
KeyRead ReadKeyFile(const char* path, HashKey* key, std::uint32_t* error) {
    OpenHandle file(os::OpenFile(path, os::kAccessRead, os::kShareRead, os::kOpenExistingNoLink));
    if (!file.Valid()) {
        const std::uint32_t why = os::GetLastError();
        if (why == os::kErrorFileNotFound) return KeyRead::Missing;
        *error = why;
        return KeyRead::Failed;
    }
    if (!os::IsPrivateFile(file.Get())) {
        *error = os::kErrorAccessDenied;
        return KeyRead::Failed;
    }
    std::uint8_t bytes[kUserKeyFileSize + 1];
    std::uint32_t got = 0;
    if (!os::ReadFile(file.Get(), bytes, sizeof bytes, &got)) {
        Fail(error);
        return KeyRead::Failed;
    }
    if (got != kUserKeyFileSize ||
        std::memcmp(bytes, kUserKeySignature, sizeof kUserKeySignature) != 0) {
        *error = os::kErrorInvalidData;
        return KeyRead::Failed;
    }
    std::memcpy(key->bytes, bytes + sizeof kUserKeySignature, kKeyedHashKeySize);
    return KeyRead::Found;
}

// Writes a new key under a name of its own beside `path`, flushes it and
// renames it into place. false, with the reason, when it could not; true
// also when another process put its key in place first (it is read next).
bool MakeKeyFile(const char* folder, const char* path, std::uint32_t* error) {
    std::uint8_t bytes[kUserKeyFileSize];
    std::memcpy(bytes, kUserKeySignature, sizeof kUserKeySignature);
    std::uint8_t unique[kMadeNameRandomBytes];
    if (!os::GetRandomBytes(bytes + sizeof kUserKeySignature, kKeyedHashKeySize) ||
        !os::GetRandomBytes(unique, sizeof unique)) {
        return Fail(error);
    }
    char name[64];
    int at = std::snprintf(name, sizeof name, "%s.", kUserKeyFileName);
    for (std::uint8_t b : unique)
        at += std::snprintf(name + at, sizeof name - std::size_t(at), "%02x", b);
    char made[kPathSize];
    if (!Join(folder, name, made)) {
        *error = os::kErrorFilenameExcedRange;
        return false;
    }
    {
        OpenHandle file(
            os::OpenFile(made, os::kAccessRead | os::kAccessWrite, 0, os::kCreateNewPrivate));
        if (!file.Valid()) return Fail(error);
        std::uint32_t put = 0;
        if (!os::WriteFile(file.Get(), bytes, sizeof bytes, &put) || put != sizeof bytes ||
            !os::FlushFileBuffers(file.Get())) {
            Fail(error);
            os::DeleteFile(made);
            return false;
        }
    }
    if (!os::MoveFile(made, path)) {
        const std::uint32_t why = os::GetLastError();
        os::DeleteFile(made);
        if (why == os::kErrorAlreadyExists || why == os::kErrorFileExists) return true;
        *error = why;
        return false;
    }
    if (!os::FlushFolder(folder)) return Fail(error);
    return true;
}

}  // namespace

bool GetUserStateFolder(char* folder, std::uint32_t* error) {
    folder[0] = 0;
    const std::uint32_t length = os::GetPrivateStateFolder(kUserStateFolderName, kPathSize, folder);
    if (length == 0) return Fail(error);
    if (length >= kPathSize) {
        folder[0] = 0;
        *error = os::kErrorFilenameExcedRange;
        return false;
    }
    return true;
}

bool SystemKeepsFileOwners() { return os::KeepsFileOwners(); }

bool GetUserKey(HashKey* key, std::uint32_t* error, bool makeIfMissing) {
    char folder[kPathSize];
    char path[kPathSize];
    if (!GetUserStateFolder(folder, error)) return false;
    if (!Join(folder, kUserKeyFileName, path)) {
        *error = os::kErrorFilenameExcedRange;
        return false;
    }
    switch (ReadKeyFile(path, key, error)) {
        case KeyRead::Found:
            return true;
        case KeyRead::Failed:
            return false;
        case KeyRead::Missing:
            break;
    }
    if (!makeIfMissing) {
        *error = os::kErrorFileNotFound;
        return false;
    }
    if (!MakeKeyFile(folder, path, error)) return false;
    return ReadKeyFile(path, key, error) == KeyRead::Found;
}
