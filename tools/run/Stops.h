// tools/run/Stops.h -- Ctrl-C, a request to end and a lost terminal, for a
// command that works through files one at a time.
//
// The request is held: the file in hand finishes, and the command's loop
// asks StopRequested() before the next one. Its exit status then says which
// request stopped it.
#ifndef MORVATCH_TOOLS_RUN_STOPS_H
#define MORVATCH_TOOLS_RUN_STOPS_H

// From now on the three requests are held for the loop to see.
void DeferStops();

// A request has come since DeferStops.
bool StopRequested();

// The exit status of a run: the stopping request's (kExitInterrupted,
// kExitTerminated or kExitHungUp) when `stopped`, else kExitFailure when
// `failed` and kExitSuccess when not. The requests count as handled.
int RunExit(bool stopped, bool failed);

#endif  // MORVATCH_TOOLS_RUN_STOPS_H
