// error/HLog.cpp -- the bread-crumb log.
// PLACEHOLDER: replaced by the log; until then the log is always off.
#include "error/HLog.h"

HLog::HLog() : ringLines(0), logFile(nullptr), ringBlock(nullptr), ring(nullptr), ringPos(0), ownsFile(0) {}
HLog::~HLog() {}
void HLog::CreateFileFromParts(std::uint32_t, std::uint32_t, std::uint32_t) {}
void HLog::CreateFileFromPath(const char*) {}
void HLog::SetFile(HFile* f) { logFile = f; }
void HLog::Reserved() {}
void HLog::SetRingLines(std::uint32_t) {}
void HLog::BreadCrumb(const char*, std::int32_t) {}
void HLog::Log(std::int32_t, const char*, ...) {}
void HLog::WriteLine(const char*, std::uint16_t) {}
void HLog::ReleaseRing() {}
void HLog::DropOwnedFile() {}
