// pdb/TitledDocument.h -- the RCH1 title and flag update.
#ifndef MORVATCH_PDB_TITLEDDOCUMENT_H
#define MORVATCH_PDB_TITLEDDOCUMENT_H

#include <cstdint>

#include "error/Status.h"

class HFile;

// Writes `title` into record 0 and the application-info block of an RCH1
// database and sets (flag != 0) or clears bit 0 of the block's flag word.
// `file` has its path set and is closed; it is opened and closed here.
// Returns 0 or the status of the failure; lets no exception out.
HStatus PrepareTitledDocument(HFile* file, const char* title, std::uint16_t flag);

#endif  // MORVATCH_PDB_TITLEDDOCUMENT_H
