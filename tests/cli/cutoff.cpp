// tests/cli/cutoff.cpp -- a send that dies half-way, and what it left.
//
//   cutoff [--state FOLDER] [--temp FOLDER] FILE K
//                     prepares FILE as PrepFileForSending does, and ends the
//                     process, as a power cut or a kill would, at the K-th
//                     write of the preparation, before that write is made
//   cutoff [--temp FOLDER] --look FILE
//                     prints what the journals of FILE say ("in-between"
//                     when the next send puts the original back)
//
// --state makes FOLDER (absolute, and there) the user's state folder, as
// another user's would be: the run seals its journal with the key found or
// made there (XDG_STATE_HOME; LOCALAPPDATA on win32, which Wine sets from
// the prefix whatever the caller's environment says).
// --temp makes FOLDER the library's temporary folder, so that the scratch
// files of a run ended early land where the caller can clear them, not in
// the system's (under Wine the process takes its temporary folder from the
// prefix, whatever the caller's environment says).
//
// pdbprep's tests use it to leave a book half-prepared with its journal.
// Exit status: 3 when the process was ended at the K-th write, 0 when the
// preparation finished before it (or for --look), 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "journal/JournalRecovery.h"
#include "platform/os.h"
#include "plugin/Exports.h"
#include "toolkit/JournalLook.h"

namespace {

constexpr int kExitCutOff = 3;

unsigned long gWritesLeft = 0;
os::CallTable gSystem;

bool WriteOrDie(os::FileHandle file, const void* buffer, std::uint32_t count,
                std::uint32_t* written) {
    if (--gWritesLeft == 0) std::_Exit(kExitCutOff);
    return gSystem.WriteFile(file, buffer, count, written);
}

std::string gTempFolder;  // with its separator; empty for the system's

std::uint32_t GivenTempPath(std::uint32_t size, char* buffer) {
    const std::uint32_t length = std::uint32_t(gTempFolder.size());
    if (buffer == nullptr || length >= size) return length + 1;
    std::memcpy(buffer, gTempFolder.c_str(), gTempFolder.size() + 1);
    return length;
}

// "in-between" when the next send puts the original back; else whether a
// journal is there at all.
const char* FindingName(JournalFinding finding) {
    if (PutsTheOriginalBack(finding)) return "in-between";
    return finding == JournalFinding::None ? "none" : "another finding";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--state") == 0) {
#if defined(_WIN32)
        const std::string setting = std::string("LOCALAPPDATA=") + argv[2];
        _putenv(setting.c_str());
#else
        ::setenv("XDG_STATE_HOME", argv[2], 1);
#endif
        argc -= 2;
        argv += 2;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--temp") == 0) {
#if defined(_WIN32)
        gTempFolder = std::string(argv[2]) + "\\";
#else
        gTempFolder = std::string(argv[2]) + "/";
#endif
        os::Calls().GetTempPath = GivenTempPath;
        argc -= 2;
        argv += 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "--look") == 0) {
        // Beside the file, then in the user's private folder.
        JournalLook looks[kJournalPlaces];
        LookForJournals(argv[2], looks);
        std::printf("%s\n%s\n", FindingName(looks[0].finding), FindingName(looks[1].finding));
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: cutoff [--temp FOLDER] FILE K | --look FILE\n");
        return 2;
    }
    gWritesLeft = std::strtoul(argv[2], nullptr, 10);
    if (gWritesLeft == 0) return 2;
    gSystem = os::Calls();
    os::Calls().WriteFile = WriteOrDie;
    std::uint32_t status = PrepFileForSending(argv[1], 0, "");
    std::printf("0x%08lX\n", static_cast<unsigned long>(status));
    return 0;
}
