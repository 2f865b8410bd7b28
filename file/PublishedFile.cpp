// file/PublishedFile.cpp -- a file written whole under a name of its own,
// then given its name.
#include "file/PublishedFile.h"

#include <cstdio>
#include <cstring>

#include "platform/os.h"

namespace {

// Scratch names tried before the claim gives up.
constexpr int kScratchAttempts = 1000;

bool NameTaken(std::uint32_t error) {
    return error == kFileErrorFileExists || error == kFileErrorAlreadyExists;
}

// `destination` + `suffix`, and the attempt's number after the first, into
// `name`; false when that does not fit a path.
bool ScratchName(const char* destination, const char* suffix, int attempt, char* name) {
    char number[16] = {};
    if (attempt > 0) std::snprintf(number, sizeof number, "%d", attempt);
    const int length = std::snprintf(name, kPathSize, "%s%s%s", destination, suffix, number);
    return length > 0 && std::size_t(length) < kPathSize;
}

}  // namespace

PublishedFile::PublishedFile() = default;

PublishedFile::~PublishedFile() { DropScratch(); }

void PublishedFile::DropScratch() {
    if (!claimed || published) return;
    claimed = false;
    scratch.Close();
    os::DeleteFile(scratch.PathText());
}

void PublishedFile::Claim(const char* path, const PublishRules& given) {
    rules = given;
    // The destination, to name it in a refusal.
    HFile target;
    target.SetPathUnclassified(path);
    if (target.PathTooLong()) target.RaiseError(HERR_FROM_OS(kFileErrorNameTooLong));
    if (rules.whenTaken == WhenTaken::Refuse && target.Exists(kExistsOfflineCountsAsPresent)) {
        target.RaiseError(HERR_FROM_OS(kFileErrorFileExists));
    }
    std::strcpy(destination, path);
    const std::uint32_t creation = rules.usersAlone ? kFileCreatePrivate : kFileCreateNew;
    for (int attempt = 0;; ++attempt) {
        char name[kPathSize];
        if (!ScratchName(destination, rules.scratchSuffix, attempt, name)) {
            target.RaiseError(HERR_FROM_OS(kFileErrorNameTooLong));
        }
        scratch.SetPathUnclassified(name);
        const std::uint32_t error =
            scratch.OpenWith(kFileAccessRead | kFileAccessWrite, 0, creation);
        if (error == 0) break;
        // A name found taken is no failure: the next one is tried.
        if (!NameTaken(error) || attempt + 1 == kScratchAttempts) {
            scratch.RaiseError(HERR_FROM_OS(error));
        }
    }
    claimed = true;
}

void PublishedFile::Write(const void* bytes, std::uint32_t length) {
    if (length > 0) scratch.Write(bytes, length);
}

bool PublishedFile::Publish(bool durable) {
    if (durable) scratch.Flush();
    const std::uint32_t error = scratch.MoveTo(destination, rules.whenTaken == WhenTaken::Replace);
    if (error != 0) {
        if (rules.whenTaken == WhenTaken::TakeTheirs && NameTaken(error)) {
            DropScratch();
            return false;
        }
        scratch.RaiseError(HERR_FROM_OS(error));
    }
    published = true;
    // The new name lasts once the folder is on the disk too.
    if (durable) scratch.FlushFolder();
    return true;
}
