// journal/SavedCopy.cpp -- the file as it is, saved beside it (the rules are
// in journal/SavedCopy.h).
#include "journal/SavedCopy.h"

#include <cstdio>
#include <cstring>

#include "error/HException.h"
#include "journal/CopyRemainder.h"

namespace {

// More saved copies of one file than anyone keeps; the next is not made.
constexpr std::uint32_t kMaxSavedCopies = 999;

bool SavedPath(const char* path, std::uint32_t n, char* savedPath) {
    char number[16];
    std::snprintf(number, sizeof number, "%u", unsigned(n));
    const std::size_t length = std::strlen(path);
    if (length + sizeof kSavedCopyMark - 1 + std::strlen(number) >= kPathSize) return false;
    std::strcpy(savedPath, path);
    std::strcat(savedPath, kSavedCopyMark);
    std::strcat(savedPath, number);
    return true;
}

// Makes the first free saved name, exclusively and never through a link.
// 0, or the system's error.
std::uint32_t CreateSavedCopy(const char* path, HFile& copy, char* savedPath) {
    std::uint32_t error = kFileErrorNameTooLong;
    for (std::uint32_t n = 1; n <= kMaxSavedCopies && SavedPath(path, n, savedPath); ++n) {
        copy.SetPath(savedPath);
        error = copy.OpenWith(kFileAccessRead | kFileAccessWrite, 0, kFileCreatePrivate);
        if (error != kFileErrorFileExists) return error;
    }
    return error;
}

}  // namespace

HStatus SaveFileAsItIs(HFile& file, char* savedPath) {
    savedPath[0] = 0;
    HFile copy;
    const std::uint32_t error = CreateSavedCopy(file.PathText(), copy, savedPath);
    if (error != 0) {
        savedPath[0] = 0;
        return HERR_FROM_OS(error);
    }
    HStatus status = HERR_OK;
    try {
        const std::uint32_t size = file.GetSize();
        file.Seek(0, kSeekFromStart);
        std::uint32_t copied = 0;
        status = CopyCount(&file, &copy, size, nullptr, &copied);
        if (status == HERR_OK && copied != size) status = HERR_FILE_COPY;
        if (status == HERR_OK) {
            copy.Flush();
            copy.FlushFolder();
        }
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    copy.Close();
    if (status != HERR_OK) {
        try {
            copy.DeleteUnlessGone();
        } catch (HException*) {
            // Left under its own name, which no host sends.
        }
        savedPath[0] = 0;
    }
    return status;
}
