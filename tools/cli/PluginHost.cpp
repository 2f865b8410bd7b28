// tools/cli/PluginHost.cpp -- run-time loading of the plug-in.
//
// Divisions:
//   1. The folders searched, and the sync host's module loaded from them
//   2. Loading the plug-in, and saying why a load failed
//   3. The default places to look
//   4. The plug-in a command names, or the default one
//
// Everything is loaded by its full path from folders named here: the
// plug-in from where the user (or the default) says, the sync host's module
// it imports from the plug-in's folder, the --sync-dir folder or the system
// folder, in that order. The current folder and PATH are never searched, as
// anyone who can leave a file there could leave a module of that name.
#include "tools/cli/PluginHost.h"

#include <cstdint>
#include <cstdio>

#include "file/PathParts.h"
#include "platform/os.h"
#include "platform/program.h"
#include "tools/run/Paths.h"

namespace {

// The plug-in's module name; the file name is the system's form of it.
constexpr const char kPluginModule[] = "MorvatchWordPlugin";

// Where an installed tree keeps the plug-in, from the program's folder
// ("" where it is kept beside the program); the build says which.
constexpr const char kRelativeLibraryFolder[] = MORVATCH_PLUGIN_RELATIVE_LIBDIR;

bool FileExists(const std::string& path) { return KindOfPath(path.c_str()) == PathKind::File; }

// ---------------------------------------------------------------------------
// 1. The sync host's module
// ---------------------------------------------------------------------------

// One folder the sync host's module is looked for in, and how the user
// knows it.
struct SearchedFolder {
    std::string what;  // "the plug-in's folder"
    std::string path;
};

// The folders, in order: the plug-in's own, the host's folder that
// --sync-dir names, the system folder.
std::vector<SearchedFolder> SyncHostFolders(const std::string& plugin, const std::string& syncDir) {
    std::vector<SearchedFolder> folders;
    folders.push_back({"the plug-in's folder", FolderOf(plugin)});
    if (!syncDir.empty()) folders.push_back({"the --sync-dir folder", prog::FullPath(syncDir)});
    const std::string system = prog::SystemModuleFolder();
    if (!system.empty()) folders.push_back({"the system folder", system});
    return folders;
}

std::string ListOfFolders(const std::vector<SearchedFolder>& folders) {
    std::string list;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) list += i + 1 == folders.size() ? " and " : ", ";
        list += folders[i].what + " (" + folders[i].path + ")";
    }
    return list;
}

}  // namespace

bool PluginLibrary::LoadSyncHostModule(const std::string& plugin, const std::string& syncDir,
                                       std::string* problem) {
    const char* name = prog::SyncHostModule();
    if (name == nullptr) return true;
    const std::vector<SearchedFolder> folders = SyncHostFolders(plugin, syncDir);
    for (const SearchedFolder& folder : folders) {
        const std::string path = JoinPath(folder.path, name);
        if (!FileExists(path)) continue;
        std::string why;
        hostModule = prog::LoadModuleFile(path, &why);
        if (hostModule != nullptr) return true;
        *problem = "the plug-in " + plugin + " needs " + name + ", the sync host's library, and " +
                   path + " cannot be loaded: " + why;
        return false;
    }
    *problem = "the plug-in " + plugin + " needs " + name +
               ", the sync host's library, which is missing; looked in " + ListOfFolders(folders) +
               ". Name the host's folder with --sync-dir DIR";
    return false;
}

// ---------------------------------------------------------------------------
// 2. Loading the plug-in
// ---------------------------------------------------------------------------

PluginLibrary::~PluginLibrary() {
    // The plug-in goes before the module it imports.
    prog::UnloadModule(module);
    prog::UnloadModule(hostModule);
}

bool PluginLibrary::Load(const std::string& requested, const std::string& syncDir,
                         std::string* problem) {
    if (!prog::KeepCurrentFolderOutOfModuleSearch()) {
        *problem = std::string("cannot keep the current folder out of the module search: ") +
                   os::ErrorText(os::GetLastError());
        return false;
    }
    // A bare name is the file of that name in the current folder, as the
    // user meant it, never one found by a search.
    const std::string path = prog::FullPath(requested);
    if (!FileExists(path)) {
        *problem = "there is no plug-in at " + path;
        return false;
    }
    std::string why;
    if (!prog::ModuleFileReadable(path, &why)) {
        *problem = "the plug-in at " + path + " cannot be read: " + why;
        return false;
    }
    // The host's module first, by its full path: the plug-in's import of it
    // then finds it loaded, and the loader searches nowhere for it.
    if (!LoadSyncHostModule(path, syncDir, problem)) return false;
    prog::Module loaded = prog::LoadModuleFile(path, &why);
    if (loaded == nullptr) {
        *problem = "the plug-in " + path + " cannot be loaded: " + why;
        return false;
    }
    module = loaded;
    loadedPath = path;
    return true;
}

void* PluginLibrary::Find(const char* name) const { return prog::FindSymbol(module, name); }

// ---------------------------------------------------------------------------
// 3. Default places
// ---------------------------------------------------------------------------

std::string ProgramFolder() {
    const std::string folder = prog::ProgramFolder();
    return folder.empty() ? "." : folder;
}

const char* PluginFileName() {
    static const std::string name = prog::ModuleFileName(kPluginModule);
    return name.c_str();
}

std::vector<std::string> DefaultPluginPaths() {
    const std::string folder = ProgramFolder();
    std::vector<std::string> paths;
    paths.push_back(JoinPath(folder, PluginFileName()));
    if (kRelativeLibraryFolder[0] != '\0')
        paths.push_back(JoinPath(JoinPath(folder, kRelativeLibraryFolder), PluginFileName()));
    return paths;
}

// ---------------------------------------------------------------------------
// 4. The plug-in a command names, or the default one
// ---------------------------------------------------------------------------

namespace {

bool FileIsThere(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

bool LoadPlugin(const std::string& named, const std::string& syncDir, PluginLibrary* plugin) {
    std::string problem;
    if (!named.empty()) {
        if (IsFolder(named)) {
            std::fprintf(stderr, "pdbprep: the plug-in %s is a folder, not a library\n",
                         named.c_str());
            return false;
        }
        if (plugin->Load(named, syncDir, &problem)) return true;
        std::fprintf(stderr, "pdbprep: %s\n", problem.c_str());
        return false;
    }
    std::vector<std::string> candidates = DefaultPluginPaths();
    for (const std::string& path : candidates) {
        if (!FileIsThere(path)) continue;
        if (plugin->Load(path, syncDir, &problem)) return true;
        std::fprintf(stderr, "pdbprep: %s\n", problem.c_str());
        return false;
    }
    std::string looked;
    for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
    std::fprintf(stderr,
                 "pdbprep: the plug-in %s is missing: looked at %s; name it with --plugin PATH\n",
                 PluginFileName(), looked.c_str());
    return false;
}

void* RequireExport(const PluginLibrary& plugin, const char* name) {
    void* address = plugin.Find(name);
    if (!address)
        std::fprintf(stderr, "pdbprep: the plug-in %s does not export %s\n", plugin.Path().c_str(),
                     name);
    return address;
}
