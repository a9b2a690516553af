// The stop: a request from outside, and the bound on how long it may take.
#pragma once

namespace tesmira {

// A stop request: a stop signal, and the end of the message loop. The first
// one tells the tuner (an opening in progress ends before its next step),
// tells the service manager STOPPING=1 and starts the bound: a process that
// has not ended kStopBound_ms later ends then, with exit code
// kExitStopOverdue and a line naming the driver call that has not returned.
// While a driver call holds the stop up, a line says so at once: what the
// stop waits for, for how long at most, and how to end it sooner.
// Any thread (the signal thread, the console handler, main); no lock.
void request_stop();

// A stop signal from outside: SIGINT or SIGTERM (on Windows Ctrl-C,
// Ctrl-Break or closing the console). The first is request_stop; each one
// after it ends the process at once with kExitStopOverdue, without closing
// the tuner, unless the process is ending already.
// The signal thread or the console handler; no lock.
void stop_signal();

// Whether a stop has been requested.
// Any thread; no lock.
bool stop_requested();

// Claims the one end of the process. True for the first caller only: the
// main thread at its exit, or the bound when it runs out. A caller that gets
// false must leave the exit to the other.
// Any thread; no lock.
bool claim_exit();

}  // namespace tesmira
