// file/CodePage.cpp -- the system's code page, for text the library cuts.
#include "file/CodePage.h"

#include "platform/os.h"

bool IsDoubleByteLead(std::uint8_t byte) { return os::IsDBCSLeadByte(byte); }
