// platform/win32/FaultGuard.cpp -- processor faults of guarded work (win32).
//
// The library runs inside the host's process: a fault of ours (a null
// pointer, a wild write, a division by zero) must end our work, not the
// host. The compiler gives us no structured exception handling, so the
// guard is built from two things the system and its runtime do give: a
// vectored exception handler and msvcrt's setjmp/longjmp.
//
// How a fault comes back to RunGuarded:
//   1. RunGuarded keeps a Guard record in its own frame: a jmp_buf taken by
//      setjmp (on i386 mingw's setjmp is msvcrt's _setjmp3, which also
//      saves the thread's chain of frame-based handlers), the guard it
//      hides, and a small stack of its own for the way back. The thread's
//      slot points at the innermost record.
//   2. A fault raises a first-chance exception on the faulting thread. Our
//      handler, called before any frame-based handler, looks at the code and
//      the slot: a processor fault on a guarded thread is ours; anything
//      else passes on untouched.
//   3. The handler does not leave the dispatch by a jump of its own. It
//      points the thread's context at ResumeAfterFault, on the record's
//      stack, and asks to continue. The system finishes its dispatch in
//      good order and resumes the thread there.
//   4. ResumeAfterFault longjmps to the setjmp in RunGuarded. msvcrt's
//      longjmp first unwinds any frame-based handlers registered since the
//      setjmp (a fault inside the runtime's or the system's own code), so
//      the thread's chain is as it was. The C++ frames in between are
//      dropped without running anything of theirs.
//
// Why not longjmp straight out of the handler: the system counts a
// vectored handler as running until it returns. Older systems hold the
// list's lock across the call, so every later exception of another thread
// would wait forever; newer ones keep a reference on the entry, and
// removing it at unload would then leave it in the list, pointing into
// code that is no longer there.
// Why not throw a C++ exception from the fault, which would run the
// destructors: the unwinder leaves a frame only at a call site of code
// compiled with unwind tables. A fault at any other instruction, or inside
// the system's or the runtime's code, has nothing to unwind from, and
// std::terminate would take the host down -- the very thing the guard is
// for.
//
// What the guard cannot do, and what a fault leaves behind, is stated once,
// in platform/os.h (Guarded work).
//
// Divisions:
//   1. Which exceptions are processor faults
//   2. The guard record and the thread's slot
//   3. The vectored handler and the way back
//   4. Installing and releasing the handler
//   5. RunGuarded and the unguarded scope
//
// The seam's header comes first, as in Win32Calls.cpp.
#include "platform/os.h"

#include <float.h>
#include <setjmp.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace os {
namespace {

// ---------------------------------------------------------------------------
// 1. Which exceptions are processor faults
// ---------------------------------------------------------------------------

// Traps of SSE instructions (STATUS_FLOAT_MULTIPLE_FAULTS and _TRAPS), which
// only the system's status header names.
constexpr DWORD kFloatMultipleFaults = 0xC00002B4u;
constexpr DWORD kFloatMultipleTraps = 0xC00002B5u;

// Floating-point traps happen only when the host has unmasked them; the
// x87 unit then keeps the trap pending until its status is cleared.
bool IsFloatingPointTrap(DWORD code) {
    switch (code) {
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_FLT_UNDERFLOW:
        case kFloatMultipleFaults:
        case kFloatMultipleTraps:
            return true;
        default:
            return false;
    }
}

// What the processor raises for a faulting instruction. EXCEPTION_STACK_
// OVERFLOW is left out on purpose: the thread is at the end of its stack
// and anything run to recover would fault again. So is everything raised by
// software (C++ exceptions of other compilers, breakpoints, debugger and
// diagnostic notifications): those belong to whoever raised them.
bool IsProcessorFault(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
            return true;
        default:
            return IsFloatingPointTrap(code);
    }
}

// ---------------------------------------------------------------------------
// 2. The guard record and the thread's slot
// ---------------------------------------------------------------------------

// The way back runs on a stack inside the record, at a place known to be
// committed and free, rather than somewhere below the faulting code's stack
// pointer, which may be deep down near the end of the thread's stack. It
// needs room for msvcrt's longjmp, which may unwind frame-based handlers
// through the system's unwinder: that keeps a CONTEXT and an
// EXCEPTION_RECORD on the stack and calls the handlers' clean-up code.
constexpr std::size_t kResumeStackSize = 8192;
// Stack alignment at a function's entry: 16 bytes before the call pushed
// its return address.
constexpr std::uintptr_t kStackAlignment = 16;

struct Guard {
    jmp_buf resume;   // the setjmp in RunGuarded
    Guard* outer;     // the guard this one hides while it lives
    DWORD faultCode;  // what ended the work
    bool resuming;    // the handler has sent the thread back
    unsigned char resumeStack[kResumeStackSize];
};

// Constant-initialised: set up by the first guarded call, given back by
// ReleaseGuard, with no constructor or destructor of their own.
enum Phase : int { kNotInstalled, kInstalling, kInstalled, kUnavailable, kReleased };
std::atomic<int> gPhase{kNotInstalled};
DWORD gSlot = TLS_OUT_OF_INDEXES;
PVOID gHandler = nullptr;

// The thread's innermost guard, or null. TlsGetValue clears the thread's
// last error when it succeeds; the code we interrupt or wrap may be between
// a failing call and its GetLastError(), so the error is put back.
Guard* CurrentGuard() {
    const DWORD lastError = ::GetLastError();
    Guard* guard = static_cast<Guard*>(::TlsGetValue(gSlot));
    ::SetLastError(lastError);
    return guard;
}

void SetCurrentGuard(Guard* guard) {
    const DWORD lastError = ::GetLastError();
    ::TlsSetValue(gSlot, guard);
    ::SetLastError(lastError);
}

// ---------------------------------------------------------------------------
// 3. The vectored handler and the way back
// ---------------------------------------------------------------------------

// The direction flag of EFLAGS: clear at every function's entry.
constexpr DWORD kDirectionFlag = 0x400u;

// Where the handler sends a faulting thread: on the record's own stack,
// back to RunGuarded's setjmp.
[[noreturn]] void ResumeAfterFault() {
    Guard* guard = CurrentGuard();
    if (IsFloatingPointTrap(guard->faultCode)) {
        ::_clearfp();  // else the pending trap fires again at the next x87 instruction
    }
    ::longjmp(guard->resume, 1);
}

// The stack pointer ResumeAfterFault starts with: the top of the record's
// stack, aligned as right after a call, with a return address of 0 (it
// never returns, and a stack walk stops there).
DWORD ResumeStackPointer(Guard* guard) {
    std::uintptr_t top = reinterpret_cast<std::uintptr_t>(guard->resumeStack + kResumeStackSize);
    top &= ~(kStackAlignment - 1);
    top -= sizeof(std::uint32_t);
    *reinterpret_cast<std::uint32_t*>(top) = 0;
    return static_cast<DWORD>(top);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (!IsProcessorFault(record->ExceptionCode)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Raised by software as non-continuable, it cannot be resumed anywhere,
    // not even on our way back.
    if ((record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    Guard* guard = CurrentGuard();
    // Not inside guarded work (or inside code that is not ours), or a second
    // fault on the way back: not ours to take.
    if (guard == nullptr || guard->resuming) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    guard->resuming = true;
    guard->faultCode = record->ExceptionCode;

    CONTEXT* context = pointers->ContextRecord;
    context->Esp = ResumeStackPointer(guard);
    context->Ebp = 0;
    context->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&ResumeAfterFault));
    context->EFlags &= ~kDirectionFlag;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// ---------------------------------------------------------------------------
// 4. Installing and releasing the handler
// ---------------------------------------------------------------------------

// Our handler goes before any the host has: on a guarded thread, outside
// every UnguardedScope, a fault is the library's own, and a host handler
// that ends the process on any access violation must not see it first.
constexpr ULONG kCallFirst = 1;

bool Install() {
    gSlot = ::TlsAlloc();
    if (gSlot == TLS_OUT_OF_INDEXES) {
        return false;
    }
    gHandler = ::AddVectoredExceptionHandler(kCallFirst, OnException);
    if (gHandler == nullptr) {
        ::TlsFree(gSlot);
        gSlot = TLS_OUT_OF_INDEXES;
        return false;
    }
    return true;
}

// Installs the handler on the first call of any thread; the others wait
// for the one that does it. True when the handler is in place.
bool HandlerReady() {
    int phase = gPhase.load(std::memory_order_acquire);
    if (phase == kNotInstalled) {
        int expected = kNotInstalled;
        if (gPhase.compare_exchange_strong(expected, kInstalling, std::memory_order_acq_rel)) {
            gPhase.store(Install() ? kInstalled : kUnavailable, std::memory_order_release);
        }
    }
    while ((phase = gPhase.load(std::memory_order_acquire)) == kInstalling) {
        ::Sleep(0);
    }
    return phase == kInstalled;
}

bool Installed() { return gPhase.load(std::memory_order_acquire) == kInstalled; }

}  // namespace

void ReleaseGuard() {
    if (gPhase.exchange(kReleased, std::memory_order_acq_rel) == kInstalled) {
        ::RemoveVectoredExceptionHandler(gHandler);
        ::TlsFree(gSlot);
        gHandler = nullptr;
        gSlot = TLS_OUT_OF_INDEXES;
    }
}

// ---------------------------------------------------------------------------
// 5. RunGuarded and the unguarded scope
// ---------------------------------------------------------------------------

bool RunGuarded(void (*work)(void* context), void* context) {
    if (!HandlerReady()) {
        work(context);  // no handler could be had: the work runs as a plain call
        return false;
    }
    Guard guard;
    guard.outer = CurrentGuard();
    guard.faultCode = 0;
    guard.resuming = false;
    SetCurrentGuard(&guard);
    if (setjmp(guard.resume) != 0) {
        SetCurrentGuard(guard.outer);  // back from ResumeAfterFault
        return true;
    }
    try {
        work(context);
    } catch (...) {
        // The work should have kept it; at least no stale guard stays behind.
        SetCurrentGuard(guard.outer);
        throw;
    }
    SetCurrentGuard(guard.outer);
    return false;
}

void* SuspendGuard() {
    if (!Installed()) {
        return nullptr;
    }
    Guard* guard = CurrentGuard();
    if (guard != nullptr) {
        SetCurrentGuard(nullptr);
    }
    return guard;
}

void ResumeGuard(void* suspended) {
    if (suspended != nullptr && Installed()) {
        SetCurrentGuard(static_cast<Guard*>(suspended));
    }
}

}  // namespace os
