// tests/host/PluginTestHost.cpp -- a small host program for the host-level
// tests: it loads the built plug-in by name at run time, as a real host
// does, and runs ONE case named on its command line, so that every case
// meets a freshly loaded library.
//
// Divisions:
//   1. Loading the plug-in and resolving its five exports (on win32 also by
//      ordinal, which must give the same functions)
//   2. Scratch files in a folder of our own
//   3. Another opener that holds a file without sharing
//   4. The cases (the last one also counts the host's yields: the test
//      SYNC20.dll on win32, this program's own SyncYieldCycles on POSIX)
//   5. (win32) A fault inside the plug-in, and the host's own exceptions
//      before and after the plug-in is unloaded
//
// Like any host, this program talks to the operating system directly; the
// plug-in's own code never does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/Exports.h"
#include "plugin/SendPrepInfo.h"

#if defined(_WIN32)
#include <windows.h>

#include "tests/support/HostExceptions.h"
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.h"
#endif

namespace {

int gFailures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++gFailures;
    }
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", unsigned(value));
    return text;
}

void CheckStatus(std::uint32_t got, std::uint32_t expected, const std::string& what) {
    Check(got == expected, what + ": status " + Hex(got) + ", expected " + Hex(expected));
}

// ---------------------------------------------------------------------------
// 1. The plug-in
// ---------------------------------------------------------------------------

struct Plugin {
    DesktopFileInfoFn desktopFileInfo = nullptr;
    DesktopFileToPalmPDBFn desktopFileToPalmPDB = nullptr;
    PalmFormatInfoFn palmFormatInfo = nullptr;
    PrepFileForSendingFn prepFileForSending = nullptr;
    PrepFileForSendingExFn prepFileForSendingEx = nullptr;
};

struct ExportName {
    const char* name;
    int ordinal;
};
const ExportName kExports[] = {
    {"DesktopFileInfo", 1},    {"DesktopFileToPalmPDB", 2}, {"PalmFormatInfo", 3},
    {"PrepFileForSending", 4}, {"PrepFileForSendingEx", 5},
};

#if defined(_WIN32)
constexpr char kPluginName[] = "MorvatchWordPlugin.dll";

HMODULE gPluginModule = nullptr;

// The DLL lies beside this program, where the loader looks first.
bool LoadPlugin(void** addresses) {
    HMODULE module = LoadLibraryA(kPluginName);
    gPluginModule = module;
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", kPluginName, GetLastError());
        return false;
    }
    for (std::size_t i = 0; i < 5; ++i) {
        FARPROC byName = GetProcAddress(module, kExports[i].name);
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(kExports[i].ordinal));
        Check(byName != nullptr, std::string("export ") + kExports[i].name);
        Check(byName == byOrdinal, std::string("ordinal ") + std::to_string(kExports[i].ordinal) +
                                       " is " + kExports[i].name);
        addresses[i] = reinterpret_cast<void*>(byName);
    }
    return true;
}
#else
constexpr char kPluginName[] = "libMorvatchWordPlugin.so";

// The library lies beside this program.
std::string ProgramFolder() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return ".";
    }
    std::string path(buffer.data(), std::size_t(n));
    return path.substr(0, path.find_last_of('/'));
}

bool LoadPlugin(void** addresses) {
    const std::string path = ProgramFolder() + "/" + kPluginName;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    for (std::size_t i = 0; i < 5; ++i) {
        addresses[i] = dlsym(module, kExports[i].name);
        Check(addresses[i] != nullptr, std::string("export ") + kExports[i].name);
    }
    return true;
}
#endif

bool Load(Plugin* plugin) {
    void* addresses[5] = {};
    if (!LoadPlugin(addresses)) {
        return false;
    }
    plugin->desktopFileInfo = reinterpret_cast<DesktopFileInfoFn>(addresses[0]);
    plugin->desktopFileToPalmPDB = reinterpret_cast<DesktopFileToPalmPDBFn>(addresses[1]);
    plugin->palmFormatInfo = reinterpret_cast<PalmFormatInfoFn>(addresses[2]);
    plugin->prepFileForSending = reinterpret_cast<PrepFileForSendingFn>(addresses[3]);
    plugin->prepFileForSendingEx = reinterpret_cast<PrepFileForSendingExFn>(addresses[4]);
    for (void* address : addresses) {
        if (address == nullptr) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// 2. Scratch files
// ---------------------------------------------------------------------------

class ScratchFolder {
public:
    ScratchFolder() {
#if defined(_WIN32)
        char temp[MAX_PATH];
        const DWORD n = GetTempPathA(sizeof(temp), temp);
        if (n == 0 || n >= sizeof(temp)) {
            return;
        }
        for (unsigned attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            char name[MAX_PATH];
            std::snprintf(name, sizeof(name), "%smwp-host-%lu-%u", temp, GetCurrentProcessId(),
                          attempt);
            if (CreateDirectoryA(name, nullptr)) {
                path_ = name;
            }
        }
        separator_ = "\\";
#else
        const char* temp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temp != nullptr && *temp ? temp : "/tmp") + "/mwp-host-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name.data();
        }
        separator_ = "/";
#endif
    }

    ~ScratchFolder() {
        for (const std::string& file : made_) {
            std::remove(file.c_str());
        }
#if defined(_WIN32)
        RemoveDirectoryA(path_.c_str());
#else
        rmdir(path_.c_str());
#endif
    }

    bool Usable() const { return !path_.empty(); }

    // A path in the folder; the file is removed with the folder.
    std::string PathOf(const std::string& name) {
        made_.push_back(path_ + separator_ + name);
        return made_.back();
    }

private:
    std::string path_;
    std::string separator_;
    std::vector<std::string> made_;
};

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string ReadBytes(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
            bytes.append(chunk, n);
        }
        std::fclose(f);
    }
    return bytes;
}

// Bytes of a would-be database whose type (bytes 60..63) is `type`.
std::string DatabaseBytes(std::size_t size, const char* type) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = char('a' + i % 26);
    }
    for (std::size_t i = 0; i < 4 && 60 + i < size; ++i) {
        bytes[60 + i] = type[i];
    }
    return bytes;
}

SendPrepInfo SomeInfo() {
    SendPrepInfo info;
    std::memset(&info, 0, sizeof(info));
    info.size = kSendPrepInfoSize;
    std::strcpy(info.title, "A title");
    info.flag = 1;
    return info;
}

// ---------------------------------------------------------------------------
// 3. Another opener
// ---------------------------------------------------------------------------
//
// On Windows the holder is this program itself: a handle with read and
// write access that shares nothing. On POSIX the plug-in's sharing table
// lives inside the plug-in, so the holder is a child process that opens the
// file through the same seam the plug-in uses; the seam carries the sharing
// mode to other processes in byte-range locks.

class Holder {
public:
    explicit Holder(const std::string& path) {
#if defined(_WIN32)
        handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        holding_ = handle_ != INVALID_HANDLE_VALUE;
#else
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(release[1]);
            const os::FileHandle file = os::OpenFile(
                path.c_str(), os::kAccessRead | os::kAccessWrite, 0, os::kOpenExisting);
            const char answer = file != os::kInvalidFile ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            char ignored;
            (void)!read(release[0], &ignored, 1);  // until the parent closes its end
            if (file != os::kInvalidFile) {
                os::CloseFile(file);
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char answer = 'n';
        holding_ = child_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
#endif
    }

    ~Holder() { Release(); }

    bool Holding() const { return holding_; }

    void Release() {
#if defined(_WIN32)
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
#else
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
        }
        if (child_ > 0) {
            int status = 0;
            waitpid(child_, &status, 0);
            child_ = -1;
        }
#endif
        holding_ = false;
    }

private:
    bool holding_ = false;
#if defined(_WIN32)
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    pid_t child_ = -1;
    int release_ = -1;
#endif
};

// ---------------------------------------------------------------------------
// 4. The cases
// ---------------------------------------------------------------------------

void CaseFormatInfo(Plugin& plugin, ScratchFolder&) {
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    unsigned char name[32];
    std::memset(name, 0xCC, sizeof(name));
    CheckStatus(plugin.palmFormatInfo(&type, &creator, reinterpret_cast<char*>(name)), 0,
                "PalmFormatInfo");
    Check(type == 0x54455874u, "type " + Hex(type));
    Check(creator == 0x52454164u, "creator " + Hex(creator));
    Check(std::memcmp(name, "Tablinor\0", 9) == 0, "format name");
    for (std::size_t i = 9; i < sizeof(name); ++i) {
        Check(name[i] == 0xCC, "byte " + std::to_string(i) + " of the name buffer untouched");
    }
}

void CaseStubs(Plugin& plugin, ScratchFolder& folder) {
    const std::string desktop = folder.PathOf("desktop.txt");
    const std::string database = folder.PathOf("book.pdb");
    const std::string missing = folder.PathOf("missing.pdb");
    const std::string text = "some desktop text\r\n";
    const std::string pdb = DatabaseBytes(100, "TEXt");
    Check(WriteBytes(desktop, text) && WriteBytes(database, pdb), "scratch files");

    CheckStatus(plugin.desktopFileInfo(desktop.c_str(), 1, 2), 0xFFFFFFFFu, "DesktopFileInfo");
    CheckStatus(plugin.desktopFileInfo(missing.c_str(), 0, 0), 0xFFFFFFFFu,
                "DesktopFileInfo, missing file");
    CheckStatus(plugin.desktopFileInfo(nullptr, 0, 0), 0xFFFFFFFFu, "DesktopFileInfo, no path");
    CheckStatus(plugin.desktopFileToPalmPDB(desktop.c_str(), database.c_str()), 0xFFFFFFFFu,
                "DesktopFileToPalmPDB");
    CheckStatus(plugin.desktopFileToPalmPDB(missing.c_str(), missing.c_str()), 0xFFFFFFFFu,
                "DesktopFileToPalmPDB, missing files");
    CheckStatus(plugin.desktopFileToPalmPDB(nullptr, nullptr), 0xFFFFFFFFu,
                "DesktopFileToPalmPDB, no paths");
    Check(ReadBytes(desktop) == text, "desktop file unchanged");
    Check(ReadBytes(database) == pdb, "database unchanged");
    Check(ReadBytes(missing).empty(), "no file made");
}

void CaseMissingFile(Plugin& plugin, ScratchFolder& folder) {
    const std::string missing = folder.PathOf("missing.pdb");
    const SendPrepInfo info = SomeInfo();
    // The system's file-not-found; no path at all is the system's
    // path-not-found, not the status of the call before.
    CheckStatus(plugin.prepFileForSendingEx(missing.c_str(), &info), 0x80080002u,
                "PrepFileForSendingEx, missing file");
    CheckStatus(plugin.prepFileForSending(missing.c_str(), 7, "host"), 0x80080002u,
                "PrepFileForSending, missing file");
    CheckStatus(plugin.prepFileForSendingEx(nullptr, nullptr), 0x80080003u,
                "PrepFileForSendingEx, no path");
}

void CaseHeldFile(Plugin& plugin, ScratchFolder& folder) {
    const std::string path = folder.PathOf("held.pdb");
    const std::string bytes = DatabaseBytes(200, "DATA");
    Check(WriteBytes(path, bytes), "scratch file");
    const SendPrepInfo info = SomeInfo();
    {
        Holder holder(path);
        Check(holder.Holding(), "the other opener holds the file");
        CheckStatus(plugin.prepFileForSendingEx(path.c_str(), &info), 0x80080020u,
                    "PrepFileForSendingEx, file held without read sharing");
    }
    Check(ReadBytes(path) == bytes, "held file unchanged");
    // Each call reports its own failure: the sharing violation is not what
    // a missing file reports next.
    CheckStatus(plugin.prepFileForSendingEx(folder.PathOf("missing.pdb").c_str(), &info),
                0x80080002u, "PrepFileForSendingEx, missing file after a held one");
    // Released: the probe reads it and leaves it as it was.
    CheckStatus(plugin.prepFileForSendingEx(path.c_str(), &info), 0,
                "PrepFileForSendingEx, file released");
    Check(ReadBytes(path) == bytes, "released file unchanged");
}

void CaseShortFile(Plugin& plugin, ScratchFolder& folder) {
    const SendPrepInfo info = SomeInfo();
    for (std::size_t size : {0u, 1u, 40u, 63u}) {
        const std::string path = folder.PathOf("short" + std::to_string(size) + ".pdb");
        const std::string bytes = DatabaseBytes(size, "TEXt");  // the type does not fit
        Check(WriteBytes(path, bytes), "scratch file");
        const std::string what = std::to_string(size) + "-byte file";
        CheckStatus(plugin.prepFileForSendingEx(path.c_str(), &info), 0, what);
        CheckStatus(plugin.prepFileForSending(path.c_str(), 1, "host"), 0, what);
        Check(ReadBytes(path) == bytes, what + " unchanged");
    }
}

void CaseOtherType(Plugin& plugin, ScratchFolder& folder) {
    const SendPrepInfo info = SomeInfo();
    const std::string longText(300, 'h');
    struct File {
        std::size_t size;
        const char* type;
    };
    const File files[] = {
        {64, "DATA"}, {77, "TEXT"}, {78, "text"}, {1000, "RCH2"}, {1000, "\0\0\0\0"}};
    int n = 0;
    for (const File& f : files) {
        const std::string path = folder.PathOf("other" + std::to_string(n++) + ".pdb");
        const std::string bytes = DatabaseBytes(f.size, f.type);
        Check(WriteBytes(path, bytes), "scratch file");
        const std::string what = std::to_string(f.size) + "-byte file of another type";
        CheckStatus(plugin.prepFileForSendingEx(path.c_str(), &info), 0, what);
        CheckStatus(plugin.prepFileForSendingEx(path.c_str(), nullptr), 0, what + ", no info");
        CheckStatus(plugin.prepFileForSending(path.c_str(), 0xFFFF, longText.c_str()), 0,
                    what + ", over-long host text");
        CheckStatus(plugin.prepFileForSending(path.c_str(), 0, nullptr), 0,
                    what + ", no host text");
        Check(ReadBytes(path) == bytes, what + " unchanged");
    }
}

// Calls of the host's yield so far.
std::uint32_t YieldCount();

void PutBE16(std::string& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}
void PutBE32(std::string& bytes, std::size_t at, std::uint32_t value) {
    PutBE16(bytes, at, value >> 16);
    PutBE16(bytes, at + 2, value & 0xFFFF);
}

// The smallest PalmDOC database: the header, two record entries, record 0
// (the 16-byte PalmDOC header: plain text, one text record) and one record
// of plain text.
std::string SmallPalmDoc(const std::string& text) {
    constexpr std::size_t kRecord0 = 78 + 2 * 8;
    constexpr std::size_t kRecord1 = kRecord0 + 16;
    std::string bytes(kRecord1, '\0');
    std::memcpy(&bytes[0], "Small book", 10);
    std::memcpy(&bytes[60], "TEXtREAd", 8);
    PutBE16(bytes, 76, 2);
    PutBE32(bytes, 78, kRecord0);
    PutBE32(bytes, 86, kRecord1);
    PutBE16(bytes, kRecord0 + 0, 1);  // not compressed
    PutBE32(bytes, kRecord0 + 4, std::uint32_t(text.size()));
    PutBE16(bytes, kRecord0 + 8, 1);
    PutBE16(bytes, kRecord0 + 10, 4096);
    return bytes + text;
}

void CaseYields(Plugin& plugin, ScratchFolder& folder) {
    // The preparation hands control back to the host while it works: the
    // host's own SyncYieldCycles is reached from inside the plug-in.
    const std::string path = folder.PathOf("small.pdb");
    const std::string original = SmallPalmDoc("Plain text of a small book.");
    Check(WriteBytes(path, original), "scratch file");
    const std::uint32_t before = YieldCount();
    CheckStatus(plugin.prepFileForSendingEx(path.c_str(), nullptr), 0, "PalmDOC preparation");
    const std::uint32_t yields = YieldCount() - before;
    Check(yields > 0, "the host was yielded to (" + std::to_string(yields) + " times)");
    Check(ReadBytes(path) != original, "the database was prepared");
}

// ---------------------------------------------------------------------------
// 5. Faults (win32)
// ---------------------------------------------------------------------------

#if defined(_WIN32)
bool HeldByAnyone(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return true;
    }
    CloseHandle(file);
    return false;
}

// The first 64 KB of the address space are never mapped.
constexpr std::uintptr_t kUnmappedAddress = 0x10;

void CaseFault(Plugin& plugin, ScratchFolder& folder) {
    // This host handles exceptions it raises itself, with a vectored
    // handler of its own.
    testsupport::HostHandler host;
    Check(host.Installed(), "the host's own exception handler");

    // A host bug: a send descriptor that points nowhere. Reading its flag
    // for a titled document faults inside the plug-in.
    const std::string titled = folder.PathOf("titled.pdb");
    const std::string bytes = DatabaseBytes(200, "RCH1");
    Check(WriteBytes(titled, bytes), "scratch file");
    const SendPrepInfo* nowhere = reinterpret_cast<const SendPrepInfo*>(kUnmappedAddress);
    CheckStatus(plugin.prepFileForSendingEx(titled.c_str(), nowhere), 0x8021FFDCu,
                "PrepFileForSendingEx, descriptor pointing nowhere");
    Check(ReadBytes(titled) == bytes, "titled database unchanged");
    Check(!HeldByAnyone(titled), "titled database closed");

    // The host is still running, and the next preparation is an ordinary one.
    const std::string book = folder.PathOf("book.pdb");
    const std::string original = SmallPalmDoc("Plain text of a small book.");
    Check(WriteBytes(book, original), "scratch file");
    CheckStatus(plugin.prepFileForSendingEx(book.c_str(), nullptr), 0, "the next preparation");
    Check(ReadBytes(book) != original, "the database was prepared");

    // The host's own exceptions are its own, with the plug-in loaded and
    // after it is gone: a handler of ours left behind in unmapped code
    // would end this process at the second one.
    testsupport::RaiseHostException(EXCEPTION_ACCESS_VIOLATION);
    Check(host.Count() == 1, "the host handled its exception with the plug-in loaded");
    Check(FreeLibrary(gPluginModule) != FALSE, "FreeLibrary");
    Check(GetModuleHandleA(kPluginName) == nullptr, "the plug-in is unloaded");
    testsupport::RaiseHostException(EXCEPTION_ACCESS_VIOLATION);
    Check(host.Count() == 2, "the host handled its exception after the unload");
}
#endif

struct Case {
    const char* name;
    void (*run)(Plugin&, ScratchFolder&);
};
const Case kCases[] = {
    {"format-info", CaseFormatInfo},
    {"stubs", CaseStubs},
    {"missing-file", CaseMissingFile},
    {"held-file", CaseHeldFile},
    {"short-file", CaseShortFile},
    {"other-type", CaseOtherType},
    {"yields", CaseYields},
#if defined(_WIN32)
    {"fault", CaseFault},
#endif
};

#if defined(_WIN32)
// The test-only SYNC20.dll beside this program counts the plug-in's calls.
std::uint32_t YieldCount() {
    using CountFn = std::uint32_t (*)();
    HMODULE sync = GetModuleHandleA("SYNC20.dll");
    CountFn count = sync != nullptr ? reinterpret_cast<CountFn>(reinterpret_cast<void*>(
                                          GetProcAddress(sync, "Sync20StandInYieldCount")))
                                    : nullptr;
    return count != nullptr ? count() : 0;
}
#else
std::uint32_t gYields = 0;
std::uint32_t YieldCount() { return gYields; }
#endif

}  // namespace

// The sync host's yield, as a host on Linux offers it to the plug-in.
#if !defined(_WIN32)
extern "C" __attribute__((visibility("default"))) std::uint32_t SyncYieldCycles(std::uint32_t) {
    ++gYields;
    return 0;
}
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CASE\ncases:", argv[0]);
        for (const Case& c : kCases) {
            std::fprintf(stderr, " %s", c.name);
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    const Case* chosen = nullptr;
    for (const Case& c : kCases) {
        if (std::strcmp(c.name, argv[1]) == 0) {
            chosen = &c;
        }
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "unknown case %s\n", argv[1]);
        return 2;
    }

    Plugin plugin;
    if (!Load(&plugin)) {
        return 1;
    }
    ScratchFolder folder;
    if (!folder.Usable()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    chosen->run(plugin, folder);
    std::printf("%s: %s\n", chosen->name, gFailures == 0 ? "passed" : "FAILED");
    return gFailures == 0 ? 0 : 1;
}
