// tests/support/CallOverride.h -- one owner of a change to the call table.
//
// Every test that replaces entries of os::Calls() does it under a
// CallOverride: made, it keeps the table in force; gone, it puts exactly
// that table back, whatever the test replaced in between and however the
// test ended. Putting back what was found, not the defaults, keeps what an
// outer owner installed (a TempFolder's redirections, a fault plan's
// wrappers) in force around an inner one. Overrides nest like scopes.
//
// A replacing entry that passes a call on forwards it to Saved(), the table
// that was in force, so that the layers below keep working.
//
//     testsupport::CallOverride calls;
//     os::Calls().GetDriveType = [](const char*) -> std::uint32_t { return 77; };
//     ...  // the table is as it was once `calls` goes
#ifndef MORVATCH_TESTS_SUPPORT_CALLOVERRIDE_H
#define MORVATCH_TESTS_SUPPORT_CALLOVERRIDE_H

#include "platform/os.h"

namespace testsupport {

class CallOverride {
public:
    CallOverride() : saved_(os::Calls()) {}
    ~CallOverride() { os::Calls() = saved_; }

    CallOverride(const CallOverride&) = delete;
    CallOverride& operator=(const CallOverride&) = delete;

    // The table in force when the override was made.
    const os::CallTable& Saved() const { return saved_; }

    // Puts the saved table back now; the override still puts it back when
    // it goes.
    void Restore() const { os::Calls() = saved_; }

private:
    os::CallTable saved_;
};

}  // namespace testsupport

#endif  // MORVATCH_TESTS_SUPPORT_CALLOVERRIDE_H
