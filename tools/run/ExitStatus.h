// tools/run/ExitStatus.h -- pdbprep's exit statuses, the same for every command.
//
// 0 when everything asked for was done, 1 when anything failed or was
// refused, 2 for bad usage; a run stopped by a request between files ends
// as a shell reports a program the signal ended: 128 and its number.
#ifndef MORVATCH_TOOLS_RUN_EXITSTATUS_H
#define MORVATCH_TOOLS_RUN_EXITSTATUS_H

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // Ctrl-C (SIGINT)
constexpr int kExitTerminated = 143;   // a request to end (SIGTERM; the console closed)
constexpr int kExitHungUp = 129;       // the terminal gone (SIGHUP)

#endif  // MORVATCH_TOOLS_RUN_EXITSTATUS_H
