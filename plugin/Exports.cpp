// plugin/Exports.cpp -- the five functions the host calls by name.
//
// Each call starts with the error records cleared, so that it reports its
// own first failure and never one an earlier call left behind. It makes the
// HFile objects it needs, gives them their paths, runs the work and deletes
// them before it returns. Objects are made with the
// non-throwing new: when memory for one cannot be had the call does nothing
// more and answers 0. What the host hands us is taken defensively: a null
// path counts as an empty one, a null send descriptor as an all-zero one,
// and null output pointers of PalmFormatInfo are skipped.
#include "plugin/Exports.h"

#include <cstring>
#include <new>

#include "error/HException.h"
#include "error/Status.h"
#include "file/HFile.h"
#include "plugin/Dispatch.h"
#include "plugin/ExportsInternal.h"

namespace {

// The format name PalmFormatInfo reports, copied with its terminator.
constexpr char kFormatName[] = "Tablinor";

const char* PathOrEmpty(const char* path) { return path == nullptr ? "" : path; }

HFile* MakeFile() { return new (std::nothrow) HFile; }

}  // namespace

void BuildSendPrepInfo(SendPrepInfo* info, std::uint16_t hostValue, const char* hostText) {
    std::memset(info, 0, sizeof(*info));
    info->size = kSendPrepInfoSize;
    info->hostValue = hostValue;
    if (hostText != nullptr) {
        // Never more than the field holds: 31 characters and the terminator,
        // which the memset already put there.
        for (std::size_t i = 0; i < kHostTextSize - 1 && hostText[i] != 0; ++i) {
            info->hostText[i] = hostText[i];
        }
    }
}

extern "C" {

std::uint32_t PalmFormatInfo(std::uint32_t* type, std::uint32_t* creator, char* name) {
    ClearErrorRecords();
    if (type != nullptr) {
        *type = kTypeTEXt;
    }
    if (creator != nullptr) {
        *creator = kCreatorREAd;
    }
    if (name != nullptr) {
        std::memcpy(name, kFormatName, sizeof(kFormatName));
    }
    return 0;
}

std::uint32_t DesktopFileInfo(const char* path, std::uint32_t, std::uint32_t) {
    ClearErrorRecords();
    HFile* file = MakeFile();
    if (file == nullptr) {
        return 0;
    }
    file->SetPath(PathOrEmpty(path));
    delete file;
    return HERR_NOT_IMPLEMENTED;
}

std::uint32_t DesktopFileToPalmPDB(const char* desktopPath, const char* pdbPath) {
    ClearErrorRecords();
    HFile* desktop = MakeFile();
    HFile* database = MakeFile();
    if (desktop == nullptr || database == nullptr) {
        delete database;
        delete desktop;
        return 0;
    }
    desktop->SetPath(PathOrEmpty(desktopPath));
    database->SetPath(PathOrEmpty(pdbPath));
    delete database;
    delete desktop;
    return HERR_NOT_IMPLEMENTED;
}

std::uint32_t PrepFileForSendingEx(const char* path, const SendPrepInfo* info) {
    ClearErrorRecords();
    HFile* file = MakeFile();
    if (file == nullptr) {
        return 0;
    }
    file->SetPath(PathOrEmpty(path));
    const HStatus status = PrepareForSending(file, info);  // a null info reads as all zero
    delete file;
    return status;
}

std::uint32_t PrepFileForSending(const char* path, std::uint16_t hostValue, const char* hostText) {
    ClearErrorRecords();
    HFile* file = MakeFile();
    if (file == nullptr) {
        return 0;
    }
    SendPrepInfo info;
    BuildSendPrepInfo(&info, hostValue, hostText);
    file->SetPath(PathOrEmpty(path));
    const HStatus status = PrepareForSending(file, &info);
    delete file;
    return status;
}

}  // extern "C"
