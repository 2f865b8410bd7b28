// tests/support/FaultInjection.h -- failing system calls on purpose.
//
// A FaultPlan wraps every entry of os::Calls() with a counting wrapper while
// it lives. It can
//   * count the calls an operation makes, with their names (to print them
//     or to learn how many failure points an operation has), and
//   * fail the k-th counted call -- once, or from then on -- the way that
//     call fails on its own (the Failure of its line in OS_SEAM_CALLS: a
//     null handle or kInvalidFile, false, 0, kInvalidPosition, ...), with the
//     Win32 error the test chooses or the call's natural one (NaturalError),
//   * or make the k-th call come up short: a ReadFile that succeeds with
//     fewer bytes, a WriteFile that writes fewer bytes and reports them with
//     "disk full" as the last error.
// Calls that cannot usefully fail are left out of counting by default:
// GetLastError, SetLastError, GlobalLock, GlobalUnlock, SyncYieldCycles,
// KeepsFileOwners (a fact of the system, not an operation).
//
// A failed CloseFile or GlobalFree still closes or frees before it reports
// the failure, so a test that loops over every failure point leaks nothing
// and leaves no file held open for the next round.
//
// The plan forwards to the table it found when it was made (so a TempFolder
// made before it stays in force) and puts exactly that table back when it is
// destroyed; with nothing else overridden that is os::ResetCalls(). One plan
// at a time.
//
// Typical loop (each round a fresh plan):
//
//     for (int k = 1;; ++k) {
//         testsupport::FaultPlan plan;
//         plan.FailAt(k, os::kErrorDiskFull);
//         HStatus status = RunTheOperation();
//         if (!plan.Fired()) { EXPECT_EQ(status, 0u); break; }
//         EXPECT_NE(status, 0u) << "call " << k << ": " << plan.TraceText();
//         ...the file is as it was...
//     }
//
// YieldCounter counts the yields to the sync host (os::SyncYieldCycles)
// while it lives, on both builds, and still passes each one on.
#ifndef MORVATCH_TESTS_SUPPORT_FAULTINJECTION_H
#define MORVATCH_TESTS_SUPPORT_FAULTINJECTION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/CallOverride.h"

namespace testsupport {

// One value per call of the seam, in the order of OS_SEAM_CALLS.
enum class Call {
#define FAULT_CALL_ENUMERATOR(Name, Signature, Failure, Error) Name,
    OS_SEAM_CALLS(FAULT_CALL_ENUMERATOR)
#undef FAULT_CALL_ENUMERATOR
};
#define FAULT_CALL_ONE(Name, Signature, Failure, Error) +1
constexpr int kCallCount = 0 OS_SEAM_CALLS(FAULT_CALL_ONE);
#undef FAULT_CALL_ONE

// The entry's name as in os::CallTable ("WriteFile").
const char* CallName(Call call);

// The Win32 error a failure of `call` reports when the test names none: the
// Error of its line in OS_SEAM_CALLS (5 access denied for OpenFile, 112 disk
// full for WriteFile, 1117 I/O error for ReadFile, ...).
std::uint32_t NaturalError(Call call);

// Pass as the error to use the call's natural one.
constexpr std::uint32_t kNaturalError = 0;

class FaultPlan {
public:
    // Wraps every entry; counts, fails nothing yet.
    FaultPlan();
    // Puts back the table it found.
    ~FaultPlan();

    FaultPlan(const FaultPlan&) = delete;
    FaultPlan& operator=(const FaultPlan&) = delete;

    // --- what is counted ---------------------------------------------------
    // An excluded entry is neither counted nor failed.
    void Exclude(Call call);
    void Include(Call call);
    bool IsExcluded(Call call) const;

    // Counted calls so far, all together or of one entry.
    int Count() const { return static_cast<int>(trace_.size()); }
    int Count(Call call) const;
    // The counted calls in order, and as text ("1 OpenFile\n2 ReadFile\n...").
    const std::vector<Call>& Trace() const { return trace_; }
    std::string TraceText() const;
    // Forgets the counts and the trace (the faults stay armed; their call
    // numbers count from here).
    void ResetCount();

    // --- what fails --------------------------------------------------------
    // The k-th counted call (1-based) fails; FailFrom fails it and every
    // counted call after it.
    void FailAt(int k, std::uint32_t error = kNaturalError);
    void FailFrom(int k, std::uint32_t error = kNaturalError);
    // The n-th call of one entry (counted among that entry's calls only).
    void FailCallAt(Call call, int n, std::uint32_t error = kNaturalError);
    void FailCallFrom(Call call, int n, std::uint32_t error = kNaturalError);
    // The k-th counted call comes up short when it is a ReadFile (succeeds
    // with half the bytes asked, rounded down) or a WriteFile (writes half,
    // reports that count and succeeds, leaving `error`, by default 112 "disk
    // full", as the last error); any other call simply fails.
    void ShortAt(int k, std::uint32_t error = kNaturalError);
    void ShortCallAt(Call call, int n, std::uint32_t error = kNaturalError);
    // Runs `action` just before the n-th call of `call` goes on (the call is
    // still counted, and failed when a fault says so): a test changes the
    // world between two calls of an operation, such as replacing a file
    // between the moment it is closed and the moment it is opened again.
    // The action's own system calls should not go through the seam.
    void BeforeCallAt(Call call, int n, std::function<void()> action);

    // Disarms every fault; counting goes on.
    void ClearFaults();

    // Did any fault fire, and how often?
    bool Fired() const { return fired_ > 0; }
    int FiredCount() const { return fired_; }
    // The counted number (1-based) of the first call that failed, or 0.
    int FirstFiredAt() const { return firstFiredAt_; }

    // What the wrappers ask for each call (public for them; tests need not).
    struct Decision {
        bool fail = false;
        bool shortResult = false;
        std::uint32_t error = 0;
    };
    Decision Decide(Call call);
    // The table the plan forwards to.
    const os::CallTable& Forward() const { return calls_.Saved(); }

private:
    struct Fault {
        bool anyCall;  // counts all calls, else only those of `call`
        Call call;
        int at;
        bool persistent;
        bool shortResult;
        std::uint32_t error;
    };
    void Add(const Fault& fault);

    struct Action {
        Call call;
        int at;
        std::function<void()> run;
    };
    std::vector<Action> actions_;

    // The table found, put back when the plan goes.
    CallOverride calls_;
    bool excluded_[kCallCount];
    int perCall_[kCallCount];
    std::vector<Call> trace_;
    std::vector<Fault> faults_;
    int fired_ = 0;
    int firstFiredAt_ = 0;
};

// Counts os::SyncYieldCycles calls while it lives; each is passed on to the
// entry it replaced (on win32 that reaches the stand-in SYNC20.dll).
// Counters nest (each counts the yields made while it lives); destroy them
// in the reverse order of making them.
class YieldCounter {
public:
    YieldCounter();
    ~YieldCounter();

    YieldCounter(const YieldCounter&) = delete;
    YieldCounter& operator=(const YieldCounter&) = delete;

    // Yields since construction (or Reset).
    std::uint32_t Count() const { return count_; }
    // The cycle count passed with the last yield (0 before the first).
    std::uint32_t LastCycles() const { return lastCycles_; }
    void Reset() { count_ = 0; }

private:
    static std::uint32_t Counting(std::uint32_t cycles);

    std::uint32_t (*previous_)(std::uint32_t) = nullptr;
    YieldCounter* outer_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t lastCycles_ = 0;
};

// On win32: the number of calls the stand-in SYNC20.dll has had in this
// process (its own counter), or -1 where there is no stand-in (POSIX).
long HostYieldCount();

}  // namespace testsupport

#endif  // MORVATCH_TESTS_SUPPORT_FAULTINJECTION_H
