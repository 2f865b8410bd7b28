// platform/posix/Scratch.h -- the scratch files that GetTempFileName made.
//
// The registry of division 1 of Scratch.cpp: the opens of Files.cpp ask it
// whether a name is one of them, and whether the file reached is the one
// that was made; DeleteFile forgets a name.
#ifndef MORVATCH_PLATFORM_POSIX_SCRATCH_H
#define MORVATCH_PLATFORM_POSIX_SCRATCH_H

#include <sys/stat.h>

#include <string>

#include "platform/os.h"
#include "platform/posix/Sharing.h"

namespace os {
namespace posix {

struct ScratchFile {
    char name[kMaxPath];  // empty when the slot is free
    FileKey key;
};

// The scratch file made under `native`, or null when none was.
ScratchFile* FindScratch(const std::string& native);

// Is the file just opened (`info`) the scratch file that was made?
bool IsTheScratchFileMade(const ScratchFile& scratch, const struct stat& info);

// The name no longer stands for a scratch file of ours (it was deleted).
void ForgetScratch(const std::string& native);

}  // namespace posix
}  // namespace os

#endif  // MORVATCH_PLATFORM_POSIX_SCRATCH_H
