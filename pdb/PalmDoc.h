// pdb/PalmDoc.h -- PalmDOC send preparation.
#ifndef MORVATCH_PDB_PALMDOC_H
#define MORVATCH_PDB_PALMDOC_H

#include "error/Status.h"

class HFile;

// Adds the record size table and the bookmark records to a PalmDOC database
// and sets byte 3 of record 0 to 3; leaves a prepared database unchanged.
// `source` has its path set and is closed. Returns 0 or the status of the
// failure; the file is then byte-identical to what it was.
HStatus PreparePalmDoc(HFile* source);

#endif  // MORVATCH_PDB_PALMDOC_H
