// file/Scratch.h -- scratch files and the temporary folder.
//
// Every scratch file the system makes is named kScratchPrefix + a unique
// part + kScratchExtension; recovery removes a file a journal names only
// when its name carries the prefix, so the prefix is defined here and
// nowhere else. The temporary folder is looked up here, with the two ways
// that lookup fails, for everyone who needs it: HFile::MakeTemp, the
// journal's place in the temporary folder, and pdbprep's dry run.
#ifndef MORVATCH_FILE_SCRATCH_H
#define MORVATCH_FILE_SCRATCH_H

#include <cstdint>

#include "error/Status.h"

class HFile;

// "$QKxxxx.TMP": the system's scratch-file prefix and extension.
constexpr char kScratchPrefix[] = "$QK";
constexpr char kScratchExtension[] = ".TMP";

// The temporary folder, with its trailing separator, into `folder`
// (kPathSize bytes). 0, or the status of why there is none: the system's
// error when it names none, HERR_FROM_OS(ERROR_FILENAME_EXCED_RANGE) when
// the folder does not fit a path.
HStatus FindTemporaryFolder(char* folder);

// A new scratch file in the temporary folder, made empty by the system,
// which picks the unique part of its name: `prefix` (kScratchPrefix for the
// library's own) + the unique part + kScratchExtension. Its path goes into
// `name` (kPathSize bytes). 0, or the status of the failure (the folder's
// lookup or the making), and then `name` is empty.
HStatus MakeScratchFile(const char* prefix, char* name);

// The path of the scratch file whose name is kScratchPrefix + `kind` + the
// 16 hex digits of `key` + kScratchExtension, in the temporary folder, into
// `path` (kPathSize bytes); nothing is made. 0, or with `path` empty the
// status of the folder's lookup, or HERR_FROM_OS(ERROR_FILENAME_EXCED_RANGE)
// when the path would not fit.
HStatus NamedScratchPath(char kind, std::uint64_t key, char* path);

// Do letters of either case name the same file here? Then a scratch name
// derived from a path must not depend on their case.
bool ScratchNamesIgnoreCase();

// Does the file name of `path` carry the scratch prefix?
bool IsScratchFileName(const char* path);

// Removes the scratch file at `path`, if its name carries the prefix and
// it is there. A failure is dropped: a scratch file left behind harms
// nobody, and the run that finds it has its own work to report on.
void RemoveScratchFile(const char* path);

#endif  // MORVATCH_FILE_SCRATCH_H
