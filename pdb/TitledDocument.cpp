// pdb/TitledDocument.cpp -- the RCH1 title and flag update.
// PLACEHOLDER: changes nothing until the update is built.
#include "pdb/TitledDocument.h"

HStatus PrepareTitledDocument(HFile*, const char*, std::uint16_t) { return 0; }
