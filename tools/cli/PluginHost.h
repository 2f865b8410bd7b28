// tools/cli/PluginHost.h -- loading the plug-in the way a host does.
//
// pdbprep never calls the preparation code it links for its own layout
// reading: it loads the plug-in library at run time, by path, and resolves
// the exports by name, so that what it runs is exactly what a host runs.
// This is the one part of pdbprep that asks the system's loader for
// anything (through platform/program.h).
#ifndef MORVATCH_TOOLS_CLI_PLUGINHOST_H
#define MORVATCH_TOOLS_CLI_PLUGINHOST_H

#include <string>
#include <vector>

class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // Loads the library at `path` (a bare name is the file in the current
    // folder), and before it the sync host's module it imports (Windows),
    // from the plug-in's folder, the folder `syncDir` when not empty, or the
    // system folder. On failure returns false with a message that says which
    // module is missing and where it was looked for.
    bool Load(const std::string& path, const std::string& syncDir, std::string* problem);

    // The export of that name, or null.
    void* Find(const char* name) const;

    const std::string& Path() const { return loadedPath; }

private:
    // Loads the sync host's module that the plug-in at `plugin` (a full
    // path) imports, where the system has one.
    bool LoadSyncHostModule(const std::string& plugin, const std::string& syncDir,
                            std::string* problem);

    void* module = nullptr;
    void* hostModule = nullptr;  // the sync host's module, loaded before the plug-in
    std::string loadedPath;
};

// The folder this program was started from, without a trailing separator
// ("." when the system cannot say).
std::string ProgramFolder();

// Where the plug-in is looked for when --plugin is not given, in order:
// beside the program, then (native builds) the library folder of an
// installed tree, ../lib.
std::vector<std::string> DefaultPluginPaths();

// The plug-in's file name on this system.
const char* PluginFileName();

// Loads the plug-in `named` (--plugin), or when that is "" the first default
// one that is there. Says what went wrong on stderr and returns false when
// none can be loaded.
bool LoadPlugin(const std::string& named, const std::string& syncDir, PluginLibrary* plugin);

// The export `name` of the loaded plug-in, or null after saying so.
void* RequireExport(const PluginLibrary& plugin, const char* name);

#endif  // MORVATCH_TOOLS_CLI_PLUGINHOST_H
