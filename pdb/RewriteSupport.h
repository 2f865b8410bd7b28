// pdb/RewriteSupport.h -- small helpers the preparations and the copy share.
//
// Things HFile does not offer and the preparation needs: a read that must
// get every byte it asks for, and cutting a file back to a given length when
// a rewrite has to be undone. HFile's virtual operations are fixed, so the
// length helper lives here and works on the object's handle through the seam.
#ifndef MORVATCH_PDB_REWRITESUPPORT_H
#define MORVATCH_PDB_REWRITESUPPORT_H

#include <cstdint>

#include "error/Status.h"

class HFile;

// The furthest offset Seek reaches: it takes a signed 32-bit offset.
constexpr std::uint32_t kMaxSeekOffset = 0x7FFFFFFFu;

// Reads up to `count` bytes and answers how many came. HFile's Read reports
// trouble only through a short count; where the caller knows that `least`
// of the bytes are there, fewer is a failed read and is raised as
// HERR_FROM_OS of the system's error (or of ERROR_HANDLE_EOF when the system
// named none).
std::uint32_t ReadAtLeast(HFile& file, void* buffer, std::uint32_t count, std::uint32_t least);

// Reads exactly `count` bytes: ReadAtLeast where the layout says all of them
// are there.
void ReadExactly(HFile& file, void* buffer, std::uint32_t count);

// Seeks the open `file` to `length` and makes that its end. Failures are
// raised through the file's RaiseError, like every other file operation.
void SetFileLength(HFile& file, std::uint32_t length);

#endif  // MORVATCH_PDB_REWRITESUPPORT_H
