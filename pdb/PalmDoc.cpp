// pdb/PalmDoc.cpp -- PalmDOC send preparation.
// PLACEHOLDER: changes nothing until the preparation is built.
#include "pdb/PalmDoc.h"

HStatus PreparePalmDoc(HFile*) { return 0; }
