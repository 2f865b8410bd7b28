// fuzz/FuzzSupport.h -- what every fuzz target shares.
//
// A scratch folder of the process's own that is also the library's system
// temporary folder (through the seam's GetTempPath), so a temporary file the
// library forgets is seen; files read and written whole.
#ifndef MORVATCH_FUZZ_FUZZSUPPORT_H
#define MORVATCH_FUZZ_FUZZSUPPORT_H

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"

namespace fuzz {

// Stops the run with a message that libFuzzer keeps beside the input.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "PROPERTY FAILED: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline std::string& ScratchFolder() {
    static std::string folder;
    return folder;
}

inline std::uint32_t ScratchTempPath(std::uint32_t size, char* buffer) {
    const std::string folder = ScratchFolder() + "/";
    const std::uint32_t length = std::uint32_t(folder.size());
    if (buffer == nullptr || length >= size) return length + 1;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return length;
}

// Names in the scratch folder other than `keep`.
inline std::vector<std::string> StrayFiles(const char* keep) {
    std::vector<std::string> stray;
    if (DIR* dir = opendir(ScratchFolder().c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
            if (keep && !std::strcmp(entry->d_name, keep)) continue;
            stray.push_back(entry->d_name);
        }
        closedir(dir);
    }
    return stray;
}

inline void RemoveScratch() {
    const std::string folder = ScratchFolder();
    if (folder.empty()) return;
    for (const std::string& name : StrayFiles(nullptr)) unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

// Makes the scratch folder and points the library's temporary folder and
// yield at ours. Called once, from LLVMFuzzerInitialize.
inline void SetUp() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvatch-fuzz.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) Fail("cannot make the scratch folder");
    ScratchFolder() = name.data();
    std::atexit(RemoveScratch);
    os::Calls().GetTempPath = ScratchTempPath;
}

inline std::string ScratchPath(const char* name) { return ScratchFolder() + "/" + name; }

inline void WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot write the input file");
    if (size && std::fwrite(data, 1, size, f) != size) Fail("cannot write the input file");
    if (std::fclose(f) != 0) Fail("cannot write the input file");
}

inline std::vector<std::uint8_t> ReadWhole(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) Fail("cannot read the file back");
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return bytes;
}

}  // namespace fuzz

#endif  // MORVATCH_FUZZ_FUZZSUPPORT_H
