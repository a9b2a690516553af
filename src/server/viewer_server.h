// The viewers of the HTTP port: any number of players served from one copy
// of the stream by one sending thread, with non-blocking sockets.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "intake/stream_sinks.h"
#include "log/line_gate.h"
#include "platform/mutex.h"
#include "platform/socket.h"
#include "server/pid_demand.h"
#include "server/programme_index.h"
#include "server/stream_ring.h"
#include "server/viewer_settings.h"
#include "tuner/viewer_filters.h"

namespace tesmira {

class PatRewriter;

// Bytes a viewer takes from the shared stream at a time: whole packets, and
// all the memory a viewer holds of its own.
inline constexpr size_t kViewerChunkBytes = size_t{174} * 188;

// Connections beyond http_max_clients that may wait for their request to be
// read or their refusal to be sent; any further one is closed at once.
inline constexpr int32_t kExtraConnections = 32;

// How long the sending thread waits for its sockets at most, so that new
// bytes of the stream go out within it.
inline constexpr int64_t kViewerTurn_ms = 10;

// The least time between two lines of one kind about the viewers.
inline constexpr int64_t kViewerLineGap_ms = 1000;

// How long a viewer that has ended its side of the connection is kept
// while nothing can be sent to it (the stream stalls): a player that closed
// would otherwise hold its place until a send to it fails.
inline constexpr int64_t kViewerQuietEnd_ms = 2000;

// How long a refusal or a document may take to be sent before the
// connection is closed anyway.
inline constexpr int64_t kAnswerWait_ms = 2000;

// Bytes per second as a short text: "950 B/s", "120 kB/s", "1.4 MB/s". Pure.
std::string rate_text(double bytes_per_s);

// Why a connection is answered with a refusal. Each kind is counted, and its
// lines are bounded, on its own.
enum class Refusal : uint8_t {
  bad_request,  // 400: the request could not be read
  forbidden,    // 403: the address is not in http_allow
  not_found,    // 404: nothing is served at the path
  method,       // 405: a method other than GET or HEAD
  timeout,      // 408: no whole request in time
  busy,         // 503: every place is taken
  too_many,     // 503: too many connections at once, requests and answers included
  not_ready,    // 503: the figures are not made yet
  no_memory,    // 503: no memory for one more viewer
  no_filters,   // 503: the driver gives no more filters, or the tuner did not take them in time
  no_tables,    // 503: the tables of a programme or of the playlist have not come in time
};
inline constexpr size_t kRefusalKinds = 11;

// The kind's short word, as the metrics' label and the JSON status' key show
// it: "bad_request", "forbidden", ... Pure.
const char* refusal_word(Refusal kind);

// The status code the kind is answered with. Pure.
int refusal_status(Refusal kind);

// Figures of the port since the start, 64-bit.
struct ViewerCounts {
  uint64_t now = 0;         // viewers being streamed to
  uint64_t served = 0;      // viewers streamed to in all
  uint64_t let_go_lag = 0;  // let go for falling too far behind
  // Connections answered with a refusal, by kind (indexed by Refusal).
  std::array<uint64_t, kRefusalKinds> refused{};
  uint64_t bytes = 0;  // stream bytes sent to viewers
};

// One viewer as the status shows it.
struct ViewerEntry {
  std::string address;  // "192.168.1.30:50412"
  std::string path;
  int64_t since_unix_ms = 0;
  uint64_t bytes = 0;  // sent to it
  uint64_t lag = 0;    // bytes behind the live point
  std::string pids;    // what it asked for: "0,17,256", "all"; "" for the stream as set
};

// How often the sending thread renews the list of viewers.
inline constexpr int64_t kViewerListEvery_ms = 100;

// What /status.json and /metrics serve, made when asked for.
struct ViewerDocuments {
  std::function<std::string()> status_json;
  std::function<std::string()> metrics;
};

class ViewerServer final : public StreamSink {
 public:
  ViewerServer(const ViewerSettings& settings, ViewerDocuments documents);
  ~ViewerServer();
  ViewerServer(const ViewerServer&) = delete;
  ViewerServer& operator=(const ViewerServer&) = delete;

  // Obtains the shared stream's storage and the lock; false when either
  // cannot be had. Before any other call; one thread.
  bool reserve();

  // Hands a delivery to the viewers: its whole packets go into the shared
  // stream. Never waits for a viewer. The delivery threads; takes the
  // server's lock for one copy.
  void take(const uint8_t* data, int32_t count) override;

  // "viewers", with the viewers being streamed to. Any thread.
  SinkFigures sink_figures() const override { return {"viewers", now_.load()}; }

  // From now on the viewers of "/" get PID 0 rewritten to list `service`
  // alone, as the classic client gets it; each viewer has its PAT of its
  // own, made while sending. Before the server is shared; one thread.
  void rewrite_pat_for(int32_t service);

  // From now on a viewer of chosen PIDs has them asked of `worker`, and
  // the deliveries are judged by `flags` (see take_for_viewers). Before the
  // server is shared; one thread.
  void use_viewer_filters(const ViewerFilterFlags* flags, ViewerFilterWorker* worker);

  // A delivery of the filters installed for viewers: those of one PID
  // (`whole_transponder` false) or that of PID 8192. Its packets go into
  // the shared stream for the viewers of chosen PIDs alone, each PID's from
  // one filter only, and only while the flags say that filter is meant to
  // be there. The delivery threads; takes the server's lock for one copy.
  void take_for_viewers(const uint8_t* data, int32_t count, bool whole_transponder);

  // Serves the viewers of `listener` (listening, non-blocking) until stop():
  // one turn after another. The sending thread.
  void run(platform::SocketHandle listener);

  // One turn: waits at most `wait_ms` for the sockets, takes new
  // connections, reads requests, sends what each viewer can take. The
  // sending thread.
  void turn(platform::SocketHandle listener, int64_t wait_ms);

  // Makes run() return after its turn. Any thread.
  void stop() { stopping_.store(true); }

  // The figures so far. Any thread.
  ViewerCounts counts() const;

  // Bytes the stream has brought since the start, whoever reads them: what
  // the stream's judge sees. Any thread.
  uint64_t arrived() const { return arrived_.load(); }

  // The viewers as the sending thread last listed them (at most
  // kViewerListEvery_ms ago). Any thread; takes the list's lock.
  std::vector<ViewerEntry> viewers() const;

 private:
  struct Connection;
  void accept_new(platform::SocketHandle listener, int64_t now_ms);
  void rest_listener(int error, int64_t now_ms);
  void read_request(Connection& c, int64_t now_ms);
  void judge_request(Connection& c, int64_t now_ms);
  void refuse(Connection& c, Refusal kind, const std::string& why, int64_t now_ms);
  void send_answer(Connection& c);
  void stream_to(Connection& c, int64_t now_ms);
  void let_go(Connection& c, uint64_t lag, int64_t now_ms);
  void leave(Connection& c, int64_t now_ms);
  bool choose(Connection& c, int64_t now_ms);
  void await_filters(Connection& c, int64_t now_ms);
  void begin_stream(Connection& c, int64_t now_ms);
  void release_filters(Connection& c);
  void admit(Connection& c, int64_t now_ms);
  void await_programme(Connection& c, int64_t now_ms);
  void follow_programme(Connection& c, int64_t now_ms);
  void serve_playlist(Connection& c, int64_t now_ms);
  void read_index(bool wanted);
  void ask_index_filters(bool wanted);
  int32_t streaming() const;
  void renew_list(int64_t now_ms, bool now_anyway);

  ViewerSettings settings_;
  ViewerDocuments documents_;
  platform::Mutex lock_;  // guards ring_
  StreamRing ring_;
  int32_t pat_service_ = 0;      // the service of "/" viewers' PAT; 0: PAT as it came
  std::vector<uint8_t> marks_;   // under lock_: its packets' marks
  std::vector<uint8_t> chosen_;  // under lock_: the viewers' packets taken
  const ViewerFilterFlags* flags_ = nullptr;
  ViewerFilterWorker* worker_ = nullptr;
  std::vector<std::unique_ptr<Connection>> connections_;  // the sending thread's
  std::vector<platform::Readiness> polled_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> now_{0}, served_{0}, let_go_lag_{0}, bytes_{0};
  std::array<std::atomic<uint64_t>, kRefusalKinds> refused_{};  // by Refusal
  std::atomic<uint64_t> arrived_{0};
  // Each kind of refusal said the first time, then at most once a second
  // (indexed by Refusal). The sending thread's.
  std::vector<LineGate> refusal_lines_;
  // A listener that fails is looked at again only from then on, so that one
  // that fails for good (and shows ready on every wait) never spins the
  // thread. The sending thread's.
  int64_t listener_rest_until_ms_ = 0;
  LineGate accept_lines_{kViewerLineGap_ms};
  mutable platform::Mutex list_lock_;
  std::vector<ViewerEntry> list_;  // under list_lock_
  int64_t listed_ms_ = 0;          // the sending thread's
  uint64_t listed_served_ = 0;     // the sending thread's: served_ at the last list
  // The transponder's programmes, read from the shared stream by the
  // sending thread while a viewer of one programme or of the playlist needs
  // them; the filters their tables need are asked for as for a viewer.
  ProgrammeIndex index_;
  bool index_reading_ = false;
  uint64_t index_position_ = 0;
  PidChoice index_pids_;  // what the index reads: 0, 0x11 and the PMT PIDs
  std::unique_ptr<uint8_t[]> index_scratch_;
  ViewerPids index_asked_;    // granted to the index
  ViewerPids index_pending_;  // asked for under index_ticket_
  ViewerPids index_refused_;  // the last refused, not asked for again
  uint64_t index_ticket_ = 0;
  bool index_granted_ = false;
  LineGate index_lines_{kViewerLineGap_ms};
  LineGate playlist_lines_{kViewerLineGap_ms};
  LineGate programme_lines_{kViewerLineGap_ms};
};

}  // namespace tesmira
