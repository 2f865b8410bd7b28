// platform/posix/FaultGuard.cpp -- guarded work on POSIX: a plain call.
//
// This build does not turn processor faults into a status, on purpose. A
// fault arrives as a signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE) whose handler
// is process-wide and belongs to the program that loaded us -- and to the
// sanitizers and debuggers that developers run it under. Leaving a signal
// handler by siglongjmp is sound only when the interrupted code was
// async-signal-safe, which a fault in the middle of an allocation or a
// file operation never is. A host here is a command-line program such as
// pdbprep or a test, and a fault that ends it with a core dump at the
// faulting line is the better answer. The win32 build, loaded into a sync
// program that must keep running, has a guard of its own
// (platform/win32/FaultGuard.cpp).
#include "platform/os.h"

namespace os {

bool RunGuarded(void (*work)(void* context), void* context) {
    work(context);
    return false;
}

void* SuspendGuard() { return nullptr; }

void ResumeGuard(void* suspended) { (void)suspended; }

void ReleaseGuard() {}

}  // namespace os
