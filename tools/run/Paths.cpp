// tools/run/Paths.cpp -- paths as commands name and show them.
#include "tools/run/Paths.h"

#include <cstdint>

#include "file/PathParts.h"
#include "platform/os.h"
#include "platform/program.h"

namespace {

// Takes paths apart and builds them as strings. PathFolderLength gives the place where FolderOf
// and PathBeside cut, and StemOf works on what NameOf returns. Both slashes count as separators
// here on every system, while JoinPath adds the system's own. PathInUtf8 collects its result
// through the KeepPath callback.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

void KeepPath(void* context, const char* text) { *static_cast<std::string*>(context) = text; }

}  // namespace

std::string NameOf(const std::string& path) { return PathFileName(path.c_str()); }

std::string StemOf(const std::string& path) {
    const std::string name = NameOf(path);
    const std::string::size_type dot = name.rfind('.');
    // Only the last dot counts: "a.tar.gz" gives "a.tar".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string FolderOf(const std::string& path) {
    std::string folder = path.substr(0, PathFolderLength(path.c_str()));
    if (folder.empty()) return ".";
    if (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
    return folder;
}

std::string PathBeside(const std::string& path, const std::string& name) {
    // No separator is added, so "b.txt" with "c.txt" gives plain "c.txt".
    return path.substr(0, PathFolderLength(path.c_str())) + name;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (IsSeparator(folder.back())) return folder + name;
    return folder + os::kPathSeparator + name;
}

bool IsFolder(const std::string& path) { return KindOfPath(path.c_str()) == PathKind::Folder; }

std::string PathInUtf8(const std::string& path) {
    std::string utf8;
    return prog::PathToUtf8(path.c_str(), KeepPath, &utf8) ? utf8 : path;
}
