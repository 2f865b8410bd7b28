// tests/support/FaultInjection.cpp -- counting and failing wrappers around
// every entry of the system-call table.
//
// Divisions:
//   1. Names and natural errors of the entries
//   2. FaultPlan: counting, and deciding which call fails
//   3. The wrappers: one template for most calls, and the calls that fail their own way
//   4. Installing and removing the wrappers
//   5. YieldCounter
#include "support/FaultInjection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

namespace testsupport {

// ---------------------------------------------------------------------------
// 1. Names and natural errors
// ---------------------------------------------------------------------------

namespace {

struct CallInfo {
    const char* name;
    std::uint32_t naturalError;
};

// In the order of enum class Call (and of OS_SEAM_CALLS).
constexpr CallInfo kCallInfo[kCallCount] = {
#define FAULT_CALL_INFO(Name, Signature, Failure, Error) {#Name, Error},
    OS_SEAM_CALLS(FAULT_CALL_INFO)
#undef FAULT_CALL_INFO
};

int Index(Call call) { return static_cast<int>(call); }

}  // namespace

const char* CallName(Call call) { return kCallInfo[Index(call)].name; }

std::uint32_t NaturalError(Call call) { return kCallInfo[Index(call)].naturalError; }

// ---------------------------------------------------------------------------
// 2. FaultPlan: counting and deciding
// ---------------------------------------------------------------------------

namespace {
FaultPlan* gPlan = nullptr;
void InstallWrappers();
}  // namespace

FaultPlan::FaultPlan() {
    for (int i = 0; i < kCallCount; ++i) {
        excluded_[i] = false;
        perCall_[i] = 0;
    }
    for (Call quiet : {Call::GetLastError, Call::SetLastError, Call::GlobalLock, Call::GlobalUnlock,
                       Call::SyncYieldCycles, Call::KeepsFileOwners}) {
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
    // calls_ puts the table back as the plan goes.
    if (gPlan == this) gPlan = nullptr;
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
void FaultPlan::BeforeCallAt(Call call, int n, std::function<void()> action) {
    // An action that can never run would let its test pass without the
    // change of the world it is about.
    if (n < 1) {
        ADD_FAILURE() << "call numbers count from 1";
        return;
    }
    actions_.push_back(Action{call, n, std::move(action)});
}
void FaultPlan::ClearFaults() { faults_.clear(); }

FaultPlan::Decision FaultPlan::Decide(Call call) {
    Decision decision;
    if (excluded_[Index(call)]) return decision;
    trace_.push_back(call);
    int total = static_cast<int>(trace_.size());
    int ofThisCall = ++perCall_[Index(call)];
    for (const Action& action : actions_) {
        if (action.call == call && action.at == ofThisCall) action.run();
    }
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

// ---------------------------------------------------------------------------
// 3. The wrappers
// ---------------------------------------------------------------------------
//
// Each asks the plan, then either fails the way its call fails or forwards
// to the table the plan found. The error of a failure is left through the
// forwarded SetLastError, so GetLastError() reads it as usual. Most calls
// fail alike and share one template; the few below it fail in a way of
// their own.

namespace {

const os::CallTable& Next() { return gPlan != nullptr ? gPlan->Forward() : os::DefaultCalls(); }

FaultPlan::Decision Ask(Call call) {
    return gPlan != nullptr ? gPlan->Decide(call) : FaultPlan::Decision{};
}

void Leave(std::uint32_t error) { Next().SetLastError(error); }

// The line of the list behind each call: its signature, its entry in the
// table, and what it answers when it fails.
template <Call C>
struct Line;

#define FAULT_CALL_LINE(Name, Signature, Failure, Error)               \
    template <>                                                        \
    struct Line<Call::Name> {                                          \
        using Type = Signature;                                        \
        static constexpr auto Entry() { return &os::CallTable::Name; } \
        static constexpr auto Failed() { return Failure; }             \
    };
OS_SEAM_CALLS(FAULT_CALL_LINE)
#undef FAULT_CALL_LINE

template <Call C, typename Type = typename Line<C>::Type>
struct Hook;

// A failure answers the call's failure value with the planned error.
template <Call C, typename Result, typename... Parameters>
struct Hook<C, Result(Parameters...)> {
    static Result Run(Parameters... arguments) {
        FaultPlan::Decision d = Ask(C);
        if (d.fail) {
            Leave(d.error);
            return Line<C>::Failed();
        }
        return (Next().*Line<C>::Entry())(arguments...);
    }
};

template <>
struct Hook<Call::CloseFile> {
    static bool Run(os::FileHandle file) {
        FaultPlan::Decision d = Ask(Call::CloseFile);
        bool closed = Next().CloseFile(file);  // closed even when reported failed
        if (d.fail) return Leave(d.error), false;
        return closed;
    }
};

template <>
struct Hook<Call::ReadFile> {
    static bool Run(os::FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read) {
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
};

template <>
struct Hook<Call::WriteFile> {
    static bool Run(os::FileHandle file, const void* buffer, std::uint32_t count,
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
};

template <>
struct Hook<Call::DuplicateFile> {
    static bool Run(os::FileHandle file, os::FileHandle* duplicate) {
        FaultPlan::Decision d = Ask(Call::DuplicateFile);
        if (d.fail) {
            if (duplicate != nullptr) *duplicate = os::kInvalidFile;
            return Leave(d.error), false;
        }
        return Next().DuplicateFile(file, duplicate);
    }
};

template <>
struct Hook<Call::GlobalFree> {
    static os::MemHandle Run(os::MemHandle memory) {
        FaultPlan::Decision d = Ask(Call::GlobalFree);
        os::MemHandle left = Next().GlobalFree(memory);  // freed even when reported failed
        if (d.fail) return Leave(d.error), memory;
        return left;
    }
};

template <>
struct Hook<Call::SyncYieldCycles> {
    static std::uint32_t Run(std::uint32_t cycles) {
        FaultPlan::Decision d = Ask(Call::SyncYieldCycles);
        if (d.fail) return 0;  // a yield that does not happen
        return Next().SyncYieldCycles(cycles);
    }
};

template <>
struct Hook<Call::GetLastError> {
    static std::uint32_t Run() {
        Ask(Call::GetLastError);  // counted when included, never failed
        return Next().GetLastError();
    }
};

template <>
struct Hook<Call::SetLastError> {
    static void Run(std::uint32_t error) {
        Ask(Call::SetLastError);
        Next().SetLastError(error);
    }
};

// ---------------------------------------------------------------------------
// 4. Installing the wrappers
// ---------------------------------------------------------------------------

void InstallWrappers() {
    os::CallTable& t = os::Calls();
#define FAULT_INSTALL_HOOK(Name, Signature, Failure, Error) t.Name = &Hook<Call::Name>::Run;
    OS_SEAM_CALLS(FAULT_INSTALL_HOOK)
#undef FAULT_INSTALL_HOOK
}

}  // namespace

// ---------------------------------------------------------------------------
// 5. YieldCounter
// ---------------------------------------------------------------------------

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
