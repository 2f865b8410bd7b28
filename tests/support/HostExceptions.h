// tests/support/HostExceptions.h -- exceptions that host code raises and
// handles itself (win32 only).
//
// A host program may raise exceptions on purpose and handle them with
// handlers of its own -- an access violation among them. HostHandler
// stands in for such a host: while it lives, a vectored handler of its own
// absorbs every exception raised by RaiseHostException and lets the raising
// code go on. It is called after the library's fault guard (which goes
// first), so when the guard wrongly takes such an exception for its own,
// the host never sees it: tests compare Count() with what they raised.
// Real faults (a write through null) are never absorbed: they carry no
// host mark. One HostHandler at a time.
#ifndef MORVATCH_TESTS_SUPPORT_HOSTEXCEPTIONS_H
#define MORVATCH_TESTS_SUPPORT_HOSTEXCEPTIONS_H

#if defined(_WIN32)

#include <cstdint>

namespace testsupport {

class HostHandler {
public:
    HostHandler();
    ~HostHandler();

    HostHandler(const HostHandler&) = delete;
    HostHandler& operator=(const HostHandler&) = delete;

    // Was the handler added?
    bool Installed() const { return handler_ != nullptr; }
    // Exceptions absorbed since construction.
    int Count() const;

private:
    void* handler_;
};

// Raises `code` as host code does (continuable, with the host's mark) and
// returns once a HostHandler has absorbed it. Without one the process ends.
void RaiseHostException(std::uint32_t code);

}  // namespace testsupport

#endif  // _WIN32

#endif  // MORVATCH_TESTS_SUPPORT_HOSTEXCEPTIONS_H
