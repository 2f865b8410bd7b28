// tools/cli/PluginHost.h -- loading the plug-in the way a host does.
//
// pdbprep never calls the preparation code it links for its own layout
// reading: it loads the plug-in library at run time, by path, and resolves
// the exports by name, so that what it runs is exactly what a host runs.
// This is the one part of pdbprep that talks to the system's loader.
#ifndef MORVATCH_TOOLS_PLUGINHOST_H
#define MORVATCH_TOOLS_PLUGINHOST_H

#include <string>
#include <vector>

class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // Loads the library at `path`. `syncDir`, when not empty, is added to
    // the system's search path for the modules the plug-in imports before
    // loading (Windows; ignored elsewhere). On failure returns false with a
    // message that says which module is missing and where it was looked for.
    bool Load(const std::string& path, const std::string& syncDir, std::string* problem);

    // The export of that name, or null.
    void* Find(const char* name) const;

    const std::string& Path() const { return loadedPath; }

private:
    void* module = nullptr;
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

#endif  // MORVATCH_TOOLS_PLUGINHOST_H
