// file/HFileText.cpp -- text output on files.
// PLACEHOLDER: replaced by the text output operations.
#include "file/HFile.h"

HFile& HFile::operator<<(HFile& (*m)(HFile&)) { m(*this); return *this; }
HFile& HFile::operator<<(const void*) { return *this; }
HFile& HFile::operator<<(double) { return *this; }
HFile& HFile::operator<<(float) { return *this; }
HFile& HFile::operator<<(unsigned long) { return *this; }
HFile& HFile::operator<<(long) { return *this; }
HFile& HFile::operator<<(unsigned int) { return *this; }
HFile& HFile::operator<<(int) { return *this; }
HFile& HFile::operator<<(unsigned short) { return *this; }
HFile& HFile::operator<<(short) { return *this; }
HFile& HFile::operator<<(unsigned char) { return *this; }
HFile& HFile::operator<<(char) { return *this; }
HFile& HFile::operator<<(const unsigned char*) { return *this; }
HFile& HFile::operator<<(const char*) { return *this; }
HStatus HFile::SetFlags(std::uint32_t bits) { formatFlags |= bits; return 0; }
HStatus HFile::GetFormat(char* f, const char*) { if (f) f[0] = 0; return 0; }
