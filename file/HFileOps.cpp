// file/HFileOps.cpp -- whole-file operations of HFile.
// PLACEHOLDER: replaced by the whole-file operations; every operation here
// answers HERR_NOT_SUPPORTED until then.
#include "file/HFile.h"

HStatus HFile::InitFromFile(HFile*) { return HERR_NOT_SUPPORTED; }
HStatus HFile::InitFromParts(std::uint32_t, std::uint32_t, std::uint32_t) { opened = 0; return HERR_NOT_SUPPORTED; }
HStatus HFile::MakeTemp() { return HERR_NOT_SUPPORTED; }
HStatus HFile::GetName(char* b) { if (b) b[0] = 0; return HERR_NOT_SUPPORTED; }
HStatus HFile::Rename(const char*) { return HERR_NOT_SUPPORTED; }
void HFile::GetTypeCreator(std::uint32_t* t, std::uint32_t* c) { *t = fileType; *c = fileCreator; }
void HFile::SetTypeCreator(std::uint32_t t, std::uint32_t c) { fileType = t; fileCreator = c; }
HStatus HFile::GetCreationDate(HFileDate*) { return HERR_NOT_SUPPORTED; }
HStatus HFile::GetModificationDate(HFileDate*) { return HERR_NOT_SUPPORTED; }
HStatus HFile::SetModificationDate(const HFileDate*) { return HERR_NOT_SUPPORTED; }
HStatus HFile::GetPath(char* b) { if (b) b[0] = 0; return HERR_NOT_SUPPORTED; }
HStatus HFile::Touch() { return HERR_NOT_SUPPORTED; }
HStatus HFile::CopyTo(HFile*) { return HERR_NOT_SUPPORTED; }
std::int32_t HFile::IsDirectory(std::uint32_t* a) { if (a) *a = 0; return -1; }
HStatus HFile::Create(std::uint32_t, std::uint32_t) { return HERR_NOT_SUPPORTED; }
HFile* HFile::Duplicate() { return nullptr; }
