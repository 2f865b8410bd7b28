// file/PathParts.h -- splitting and joining paths the way the runtime's
// _splitpath and _makepath do.
//
// A path is taken as a folder part (the drive and the directory: everything
// up to and including the last `\` or `/`, or just the "X:" drive when there
// is no separator) followed by the file name with its extension. The second
// byte of a double-byte character is never taken for a separator. The file
// object names a file by its parts with these (GetName, Rename, the folder
// and name entries that a file failure adds to gError); beside them, the one
// spelling of a path and what the system finds at one.
#ifndef MORVATCH_FILE_PATHPARTS_H
#define MORVATCH_FILE_PATHPARTS_H

#include <cstddef>
#include <cstdint>

// Bytes at the start of `path` that make up its folder part.
std::size_t PathFolderLength(const char* path);

// The file name with its extension: what follows the folder part.
inline const char* PathFileName(const char* path) { return path + PathFolderLength(path); }

// Copies the folder part into `folder` and the file name into `name`, both
// NUL-terminated. Each buffer holds at least strlen(path) + 1 bytes.
void SplitFolderAndName(const char* path, char* folder, char* name);

// Joins the folder part of `path` and `name` into `out` (capacity bytes,
// terminator included), as _makepath joins a drive, a directory and a file
// name. Returns false, with `out` empty, when the result would not fit.
bool JoinFolderAndName(const char* path, const char* name, char* out, std::size_t capacity);

// One spelling of `path` for every spelling of it (the seam's CanonicalPath:
// resolved, case-folded where the file system folds case), into `canonical`
// (kPathSize bytes); false with the system's reason in *error.
bool CanonicalPathOf(const char* path, char* canonical, std::uint32_t* error);

// What the system finds at a path (its _stat), for a program's walk of
// the paths it is given; any path the system takes, however long.
enum class PathKind : std::uint8_t {
    None,    // nothing there, or nothing the system would say
    File,    // a file, or a link to one
    Folder,  // a folder, or a link to one
};
PathKind KindOfPath(const char* path);

#endif  // MORVATCH_FILE_PATHPARTS_H
