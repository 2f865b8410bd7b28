// Tests of the fault guard, os::RunGuarded, on its own. On win32 processor
// faults end the guarded work and come back to RunGuarded; exceptions that
// are not processor faults, and faults of code run in an UnguardedScope,
// pass by to the handlers of whoever raised them; guards nest. On POSIX the
// work is a plain call. What the dispatcher makes of a fault is tested in
// plugin_test.cpp, and with the plug-in loaded into a host in tests/host/.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "platform/os.h"

#if defined(_WIN32)
#include <windows.h>

#include "support/HostExceptions.h"
#endif

namespace {

// ---------------------------------------------------------------------------
// 1. Work that returns
// ---------------------------------------------------------------------------

void CountRun(void* context) { ++*static_cast<int*>(context); }

void CountRunAndNest(void* context) {
    ++*static_cast<int*>(context);
    EXPECT_FALSE(os::RunGuarded(CountRun, context));
}

TEST(GuardTest, WorkThatReturnsRunsOnceWithItsContextAndReportsNoFault) {
    int runs = 0;
    EXPECT_FALSE(os::RunGuarded(CountRun, &runs));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(os::RunGuarded(CountRunAndNest, &runs));
    EXPECT_EQ(runs, 3);
}

#if defined(_WIN32)

// ---------------------------------------------------------------------------
// 2. Faults of the work
// ---------------------------------------------------------------------------

// Volatile, so the compiler keeps each faulting instruction as written.
int* volatile gNowhere = nullptr;
void (*volatile gNoFunction)() = nullptr;
volatile int gZero = 0;
volatile int gSeven = 7;
volatile int gMinusOne = -1;
volatile int gSink = 0;

void WriteThroughNull() { *gNowhere = 1; }
void ReadThroughNull() { gSink = *gNowhere; }
void CallThroughNull() { gNoFunction(); }
void DivideByZero() { gSink = gSeven / gZero; }
void DivideOverflowing() { gSink = INT_MIN / gMinusOne; }
void ExecuteUndefinedInstruction() { __builtin_trap(); }
void ExecutePrivilegedInstruction() { __asm__ volatile("hlt"); }
void RaiseAccessViolation() { RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr); }
void RaiseInPageError() { RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 0, nullptr); }

struct FaultingWork {
    void (*fault)();
    bool reachedAfterFault = false;
};

void FaultThenGoOn(void* context) {
    FaultingWork* work = static_cast<FaultingWork*>(context);
    work->fault();
    work->reachedAfterFault = true;
}

TEST(GuardTest, AProcessorFaultEndsTheWorkAndComesBack) {
    struct Case {
        const char* name;
        void (*fault)();
    };
    const Case cases[] = {
        {"write through null", WriteThroughNull},
        {"read through null", ReadThroughNull},
        {"call through null", CallThroughNull},
        {"integer division by zero", DivideByZero},
        {"integer quotient overflow", DivideOverflowing},  // Wine reports a division by zero
        {"undefined instruction", ExecuteUndefinedInstruction},
        {"privileged instruction", ExecutePrivilegedInstruction},
        {"raised access violation", RaiseAccessViolation},
        {"raised in-page error", RaiseInPageError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultingWork work{c.fault};
        EXPECT_TRUE(os::RunGuarded(FaultThenGoOn, &work));
        EXPECT_FALSE(work.reachedAfterFault);
        // Nothing of the fault stays behind: the next work runs as usual.
        int runs = 0;
        EXPECT_FALSE(os::RunGuarded(CountRun, &runs));
        EXPECT_EQ(runs, 1);
    }
}

// ---------------------------------------------------------------------------
// 3. Nesting
// ---------------------------------------------------------------------------

struct NestedWork {
    void (*innerFault)();  // null: the inner work returns
    void (*outerFault)();  // null: the outer work returns after the inner
    bool innerFaulted = false;
    bool outerWentOn = false;
};

void InnerWork(void* context) {
    NestedWork* work = static_cast<NestedWork*>(context);
    if (work->innerFault != nullptr) {
        work->innerFault();
    }
}

void OuterWork(void* context) {
    NestedWork* work = static_cast<NestedWork*>(context);
    work->innerFaulted = os::RunGuarded(InnerWork, work);
    if (work->outerFault != nullptr) {
        work->outerFault();
    }
    work->outerWentOn = true;
}

TEST(GuardTest, GuardsNestAndTheOuterOneIsInForceAgainAfterTheInner) {
    NestedWork innerFaults{WriteThroughNull, nullptr};
    EXPECT_FALSE(os::RunGuarded(OuterWork, &innerFaults));
    EXPECT_TRUE(innerFaults.innerFaulted);
    EXPECT_TRUE(innerFaults.outerWentOn);

    NestedWork outerFaultsAfterInner{nullptr, DivideByZero};
    EXPECT_TRUE(os::RunGuarded(OuterWork, &outerFaultsAfterInner));
    EXPECT_FALSE(outerFaultsAfterInner.innerFaulted);
    EXPECT_FALSE(outerFaultsAfterInner.outerWentOn);

    NestedWork bothFault{ReadThroughNull, WriteThroughNull};
    EXPECT_TRUE(os::RunGuarded(OuterWork, &bothFault));
    EXPECT_TRUE(bothFault.innerFaulted);
    EXPECT_FALSE(bothFault.outerWentOn);
}

// ---------------------------------------------------------------------------
// 4. What the guard leaves to others
// ---------------------------------------------------------------------------

struct RaisingWork {
    std::uint32_t code;
    bool wentOn = false;
};

void RaiseForTheHostThenGoOn(void* context) {
    RaisingWork* work = static_cast<RaisingWork*>(context);
    testsupport::RaiseHostException(work->code);
    work->wentOn = true;
}

TEST(GuardTest, ExceptionsThatAreNotProcessorFaultsPassByEvenInGuardedWork) {
    const std::uint32_t codes[] = {
        0xE0001234u,               // raised by an application
        0xE06D7363u,               // a C++ exception of another compiler
        EXCEPTION_STACK_OVERFLOW,  // never taken, raised or real
        0x40010006u,               // a debug-output notification
    };
    testsupport::HostHandler host;
    int raised = 0;
    for (std::uint32_t code : codes) {
        SCOPED_TRACE(code);
        RaisingWork work{code};
        EXPECT_FALSE(os::RunGuarded(RaiseForTheHostThenGoOn, &work));
        EXPECT_TRUE(work.wentOn);
        EXPECT_EQ(host.Count(), ++raised);
    }
}

// Host code run from guarded work: it raises an access violation and
// handles it itself, then the work faults for real after the scope.
struct HostCallWork {
    std::uint32_t lastErrorAfterRaise = 0;
    bool backInOurCode = false;
};

constexpr DWORD kHostsLastError = 0x1234;

void CallHostCodeThenFault(void* context) {
    HostCallWork* work = static_cast<HostCallWork*>(context);
    {
        const os::UnguardedScope hostCode;
        {
            const os::UnguardedScope nested;  // scopes nest
        }
        SetLastError(kHostsLastError);
        testsupport::RaiseHostException(EXCEPTION_ACCESS_VIOLATION);
        work->lastErrorAfterRaise = GetLastError();
    }
    work->backInOurCode = true;
    WriteThroughNull();  // ours again: the guard is back
}

TEST(GuardTest, AFaultOfCodeInAnUnguardedScopeIsLeftToItsOwnHandlers) {
    testsupport::HostHandler host;
    HostCallWork work;
    EXPECT_TRUE(os::RunGuarded(CallHostCodeThenFault, &work));
    EXPECT_EQ(host.Count(), 1);
    EXPECT_TRUE(work.backInOurCode);
    // Looking at the thread's guard did not disturb the host's last error.
    EXPECT_EQ(work.lastErrorAfterRaise, kHostsLastError);

    // Outside guarded work an access violation is never ours either.
    testsupport::RaiseHostException(EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(host.Count(), 2);
}

#endif  // _WIN32

}  // namespace
