// pdb/CopyRemainder.h -- file-to-file copy.
#ifndef MORVATCH_PDB_COPYREMAINDER_H
#define MORVATCH_PDB_COPYREMAINDER_H

#include <cstdint>

#include "error/Status.h"

class HFile;

// Pieces the copy moves at a time.
constexpr std::uint32_t kCopyPieceSize = 512;

// Copies `from`, from its position to its end (size taken once at the
// start), into `to` at its position, 512 bytes at a time. Returns 0, or the
// status of the failure (caught here, not raised); what was written stays.
HStatus CopyRemainder(HFile* from, HFile* to);

#endif  // MORVATCH_PDB_COPYREMAINDER_H
