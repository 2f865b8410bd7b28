// tools/run/Stops.cpp -- the requests to stop, held between files.
#include "tools/run/Stops.h"

#include <cstdint>

#include "platform/program.h"
#include "tools/run/ExitStatus.h"

// Holds three kinds of interrupt and turns them into an exit status. DeferStops comes first,
// StopRequested is asked between files, and RunExit ends the run.
void DeferStops() {
    prog::DeferInterrupts(prog::kInterruptFromKeyboard | prog::kInterruptToEnd |
                          prog::kInterruptHangUp);
}

bool StopRequested() { return prog::InterruptRequested() != 0; }

int RunExit(bool stopped, bool failed) {
    // Read before InterruptHandled, so the status can still tell which request came.
    const std::uint32_t requests = prog::InterruptRequested();
    prog::InterruptHandled();
    if (!stopped) return failed ? kExitFailure : kExitSuccess;
    if ((requests & prog::kInterruptToEnd) != 0) return kExitTerminated;
    if ((requests & prog::kInterruptHangUp) != 0) return kExitHungUp;
    return kExitInterrupted;
}
