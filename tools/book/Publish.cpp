// tools/book/Publish.cpp -- a file written whole under a scratch name, then given its name.
#include "tools/book/Publish.h"

#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "file/PathParts.h"
#include "platform/os.h"

namespace {

// The scratch name is the destination's with this after it, then a number
// where that name is taken.
constexpr char kScratchSuffix[] = ".part";
constexpr int kScratchAttempts = 1000;

bool NameTaken(HStatus status) {
    return status == HERR_FROM_OS(os::kErrorFileExists) ||
           status == HERR_FROM_OS(os::kErrorAlreadyExists);
}

}  // namespace

PublishedFile::PublishedFile() = default;

PublishedFile::~PublishedFile() {
    if (scratch && !published) {
        try {
            scratch->Delete();
        } catch (HException*) {
            // The scratch file stays; its name says what it was.
        }
    }
}

void PublishedFile::Claim(const std::string& path, bool replaceExisting) {
    destination = path;
    replace = replaceExisting;
    HFile target;
    target.SetPath(destination.c_str());
    if (!replace && target.Exists(0)) target.RaiseError(HERR_FROM_OS(os::kErrorFileExists));
    std::unique_ptr<HFile> file(new HFile);
    for (int attempt = 0;; ++attempt) {
        const std::string name =
            destination + kScratchSuffix + (attempt == 0 ? "" : std::to_string(attempt));
        file->SetPath(name.c_str());
        // A name found taken is no failure of the run: nothing of it may
        // stand in for a later status.
        ClearErrorRecords();
        try {
            file->Create(kFileTypeBINA, kCreatorAnon);
            break;
        } catch (HException* record) {
            if (!NameTaken(CaughtStatus(record)) || attempt + 1 == kScratchAttempts) throw;
        }
    }
    ClearErrorRecords();
    scratch = std::move(file);
    scratch->Open(kOpenReadWriteExclusive);
}

void PublishedFile::Write(const void* bytes, std::uint32_t length) {
    if (length > 0) scratch->Write(bytes, length);
}

void PublishedFile::Publish(bool durable) {
    if (durable && !os::FlushFileBuffers(scratch->Handle())) {
        scratch->RaiseError(HERR_FROM_OS(os::GetLastError()));
    }
    scratch->Close();
    HFile target;
    target.SetPath(destination.c_str());
    if (replace && target.Exists(0)) target.Delete();
    scratch->Rename(PathFileName(destination.c_str()));
    published = true;
    if (!durable) return;
    // The new name lasts once the folder is on the disk too.
    std::vector<char> folder(destination.size() + 1);
    std::vector<char> name(destination.size() + 1);
    SplitFolderAndName(destination.c_str(), folder.data(), name.data());
    os::FlushFolder(folder[0] != '\0' ? folder.data() : ".");
}
