// The tuner as the rest of the program sees it. Every operation takes the
// tuner lock, so no driver call overlaps a reload of the library.
#pragma once

namespace tesmira {

// Fills the PID table from `pids`. False for an item outside 0..8192.
bool load_pid_table();

// Reads the tuning parameters and opens the tuner. 0 on success.
int tuner_init();

// Removes the filters, stops the receiver and unloads the library.
void tuner_close();

// What tuner_reinit returns when the tuner is not there to re-initialise:
// start-up has not yet opened it, or the final close has run. It then does
// nothing at all.
inline constexpr int kTunerClosed = 2;

// tuner_close, then tuner_init; returns the latter's result, or kTunerClosed.
int tuner_reinit();

// The optional signal report; may re-issue the channel command.
void show_signal();

}  // namespace tesmira
