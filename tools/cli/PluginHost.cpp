// tools/cli/PluginHost.cpp -- run-time loading of the plug-in.
//
// Divisions:
//   1. Windows: LoadLibraryExA, and telling "plug-in missing" from "its
//      SYNC20.dll missing" when the load fails
//   2. POSIX: dlopen
//   3. Both: the default places to look
#include "tools/cli/PluginHost.h"

#include "platform/os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr const char kPluginFile[] = "MorvatchWordPlugin.dll";
// The sync host's library that the plug-in imports.
constexpr const char kSyncModule[] = "SYNC20.dll";
#else
constexpr char kSeparator = '/';
constexpr const char kPluginFile[] = "libMorvatchWordPlugin.so";
#endif

#if !defined(MORVATCH_PLUGIN_RELATIVE_LIBDIR)
#define MORVATCH_PLUGIN_RELATIVE_LIBDIR "../lib"
#endif

std::string FolderOf(const std::string& path) {
    std::string::size_type cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

}  // namespace

const char* PluginFileName() { return kPluginFile; }

// ---------------------------------------------------------------------------
// 1. Windows
// ---------------------------------------------------------------------------
#if defined(_WIN32)

namespace {

std::string SystemText(DWORD error) {
    char number[32];
    std::snprintf(number, sizeof number, " (error %lu)", static_cast<unsigned long>(error));
    return std::string(os::ErrorText(error)) + number;
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return path;
    return full;
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The plug-in's own file can be mapped: it is there and readable.
bool PluginFileReadable(const std::string& path) {
    HMODULE data = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!data) return false;
    FreeLibrary(data);
    return true;
}

// SYNC20.dll can be found by the loader from where the plug-in stands.
bool SyncModuleFindable(const std::string& pluginFolder) {
    if (FileExists(pluginFolder + kSeparator + kSyncModule)) return true;
    HMODULE probe = LoadLibraryExA(kSyncModule, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!probe) return false;
    FreeLibrary(probe);
    return true;
}

std::string ExplainLoadFailure(const std::string& path, const std::string& syncDir, DWORD error) {
    std::string folder = FolderOf(path);
    if (!FileExists(path)) return "there is no plug-in at " + path;
    if (!PluginFileReadable(path))
        return "the plug-in at " + path + " cannot be read: " + SystemText(GetLastError());
    if (error == ERROR_MOD_NOT_FOUND && !SyncModuleFindable(folder)) {
        std::string where = "the plug-in's folder (" + folder + ")";
        // SetDllDirectoryA puts the host folder where the current folder was.
        if (!syncDir.empty())
            where += ", the --sync-dir folder (" + syncDir + ")";
        else
            where += ", the current folder";
        where += ", the system folders and the folders on PATH";
        return "the plug-in " + path + " needs " + kSyncModule +
               ", the sync host's library, which is missing; looked in " + where +
               ". Name the host's folder with --sync-dir DIR";
    }
    return "the plug-in " + path + " cannot be loaded: " + SystemText(error);
}

}  // namespace

PluginLibrary::~PluginLibrary() {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

bool PluginLibrary::Load(const std::string& requested, const std::string& syncDir,
                         std::string* problem) {
    // A missing module is ours to report, not a dialog box's.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // The folder is taken as a full path now, whatever the current folder
    // is when the loader comes to search it.
    std::string hostFolder = syncDir.empty() ? syncDir : FullPath(syncDir);
    if (!hostFolder.empty() && !SetDllDirectoryA(hostFolder.c_str())) {
        *problem = "cannot add " + hostFolder +
                   " to the module search path: " + SystemText(GetLastError());
        return false;
    }
    // The modules the plug-in imports are looked for beside it first, as a
    // host that keeps its plug-ins next to its own SYNC20.dll expects.
    std::string path = FullPath(requested);
    HMODULE loaded = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loaded) {
        DWORD error = GetLastError();
        *problem = ExplainLoadFailure(path, hostFolder, error);
        return false;
    }
    module = loaded;
    loadedPath = path;
    return true;
}

void* PluginLibrary::Find(const char* name) const {
    if (!module) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return ".";
    return FolderOf(std::string(path, n));
}

// ---------------------------------------------------------------------------
// 2. POSIX
// ---------------------------------------------------------------------------
#else

PluginLibrary::~PluginLibrary() {
    if (module) dlclose(module);
}

bool PluginLibrary::Load(const std::string& path, const std::string&, std::string* problem) {
    // dlopen would search the library path for a bare name; a host names
    // the file it means.
    std::string named = path.find('/') == std::string::npos ? "./" + path : path;
    if (access(named.c_str(), F_OK) != 0) {
        *problem = "there is no plug-in at " + path;
        return false;
    }
    void* loaded = dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded) {
        const char* why = dlerror();
        *problem = "the plug-in " + path + " cannot be loaded: " + (why ? why : "unknown reason");
        return false;
    }
    module = loaded;
    loadedPath = path;
    return true;
}

void* PluginLibrary::Find(const char* name) const {
    if (!module) return nullptr;
    return dlsym(module, name);
}

std::string ProgramFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    return FolderOf(std::string(path, std::size_t(n)));
}

#endif

// ---------------------------------------------------------------------------
// 3. Default places
// ---------------------------------------------------------------------------

std::vector<std::string> DefaultPluginPaths() {
    std::string folder = ProgramFolder();
    std::vector<std::string> paths;
    paths.push_back(folder + kSeparator + kPluginFile);
#if !defined(_WIN32)
    paths.push_back(folder + kSeparator + MORVATCH_PLUGIN_RELATIVE_LIBDIR + kSeparator +
                    kPluginFile);
#endif
    return paths;
}
