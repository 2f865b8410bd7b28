// journal/UserKey.cpp -- the user's secret key: found, or made once (see
// the header for where it lives and why). Its file is reached through the
// file object and written as every durable file is (file/PublishedFile.h).
#include "journal/UserKey.h"

#include <cstdio>
#include <cstring>

#include "error/HException.h"
#include "file/PublishedFile.h"
#include "file/ShortTransfer.h"
#include "platform/os.h"

namespace {

constexpr std::uint32_t kMadeNameRandomBytes = 8;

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

// The system's error a raised status carries (the file object raises only
// those), for the callers that take an error number.
std::uint32_t SystemErrorOf(HStatus status) {
    return IsOsStatus(status) ? OsErrorOf(status) : os::kErrorIoDevice;
}

// The error records as they were when it was made, put back when it goes.
// The key is made inside another call of the library (a send's journal),
// whose records must go on holding that call's own first failure; a key
// that cannot be made is answered as an error number, never as a record.
class ErrorRecordsKept {
public:
    ErrorRecordsKept() : error_(gError), fileError_(gFileError) {}
    ~ErrorRecordsKept() {
        gError = error_;
        gFileError = fileError_;
    }
    ErrorRecordsKept(const ErrorRecordsKept&) = delete;
    ErrorRecordsKept& operator=(const ErrorRecordsKept&) = delete;

private:
    HException error_;
    HFileException fileError_;
};

enum class KeyRead { Found, Missing, Failed };

// Reads the key file at `path`. A key that is not the user's alone, or not
// a whole key, is refused: error 5, or 13 (invalid data).
KeyRead ReadKeyFile(const char* path, HashKey* key, std::uint32_t* error) {
    HFile file;
    file.SetPathUnclassified(path);
    const std::uint32_t opening =
        file.OpenWith(kFileAccessRead, kFileShareRead, kFileOpenExistingNoLink);
    if (opening == kFileErrorNotFound) return KeyRead::Missing;
    if (opening != os::kErrorSuccess) {
        *error = opening;
        return KeyRead::Failed;
    }
    if (!file.IsPrivate()) {
        *error = kFileErrorAccessDenied;
        return KeyRead::Failed;
    }
    // One byte more than a key, so that a longer file shows. A read the
    // system refused names its error; any other wrong size or signature is
    // a damaged key.
    std::uint8_t bytes[kUserKeyFileSize + 1];
    std::uint32_t got = sizeof bytes;
    ClearTransferError();
    file.Read(bytes, &got);
    if (got != kUserKeyFileSize ||
        std::memcmp(bytes, kUserKeySignature, sizeof kUserKeySignature) != 0) {
        *error = SystemErrorOf(ShortTransferStatus(os::kErrorInvalidData));
        return KeyRead::Failed;
    }
    std::memcpy(key->bytes, bytes + sizeof kUserKeySignature, kKeyedHashKeySize);
    return KeyRead::Found;
}

// Writes a new key, its user's alone, under a name of its own beside `path`
// and gives it that name. false, with the reason, when it could not; true
// also when another process put its key in place first (it is read next).
bool MakeKeyFile(const char* path, std::uint32_t* error) {
    std::uint8_t bytes[kUserKeyFileSize];
    std::memcpy(bytes, kUserKeySignature, sizeof kUserKeySignature);
    std::uint8_t unique[kMadeNameRandomBytes];
    if (!os::GetRandomBytes(bytes + sizeof kUserKeySignature, kKeyedHashKeySize) ||
        !os::GetRandomBytes(unique, sizeof unique)) {
        return Fail(error);
    }
    // "." and the random bytes in hex: a name no other process picks.
    char suffix[2 + 2 * kMadeNameRandomBytes] = ".";
    for (std::uint32_t i = 0; i < kMadeNameRandomBytes; ++i)
        std::snprintf(suffix + 1 + 2 * i, sizeof suffix - 1 - 2 * i, "%02x", unique[i]);
    PublishRules rules;
    rules.whenTaken = WhenTaken::TakeTheirs;
    rules.usersAlone = true;
    rules.scratchSuffix = suffix;
    ErrorRecordsKept records;
    try {
        PublishedFile key;
        key.Claim(path, rules);
        key.Write(bytes, sizeof bytes);
        key.Publish();  // false: another process's key is there, and is read next
        return true;
    } catch (HException* record) {
        *error = SystemErrorOf(CaughtStatus(record));
        return false;
    }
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
    if (!MakeKeyFile(path, error)) return false;
    return ReadKeyFile(path, key, error) == KeyRead::Found;
}
