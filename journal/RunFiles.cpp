// journal/RunFiles.cpp -- the handles of a run's files, for the clean-up
// after a processor fault (see the header).
#include "journal/RunFiles.h"

#include <cstdint>

#include "file/HFile.h"

namespace {

// The journal and at most two scratch files.
constexpr std::uint32_t kRunFiles = 3;
HFileHandle gRunFiles[kRunFiles] = {kNoFile, kNoFile, kNoFile};

}  // namespace

void NoteRunFile(const HFile& file) {
    for (HFileHandle& slot : gRunFiles) {
        if (slot == kNoFile) {
            slot = file.Handle();
            return;
        }
    }
}

void ForgetRunFiles() {
    for (HFileHandle& slot : gRunFiles) slot = kNoFile;
}

void CloseAbandonedRunFiles() {
    for (HFileHandle& slot : gRunFiles) {
        CloseAbandonedHandle(slot);
        slot = kNoFile;
    }
}
