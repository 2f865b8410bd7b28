// tests/support/FaultInjection.cpp -- counting and failing wrappers around
// every entry of the system-call table.
//
// Divisions:
//   1. Names and natural errors of the entries
//   2. FaultPlan: counting, and deciding which call fails
//   3. The wrappers, one per entry
//   4. Installing and removing the wrappers
//   5. YieldCounter
#include "support/FaultInjection.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace testsupport {

// ===========================================================================
// 1. Names and natural errors
// ===========================================================================

namespace {

struct CallInfo {
    const char* name;
    std::uint32_t naturalError;
};

// In the order of enum class Call (and of os::CallTable).
constexpr CallInfo kCallInfo[kCallCount] = {
    {"OpenFile", os::kErrorAccessDenied},
    {"CloseFile", os::kErrorInvalidHandle},
    {"ReadFile", os::kErrorIoDevice},
    {"WriteFile", os::kErrorDiskFull},
    {"SetFilePointer", os::kErrorIoDevice},
    {"SetEndOfFile", os::kErrorDiskFull},
    {"GetFileSize", os::kErrorIoDevice},
    {"SetFileTime", os::kErrorAccessDenied},
    {"DuplicateFile", os::kErrorNotEnoughMemory},
    {"FindEntry", os::kErrorFileNotFound},
    {"DeleteFile", os::kErrorAccessDenied},
    {"MoveFile", os::kErrorAccessDenied},
    {"CopyFile", os::kErrorDiskFull},
    {"Stat", os::kErrorFileNotFound},
    {"TouchNow", os::kErrorAccessDenied},
    {"GetTempPath", os::kErrorPathNotFound},
    {"GetTempFileName", os::kErrorAccessDenied},
    {"FileTimeToLocalFileTime", os::kErrorInvalidParameter},
    {"LocalFileTimeToFileTime", os::kErrorInvalidParameter},
    {"FileTimeToSystemTime", os::kErrorInvalidParameter},
    {"SystemTimeToFileTime", os::kErrorInvalidParameter},
    {"GetDriveType", os::kErrorInvalidParameter},
    {"IsDBCSLeadByte", os::kErrorInvalidParameter},
    {"GlobalAlloc", os::kErrorNotEnoughMemory},
    {"GlobalLock", os::kErrorNotEnoughMemory},
    {"GlobalUnlock", os::kErrorInvalidHandle},
    {"GlobalReAlloc", os::kErrorNotEnoughMemory},
    {"GlobalFree", os::kErrorInvalidHandle},
    {"FindLoadedModule", 126},  // ERROR_MOD_NOT_FOUND
    {"FindExport", 127},        // ERROR_PROC_NOT_FOUND
    {"SyncYieldCycles", os::kErrorSuccess},
    {"GetLastError", os::kErrorSuccess},
    {"SetLastError", os::kErrorSuccess},
};

int Index(Call call) { return static_cast<int>(call); }

}  // namespace

const char* CallName(Call call) { return kCallInfo[Index(call)].name; }

std::uint32_t NaturalError(Call call) { return kCallInfo[Index(call)].naturalError; }

// ===========================================================================
// 2. FaultPlan: counting and deciding
// ===========================================================================

namespace {
FaultPlan* gPlan = nullptr;
void InstallWrappers();
}  // namespace

FaultPlan::FaultPlan() : saved_(os::Calls()) {
    for (int i = 0; i < kCallCount; ++i) {
        excluded_[i] = false;
        perCall_[i] = 0;
    }
    for (Call quiet : {Call::GetLastError, Call::SetLastError, Call::GlobalLock,
                       Call::GlobalUnlock, Call::SyncYieldCycles}) {
        excluded_[Index(quiet)] = true;
    }
    if (gPlan != nullptr) {
        ADD_FAILURE() << "only one FaultPlan may be in force at a time";
        return;
    }
    gPlan = this;
    InstallWrappers();
}

FaultPlan::~FaultPlan() {
    if (gPlan != this) return;
    os::Calls() = saved_;
    gPlan = nullptr;
}

void FaultPlan::Exclude(Call call) { excluded_[Index(call)] = true; }
void FaultPlan::Include(Call call) { excluded_[Index(call)] = false; }
bool FaultPlan::IsExcluded(Call call) const { return excluded_[Index(call)]; }

int FaultPlan::Count(Call call) const { return perCall_[Index(call)]; }

std::string FaultPlan::TraceText() const {
    std::string text;
    char line[64];
    for (std::size_t i = 0; i < trace_.size(); ++i) {
        std::snprintf(line, sizeof line, "%zu %s\n", i + 1, CallName(trace_[i]));
        text += line;
    }
    return text;
}

void FaultPlan::ResetCount() {
    trace_.clear();
    for (int& count : perCall_) count = 0;
}

void FaultPlan::Add(const Fault& fault) {
    if (fault.at < 1) {
        ADD_FAILURE() << "call numbers count from 1";
        return;
    }
    faults_.push_back(fault);
}

void FaultPlan::FailAt(int k, std::uint32_t error) {
    Add(Fault{true, Call::OpenFile, k, false, false, error});
}
void FaultPlan::FailFrom(int k, std::uint32_t error) {
    Add(Fault{true, Call::OpenFile, k, true, false, error});
}
void FaultPlan::FailCallAt(Call call, int n, std::uint32_t error) {
    Add(Fault{false, call, n, false, false, error});
}
void FaultPlan::FailCallFrom(Call call, int n, std::uint32_t error) {
    Add(Fault{false, call, n, true, false, error});
}
void FaultPlan::ShortAt(int k, std::uint32_t error) {
    Add(Fault{true, Call::OpenFile, k, false, true, error});
}
void FaultPlan::ShortCallAt(Call call, int n, std::uint32_t error) {
    Add(Fault{false, call, n, false, true, error});
}
void FaultPlan::ClearFaults() { faults_.clear(); }

FaultPlan::Decision FaultPlan::Decide(Call call) {
    Decision decision;
    if (excluded_[Index(call)]) return decision;
    trace_.push_back(call);
    int total = static_cast<int>(trace_.size());
    int ofThisCall = ++perCall_[Index(call)];
    for (const Fault& fault : faults_) {
        int number = fault.anyCall ? total : (fault.call == call ? ofThisCall : 0);
        if (number == 0) continue;
        if (number != fault.at && !(fault.persistent && number > fault.at)) continue;
        bool canBeShort = call == Call::ReadFile || call == Call::WriteFile;
        decision.shortResult = fault.shortResult && canBeShort;
        decision.fail = !decision.shortResult;
        decision.error = fault.error != kNaturalError ? fault.error : NaturalError(call);
        ++fired_;
        if (firstFiredAt_ == 0) firstFiredAt_ = total;
        break;
    }
    return decision;
}

// ===========================================================================
// 3. The wrappers
// ===========================================================================
//
// Each asks the plan, then either fails the way its call fails or forwards
// to the table the plan found. The error of a failure is left through the
// forwarded SetLastError, so GetLastError() reads it as usual.

namespace {

const os::CallTable& Next() { return gPlan != nullptr ? gPlan->Forward() : os::DefaultCalls(); }

FaultPlan::Decision Ask(Call call) {
    return gPlan != nullptr ? gPlan->Decide(call) : FaultPlan::Decision{};
}

void Leave(std::uint32_t error) { Next().SetLastError(error); }

os::FileHandle OpenFileHook(const char* path, std::uint32_t access, std::uint32_t share,
                            std::uint32_t disposition) {
    FaultPlan::Decision d = Ask(Call::OpenFile);
    if (d.fail) return Leave(d.error), os::kInvalidFile;
    return Next().OpenFile(path, access, share, disposition);
}

bool CloseFileHook(os::FileHandle file) {
    FaultPlan::Decision d = Ask(Call::CloseFile);
    bool closed = Next().CloseFile(file);  // closed even when reported failed
    if (d.fail) return Leave(d.error), false;
    return closed;
}

bool ReadFileHook(os::FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read) {
    FaultPlan::Decision d = Ask(Call::ReadFile);
    if (d.fail) {
        if (read != nullptr) *read = 0;
        return Leave(d.error), false;
    }
    if (d.shortResult) {
        std::uint32_t fewer = count / 2;
        if (fewer == 0) {
            if (read != nullptr) *read = 0;
            return true;
        }
        return Next().ReadFile(file, buffer, fewer, read);
    }
    return Next().ReadFile(file, buffer, count, read);
}

bool WriteFileHook(os::FileHandle file, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) {
    FaultPlan::Decision d = Ask(Call::WriteFile);
    if (d.fail) {
        if (written != nullptr) *written = 0;
        return Leave(d.error), false;
    }
    if (d.shortResult) {
        std::uint32_t fewer = count / 2;
        std::uint32_t put = 0;
        bool ok = fewer == 0 || Next().WriteFile(file, buffer, fewer, &put);
        if (written != nullptr) *written = put;
        Leave(d.error);
        return ok;
    }
    return Next().WriteFile(file, buffer, count, written);
}

std::uint32_t SetFilePointerHook(os::FileHandle file, std::int32_t distance,
                                 std::uint32_t origin) {
    FaultPlan::Decision d = Ask(Call::SetFilePointer);
    if (d.fail) return Leave(d.error), os::kInvalidPosition;
    return Next().SetFilePointer(file, distance, origin);
}

bool SetEndOfFileHook(os::FileHandle file) {
    FaultPlan::Decision d = Ask(Call::SetEndOfFile);
    if (d.fail) return Leave(d.error), false;
    return Next().SetEndOfFile(file);
}

std::uint32_t GetFileSizeHook(os::FileHandle file) {
    FaultPlan::Decision d = Ask(Call::GetFileSize);
    if (d.fail) return Leave(d.error), os::kInvalidSize;
    return Next().GetFileSize(file);
}

bool SetFileTimeHook(os::FileHandle file, const os::FileTime* creation,
                     const os::FileTime* lastAccess, const os::FileTime* lastWrite) {
    FaultPlan::Decision d = Ask(Call::SetFileTime);
    if (d.fail) return Leave(d.error), false;
    return Next().SetFileTime(file, creation, lastAccess, lastWrite);
}

bool DuplicateFileHook(os::FileHandle file, os::FileHandle* duplicate) {
    FaultPlan::Decision d = Ask(Call::DuplicateFile);
    if (d.fail) {
        if (duplicate != nullptr) *duplicate = os::kInvalidFile;
        return Leave(d.error), false;
    }
    return Next().DuplicateFile(file, duplicate);
}

bool FindEntryHook(const char* path, os::DirEntry* entry) {
    FaultPlan::Decision d = Ask(Call::FindEntry);
    if (d.fail) return Leave(d.error), false;
    return Next().FindEntry(path, entry);
}

bool DeleteFileHook(const char* path) {
    FaultPlan::Decision d = Ask(Call::DeleteFile);
    if (d.fail) return Leave(d.error), false;
    return Next().DeleteFile(path);
}

bool MoveFileHook(const char* from, const char* to) {
    FaultPlan::Decision d = Ask(Call::MoveFile);
    if (d.fail) return Leave(d.error), false;
    return Next().MoveFile(from, to);
}

bool CopyFileHook(const char* from, const char* to, bool failIfExists) {
    FaultPlan::Decision d = Ask(Call::CopyFile);
    if (d.fail) return Leave(d.error), false;
    return Next().CopyFile(from, to, failIfExists);
}

int StatHook(const char* path, std::uint32_t* mode) {
    FaultPlan::Decision d = Ask(Call::Stat);
    if (d.fail) return Leave(d.error), -1;
    return Next().Stat(path, mode);
}

int TouchNowHook(const char* path) {
    FaultPlan::Decision d = Ask(Call::TouchNow);
    if (d.fail) return Leave(d.error), -1;
    return Next().TouchNow(path);
}

std::uint32_t GetTempPathHook(std::uint32_t size, char* buffer) {
    FaultPlan::Decision d = Ask(Call::GetTempPath);
    if (d.fail) return Leave(d.error), 0u;
    return Next().GetTempPath(size, buffer);
}

std::uint32_t GetTempFileNameHook(const char* folder, const char* prefix, std::uint32_t unique,
                                  char* name) {
    FaultPlan::Decision d = Ask(Call::GetTempFileName);
    if (d.fail) return Leave(d.error), 0u;
    return Next().GetTempFileName(folder, prefix, unique, name);
}

bool FileTimeToLocalFileTimeHook(const os::FileTime* utc, os::FileTime* local) {
    FaultPlan::Decision d = Ask(Call::FileTimeToLocalFileTime);
    if (d.fail) return Leave(d.error), false;
    return Next().FileTimeToLocalFileTime(utc, local);
}

bool LocalFileTimeToFileTimeHook(const os::FileTime* local, os::FileTime* utc) {
    FaultPlan::Decision d = Ask(Call::LocalFileTimeToFileTime);
    if (d.fail) return Leave(d.error), false;
    return Next().LocalFileTimeToFileTime(local, utc);
}

bool FileTimeToSystemTimeHook(const os::FileTime* time, os::SystemTime* system) {
    FaultPlan::Decision d = Ask(Call::FileTimeToSystemTime);
    if (d.fail) return Leave(d.error), false;
    return Next().FileTimeToSystemTime(time, system);
}

bool SystemTimeToFileTimeHook(const os::SystemTime* system, os::FileTime* time) {
    FaultPlan::Decision d = Ask(Call::SystemTimeToFileTime);
    if (d.fail) return Leave(d.error), false;
    return Next().SystemTimeToFileTime(system, time);
}

std::uint32_t GetDriveTypeHook(const char* root) {
    FaultPlan::Decision d = Ask(Call::GetDriveType);
    if (d.fail) return Leave(d.error), os::kDriveUnknown;
    return Next().GetDriveType(root);
}

bool IsDBCSLeadByteHook(std::uint8_t byte) {
    FaultPlan::Decision d = Ask(Call::IsDBCSLeadByte);
    if (d.fail) return Leave(d.error), false;
    return Next().IsDBCSLeadByte(byte);
}

os::MemHandle GlobalAllocHook(std::uint32_t flags, std::size_t bytes) {
    FaultPlan::Decision d = Ask(Call::GlobalAlloc);
    if (d.fail) return Leave(d.error), nullptr;
    return Next().GlobalAlloc(flags, bytes);
}

void* GlobalLockHook(os::MemHandle memory) {
    FaultPlan::Decision d = Ask(Call::GlobalLock);
    if (d.fail) return Leave(d.error), nullptr;
    return Next().GlobalLock(memory);
}

bool GlobalUnlockHook(os::MemHandle memory) {
    FaultPlan::Decision d = Ask(Call::GlobalUnlock);
    if (d.fail) return Leave(d.error), false;
    return Next().GlobalUnlock(memory);
}

os::MemHandle GlobalReAllocHook(os::MemHandle memory, std::size_t bytes, std::uint32_t flags) {
    FaultPlan::Decision d = Ask(Call::GlobalReAlloc);
    if (d.fail) return Leave(d.error), nullptr;  // the object stays as it was
    return Next().GlobalReAlloc(memory, bytes, flags);
}

os::MemHandle GlobalFreeHook(os::MemHandle memory) {
    FaultPlan::Decision d = Ask(Call::GlobalFree);
    os::MemHandle left = Next().GlobalFree(memory);  // freed even when reported failed
    if (d.fail) return Leave(d.error), memory;
    return left;
}

os::ModuleHandle FindLoadedModuleHook(const char* name) {
    FaultPlan::Decision d = Ask(Call::FindLoadedModule);
    if (d.fail) return Leave(d.error), nullptr;
    return Next().FindLoadedModule(name);
}

void* FindExportHook(os::ModuleHandle module, const char* name) {
    FaultPlan::Decision d = Ask(Call::FindExport);
    if (d.fail) return Leave(d.error), nullptr;
    return Next().FindExport(module, name);
}

std::uint32_t SyncYieldCyclesHook(std::uint32_t cycles) {
    FaultPlan::Decision d = Ask(Call::SyncYieldCycles);
    if (d.fail) return 0;  // a yield that does not happen
    return Next().SyncYieldCycles(cycles);
}

std::uint32_t GetLastErrorHook() {
    Ask(Call::GetLastError);  // counted when included, never failed
    return Next().GetLastError();
}

void SetLastErrorHook(std::uint32_t error) {
    Ask(Call::SetLastError);
    Next().SetLastError(error);
}

// ===========================================================================
// 4. Installing the wrappers
// ===========================================================================

void InstallWrappers() {
    os::CallTable& t = os::Calls();
    t.OpenFile = OpenFileHook;
    t.CloseFile = CloseFileHook;
    t.ReadFile = ReadFileHook;
    t.WriteFile = WriteFileHook;
    t.SetFilePointer = SetFilePointerHook;
    t.SetEndOfFile = SetEndOfFileHook;
    t.GetFileSize = GetFileSizeHook;
    t.SetFileTime = SetFileTimeHook;
    t.DuplicateFile = DuplicateFileHook;
    t.FindEntry = FindEntryHook;
    t.DeleteFile = DeleteFileHook;
    t.MoveFile = MoveFileHook;
    t.CopyFile = CopyFileHook;
    t.Stat = StatHook;
    t.TouchNow = TouchNowHook;
    t.GetTempPath = GetTempPathHook;
    t.GetTempFileName = GetTempFileNameHook;
    t.FileTimeToLocalFileTime = FileTimeToLocalFileTimeHook;
    t.LocalFileTimeToFileTime = LocalFileTimeToFileTimeHook;
    t.FileTimeToSystemTime = FileTimeToSystemTimeHook;
    t.SystemTimeToFileTime = SystemTimeToFileTimeHook;
    t.GetDriveType = GetDriveTypeHook;
    t.IsDBCSLeadByte = IsDBCSLeadByteHook;
    t.GlobalAlloc = GlobalAllocHook;
    t.GlobalLock = GlobalLockHook;
    t.GlobalUnlock = GlobalUnlockHook;
    t.GlobalReAlloc = GlobalReAllocHook;
    t.GlobalFree = GlobalFreeHook;
    t.FindLoadedModule = FindLoadedModuleHook;
    t.FindExport = FindExportHook;
    t.SyncYieldCycles = SyncYieldCyclesHook;
    t.GetLastError = GetLastErrorHook;
    t.SetLastError = SetLastErrorHook;
}

// Every entry is wrapped: a new entry in os::CallTable needs a wrapper here.
static_assert(sizeof(os::CallTable) == kCallCount * sizeof(void (*)()),
              "one wrapper per entry of os::CallTable");

}  // namespace

// ===========================================================================
// 5. YieldCounter
// ===========================================================================

namespace {
// The innermost live counter.
YieldCounter* gYieldCounter = nullptr;
// While a yield passes down the chain of counters (inner ones forward to
// what they replaced, which may be an outer counter, perhaps behind a
// FaultPlan's wrapper), the counter the next Counting call stands for.
bool gInChain = false;
YieldCounter* gChainNext = nullptr;
}  // namespace

YieldCounter::YieldCounter() : previous_(os::Calls().SyncYieldCycles), outer_(gYieldCounter) {
    gYieldCounter = this;
    os::Calls().SyncYieldCycles = &YieldCounter::Counting;
}

YieldCounter::~YieldCounter() {
    os::Calls().SyncYieldCycles = previous_;
    gYieldCounter = outer_;
}

std::uint32_t YieldCounter::Counting(std::uint32_t cycles) {
    YieldCounter* counter = gInChain ? gChainNext : gYieldCounter;
    if (counter == nullptr) return os::DefaultCalls().SyncYieldCycles(cycles);
    ++counter->count_;
    counter->lastCycles_ = cycles;
    bool wasInChain = gInChain;
    YieldCounter* wasNext = gChainNext;
    gInChain = true;
    gChainNext = counter->outer_;
    std::uint32_t result = counter->previous_(cycles);
    gInChain = wasInChain;
    gChainNext = wasNext;
    return result;
}

long HostYieldCount() {
#ifdef _WIN32
    os::ModuleHandle module = os::DefaultCalls().FindLoadedModule("SYNC20.dll");
    if (module == nullptr) return -1;
    void* counter = os::DefaultCalls().FindExport(module, "Sync20StandInYieldCount");
    if (counter == nullptr) return -1;
    using CountFunction = std::uint32_t (*)();
    return static_cast<long>(reinterpret_cast<CountFunction>(counter)());
#else
    return -1;
#endif
}

}  // namespace testsupport
