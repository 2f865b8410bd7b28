// file/CodePage.h -- the system's code page, for text the library cuts.
#ifndef MORVATCH_FILE_CODEPAGE_H
#define MORVATCH_FILE_CODEPAGE_H

#include <cstdint>

// Whether the system's code page takes `byte` as the first of a double-byte
// character, so that the byte after it belongs to the same character.
bool IsDoubleByteLead(std::uint8_t byte);

#endif  // MORVATCH_FILE_CODEPAGE_H
