// tests/support/HostExceptions.cpp -- a host's own exception handling
// (win32 only); see HostExceptions.h.
#include "support/HostExceptions.h"

#if defined(_WIN32)

#include <windows.h>

namespace testsupport {

namespace {

// The one parameter RaiseHostException passes: real faults carry other
// values (the kind of access, then the address).
constexpr ULONG_PTR kHostMark = 0x486F7374;  // "Host"
// Called after every handler added before it, the library's guard included.
constexpr ULONG kCallLast = 0;

int gAbsorbed = 0;

LONG CALLBACK AbsorbHostExceptions(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->NumberParameters == 1 && record->ExceptionInformation[0] == kHostMark) {
        ++gAbsorbed;
        return EXCEPTION_CONTINUE_EXECUTION;  // RaiseException returns
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

HostHandler::HostHandler()
    : handler_(AddVectoredExceptionHandler(kCallLast, AbsorbHostExceptions)) {
    gAbsorbed = 0;
}

HostHandler::~HostHandler() { RemoveVectoredExceptionHandler(handler_); }

int HostHandler::Count() const { return gAbsorbed; }

void RaiseHostException(std::uint32_t code) {
    const ULONG_PTR mark = kHostMark;
    RaiseException(code, 0, 1, &mark);
}

}  // namespace testsupport

#endif  // _WIN32
