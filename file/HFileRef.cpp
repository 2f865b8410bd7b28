// file/HFileRef.cpp -- references and path blocks.
// PLACEHOLDER: replaced by the reference operations.
#include "file/HFile.h"

HStatus HFile::WritePathBlock(BlockHandle) { return HERR_NOT_SUPPORTED; }
HStatus HFile::InitFromPathBlock(BlockHandle) { return HERR_NOT_SUPPORTED; }
HStatus HFile::ExchangeReference(BlockHandle) { return HERR_NOT_SUPPORTED; }
