// Every timing constant of the program, in one place.
#pragma once

#include <cstdint>

namespace tesmira::timing {

// Pause between two attempts to bind, to listen, or to look up the local host.
inline constexpr int64_t kNetRetry_ms = 1000;

// Pause before listening again after an accept failure that concerns one
// connection or a passing shortage.
inline constexpr int64_t kAcceptRetry_ms = 1000;

// Shortest pacing quantum of the send loop, so a tiny max_buffering_time
// never turns it into a busy loop.
inline constexpr int64_t kMinQuantum_ms = 1;

// A send to the client that moves no byte for this long fails and drops the
// client, so a client that stops reading cannot hold the only slot.
inline constexpr int64_t kMinSendDeadline_ms = 10000;
// With long batches the deadline is this many batch times instead, so that a
// client is never dropped for waiting out a few of them.
inline constexpr int64_t kSendDeadlineBatches = 3;

// A viewer on the HTTP port has this long to send its whole request head
// (the request line and the headers); then it is answered 408 and closed.
inline constexpr int64_t kRequestHeadWait_ms = 5000;

// The rate watchdog judges each batch on its own when max_buffering_time is
// at least this. Shorter batches fall between two deliveries of the driver
// (which comes every few milliseconds) and see no stream at all, so they are
// judged together, over at least kRateWindow_ms of nominal time.
inline constexpr int32_t kJudgedAloneFrom_ms = 10;
inline constexpr int64_t kRateWindow_ms = 100;

// While deliveries go on being dropped at the input buffer, the server's
// report of them comes at most this often; a run of drops that ends sooner
// gets its one line when it ends.
inline constexpr int64_t kDropReportInterval_ms = 10000;

// Shortest and longest period of the thread timer.
inline constexpr int64_t kMinTimerPeriod_ms = 10;
inline constexpr int64_t kMaxTimerPeriod_ms = 2147483647;

// A driver call outstanding this long is named once in the log by the
// tuner's call watch, a thread of its own that never waits for the tuner,
// which looks this often.
inline constexpr int64_t kSlowDriverCall_ms = 10000;
inline constexpr int64_t kCallWatchLook_ms = 1000;

// Longest time from a stop request (a signal, a console event) to the end of
// the process: a driver call that has not returned by then is left behind.
inline constexpr int64_t kStopBound_ms = 10000;

// After StopDVB has returned, the closing waits until no delivery has come
// for kDeliveriesQuiet_ms, at most kDeliveriesEndBound_ms, and unloads the
// library only when none came at all since its filters were removed; one
// that delivered keeps its library loaded for good.
inline constexpr int64_t kDeliveriesQuiet_ms = 100;
inline constexpr int64_t kDeliveriesEndBound_ms = 500;

// Longest wait at exit for the log writer to write the lines still queued;
// an output that does not move cannot hold the exit longer.
inline constexpr int64_t kLogFlushWait_ms = 2000;

// How long a service's tables are waited for before the wait is reported:
// the PAT after a tuner start, then the PMT it names. Broadcasters repeat
// both several times a second. Also the shortest time between two reports
// of a rejected section of one table.
inline constexpr int64_t kServiceTableWait_ms = 5000;
// The whole of an opening's wait for those tables, from the tuner start:
// time for the PAT's wait and then the PMT's, however often the tables
// move the PMT meanwhile. After it the opening goes on with what it has.
inline constexpr int64_t kServiceOpeningWait_ms = 2 * kServiceTableWait_ms;
// The shortest time between two moves of the service's PMT PID that are
// acted on, and between two changes of its PMT that are applied; whatever
// the tables do between is held back and the latest is taken then, so
// filter changes and their lines come at most this often.
inline constexpr int64_t kServiceChangeGap_ms = 1000;
// The shortest time between two lines of one kind that the service's
// following may repeat (a filter refused, table packets dropped); those
// left out are counted in the next.
inline constexpr int64_t kServiceLineGap_ms = 1000;
// The opening's wait for those tables looks this often whether a stop has
// been requested, so that a stop during it is not held up.
inline constexpr int64_t kServiceStopLook_ms = 100;

// A filter installed for the viewers of the HTTP port stays this long after
// the last viewer that asked for its PID has left, so that zapping back to
// it is quick.
inline constexpr int64_t kViewerFilterGrace_ms = 5000;

// How long a viewer's request waits for the filters it needs: the tuner
// lock may be held by a re-initialisation, or by a driver call that does
// not return. Then it is answered 503.
inline constexpr int64_t kViewerFilterWait_ms = 10000;

// How long a viewer of one programme, or of the playlist, waits for the
// transponder's tables (the PAT, then the programme's PMT, or the SDT).
inline constexpr int64_t kProgrammeTablesWait_ms = 5000;

// How often the viewers' filters are looked at: a grace that has ended, a
// tuner that has been opened again.
inline constexpr int64_t kViewerFilterLook_ms = 100;

}  // namespace tesmira::timing
