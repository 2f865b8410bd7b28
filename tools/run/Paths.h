// tools/run/Paths.h -- the paths a command names and shows, over
// file/PathParts.h's folder part and file name.
#ifndef MORVATCH_TOOLS_RUN_PATHS_H
#define MORVATCH_TOOLS_RUN_PATHS_H

#include <string>

// The file name with its extension.
std::string NameOf(const std::string& path);

// The file name without its last extension ("notes.txt" -> "notes"); a
// name that is all extension (".profile") keeps it.
std::string StemOf(const std::string& path);

// The folder part of `path` without its last separator ("/" stays, as the
// root); "." when the path names no folder.
std::string FolderOf(const std::string& path);

// `name` in the folder of `path`: the folder part, as written, then `name`.
std::string PathBeside(const std::string& path, const std::string& name);

// `name` in `folder`, with the system's separator between them unless the
// folder ends in one; `name` alone when the folder is "".
std::string JoinPath(const std::string& folder, const std::string& name);

// The path names a folder.
bool IsFolder(const std::string& path);

// A path as the file calls take it, in UTF-8 for the terminal and JSON (the
// path itself where the system has no other form of it).
std::string PathInUtf8(const std::string& path);

#endif  // MORVATCH_TOOLS_RUN_PATHS_H
