/*
 * Serves the viewers' port from one loop: turn() waits on the listener and the connections, feeds
 * the programme tables and moves each Connection through its phases. A request is read, judged and
 * then either answered and closed or, once its filters or tables have come, streamed from ring_.
 * take() and take_for_viewers() put packets into the ring under lock_, which the loop also takes
 * for short copies; each viewer keeps its own position and is dropped when it falls too far
 * behind. connections_ is used without a lock, so it belongs to the thread that runs turn().
 */
#include "server/viewer_server.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "intake/pat_rewriter.h"
#include "log/log.h"
#include "platform/clock.h"
#include "server/http_request.h"
#include "server/http_response.h"
#include "server/playlist.h"
#include "server/stream_path.h"
#include "timing.h"

namespace tesmira {

namespace {

// Bytes read from a connection at a time, while its request comes or after.
constexpr size_t kReadBytes = 2048;

// The most of a refused path a line shows.
constexpr size_t kPathShown = 200;

std::string name_of(uint32_t address, uint16_t port) {
  char text[16];
  platform::format_ipv4(address, text);
  return std::string(text) + ":" + std::to_string(port);
}

size_t index_of(Refusal kind) { return static_cast<size_t>(kind); }

}  // namespace

// The switch has no default, so a compiler can warn when a new kind is added without a word; the
// last return is for values outside the enum.
const char* refusal_word(Refusal kind) {
  switch (kind) {
    case Refusal::bad_request:
      return "bad_request";
    case Refusal::forbidden:
      return "forbidden";
    case Refusal::not_found:
      return "not_found";
    case Refusal::method:
      return "method";
    case Refusal::timeout:
      return "timeout";
    case Refusal::busy:
      return "busy";
    case Refusal::too_many:
      return "too_many";
    case Refusal::not_ready:
      return "not_ready";
    case Refusal::no_memory:
      return "no_memory";
    case Refusal::no_filters:
      return "no_filters";
    case Refusal::no_tables:
      return "no_tables";
  }
  return "other";
}

int refusal_status(Refusal kind) {
  switch (kind) {
    case Refusal::bad_request:
      return 400;
    case Refusal::forbidden:
      return 403;
    case Refusal::not_found:
      return 404;
    case Refusal::method:
      return 405;
    case Refusal::timeout:
      return 408;
    case Refusal::busy:
    case Refusal::too_many:
    case Refusal::not_ready:
    case Refusal::no_memory:
    case Refusal::no_filters:
    case Refusal::no_tables:
      return 503;
  }
  return 400;
}

// The unit is picked from the raw value, before rounding: 45,600 gives "46 kB/s", 2,340,000 gives
// "2.3 MB/s", and 999.7 still gives "1000 B/s".
std::string rate_text(double bytes_per_s) {
  char text[32];
  if (bytes_per_s < 1000) {
    std::snprintf(text, sizeof text, "%.0f B/s", bytes_per_s);
  } else if (bytes_per_s < 1e6) {
    std::snprintf(text, sizeof text, "%.0f kB/s", bytes_per_s / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB/s", bytes_per_s / 1e6);
  }
  return text;
}

// The state of one accepted socket, from its request to its close. It is held through a
// unique_ptr, so its address stays the same while connections_ grows or shrinks; select relies on
// that, as it may point at the pids of the same object. The socket is closed by turn() or the
// server's destructor, not by this type.
struct ViewerServer::Connection {
  // closing: the answer sent and the sending side ended; what the peer
  // still sends is read until its end of stream, so that a close with bytes
  // unread never resets the connection under the answer.
  // filters: the filters of the PIDs it asked for are being installed.
  // programme: it waits for the tables of its programme or of the playlist.
  enum class Phase { request, answer, closing, programme, filters, stream, done };
  Connection(platform::SocketHandle socket, int64_t now_ms)
      : s(socket), reader(now_ms), since_ms(now_ms) {}

  platform::SocketHandle s;
  std::string name;  // "address:port"
  uint32_t address = 0;
  Phase phase = Phase::request;
  RequestReader reader;
  // Counted from the accept at first; begin_stream() sets it again, so a viewer's time and rates
  // leave out its waiting.
  int64_t since_ms;
  std::string answer;  // the response, or the stream's head
  size_t answer_sent = 0;
  // Serves two phases in turn: the time to send the answer, then the time to wait for the peer's
  // end.
  int64_t answer_deadline_ms = 0;
  bool reset_on_close = false;
  // The stream: where it reads the shared copy, and what it holds of it.
  uint64_t position = 0;
  uint64_t first = 0;  // the live point when it joined
  // One chunk copied out of the ring, so that sending needs no lock. position is already past
  // these bytes, so they are not part of the lag.
  std::unique_ptr<uint8_t[]> staged;
  size_t staged_bytes = 0;
  size_t staged_sent = 0;
  uint64_t sent = 0;
  bool peer_finished = false;  // its end of stream seen
  // Since when it has shown its end with nothing sent to it; -1: it has not,
  // or bytes have gone to it since.
  int64_t quiet_end_since_ms = -1;
  // What it takes of the shared stream, and the filters it asked for.
  PidChoice pids;
  PacketSelect select;
  // The set to give back to the worker. While a change is pending it stays the old one, and the
  // new one waits in reasked.
  ViewerPids asked;
  uint64_t ticket = 0;  // while its filters are being installed
  int64_t filters_since_ms = 0;
  bool granted = false;  // it counts among the viewers of `asked`
  // A viewer of one programme: its number, its own PAT, the version of the
  // programme's PIDs it follows and, while the filters of new ones are
  // being installed, what was asked for. The playlist's viewer waits too.
  int32_t service = 0;
  bool playlist = false;
  int64_t tables_since_ms = 0;
  std::unique_ptr<PatRewriter> pat;
  uint64_t pids_version = 0;
  uint64_t reticket = 0;
  ViewerPids reasked;
};

// http_max_lag sizes the ring and is also the limit stream_to() checks, so both agree on when a
// viewer is too late. Each kind of refusal has its own LineGate, so a flood of one kind does not
// silence the lines of another.
ViewerServer::ViewerServer(const ViewerSettings& settings, ViewerDocuments documents)
    : settings_(settings),
      documents_(std::move(documents)),
      ring_(static_cast<size_t>(settings.http_max_lag)),
      refusal_lines_(kRefusalKinds, LineGate{kViewerLineGap_ms}) {}

ViewerServer::~ViewerServer() {
  for (const std::unique_ptr<Connection>& c : connections_) platform::close_socket(c->s);
}

// Must succeed before the first turn() or take(), which use the locks and the ring's storage made
// here.
bool ViewerServer::reserve() { return lock_.create() && list_lock_.create() && ring_.reserve(); }

std::vector<ViewerEntry> ViewerServer::viewers() const {
  platform::MutexGuard guard(list_lock_);
  return list_;
}

// Builds the list from connections_ on the loop's thread and publishes it by a swap. lock_ and
// list_lock_ are held one after the other, not together, so a reader of the list does not hold up
// the stream.
void ViewerServer::renew_list(int64_t now_ms, bool now_anyway) {
  if (!now_anyway && now_ms - listed_ms_ < kViewerListEvery_ms) return;
  listed_ms_ = now_ms;
  uint64_t live = 0;
  {
    platform::MutexGuard guard(lock_);
    live = ring_.live();
  }
  const int64_t unix_now = platform::unix_time_ms();
  std::vector<ViewerEntry> list;
  for (const std::unique_ptr<Connection>& c : connections_) {
    if (c->phase != Connection::Phase::stream) continue;
    // since_ms is on the monotonic clock, so the wall-clock start is unix_now minus the age: a
    // viewer that began 5000 ms ago is listed 5000 ms before unix_now. live - position cannot go
    // below zero, as live was read after this thread last moved the position.
    list.push_back(
        {c->name, c->reader.request().path, unix_now - (now_ms - c->since_ms), c->sent,
         live - c->position,
         c->service > 0 ? pid_choice_text(c->pids) : c->reader.request().choice.pids_text});
  }
  platform::MutexGuard guard(list_lock_);
  list_.swap(list);
}

// Appends the packets of the classic filters, marking each by whether a viewers' filter delivers
// its PID too. The plain stream takes both marks and so loses nothing; a viewer of chosen PIDs
// skips the shadowed ones and does not get them twice.
void ViewerServer::take(const uint8_t* data, int32_t count) {
  if (data == nullptr || count <= 0) return;
  arrived_.fetch_add(static_cast<uint64_t>(count));
  platform::MutexGuard guard(lock_);
  if (flags_ == nullptr) {
    ring_.append(data, static_cast<size_t>(count));
    return;
  }
  // A packet whose PID a viewers' filter delivers too goes to the viewers
  // of chosen PIDs from that filter.
  const size_t packets = static_cast<size_t>(count) / kPacketBytes;
  // marks_ only grows, so once it has reached the largest delivery no more memory is obtained for
  // it under lock_.
  marks_.resize(std::max(marks_.size(), packets));
  const bool whole = flags_->on[kMaxPid].load() != 0;
  for (size_t i = 0; i < packets; ++i) {
    const uint8_t* packet = data + i * kPacketBytes;
    const auto pid = static_cast<size_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    marks_[i] = whole || flags_->on[pid].load() != 0 ? kMarkShadowed : kMarkClassic;
  }
  ring_.append(data, static_cast<size_t>(count), marks_.data());
}

// Keeps only the packets whose flag is on at this moment, even if a filter still delivers others.
// With PID 256 flagged and the whole transponder's flag off, a packet of PID 256 from a single
// filter is kept and one of PID 257 dropped; with that flag on, both are dropped here and come
// from the other filter.
void ViewerServer::take_for_viewers(const uint8_t* data, int32_t count, bool whole_transponder) {
  if (data == nullptr || count <= 0 || flags_ == nullptr) return;
  arrived_.fetch_add(static_cast<uint64_t>(count));
  const size_t packets = static_cast<size_t>(count) / kPacketBytes;
  platform::MutexGuard guard(lock_);
  chosen_.clear();
  const bool whole = flags_->on[kMaxPid].load() != 0;
  for (size_t i = 0; i < packets; ++i) {
    const uint8_t* packet = data + i * kPacketBytes;
    const auto pid = static_cast<size_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    // While the whole transponder's filter is there, it alone delivers.
    const bool taken = whole_transponder ? whole : !whole && flags_->on[pid].load() != 0;
    if (taken) chosen_.insert(chosen_.end(), packet, packet + kPacketBytes);
  }
  if (chosen_.empty()) return;
  // This overwrites the marks of take(), which fills in its own again before each append.
  marks_.assign(std::max(marks_.size(), packets), kMarkViewers);
  ring_.append(chosen_.data(), chosen_.size(), marks_.data());
}

// Stores both pointers without a lock, while take(), take_for_viewers() and the loop read them, so
// it belongs before any of these run. Both objects must stay alive as long as the server uses
// them.
void ViewerServer::use_viewer_filters(const ViewerFilterFlags* flags, ViewerFilterWorker* worker) {
  flags_ = flags;
  worker_ = worker;
}

void ViewerServer::rewrite_pat_for(int32_t service) { pat_service_ = service; }

ViewerCounts ViewerServer::counts() const {
  ViewerCounts c;
  c.now = now_.load();
  c.served = served_.load();
  c.let_go_lag = let_go_lag_.load();
  for (size_t i = 0; i < kRefusalKinds; ++i) c.refused[i] = refused_[i].load();
  c.bytes = bytes_.load();
  return c;
}

void ViewerServer::run(platform::SocketHandle listener) {
  while (!stopping_.load()) turn(listener, kViewerTurn_ms);
}

// Counts the places taken. Connections that are being answered or wait for tables are left out, so
// they do not use up http_max_clients.
int32_t ViewerServer::streaming() const {
  // A viewer whose filters are being installed holds its place.
  return static_cast<int32_t>(
      std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
        return c->phase == Connection::Phase::stream || c->phase == Connection::Phase::filters;
      }));
}

// One round of the loop. polled_[0] is the listener and polled_[i + 1] belongs to connections_[i],
// so connections_ must not gain or lose an entry between the wait and the end of the stepping
// loop. Removing the finished and accepting new ones therefore come after it.
void ViewerServer::turn(platform::SocketHandle listener, int64_t wait_ms) {
  // What each socket waits for: the listener new connections, a request
  // its bytes, a viewer room to send (when it has something to send) and
  // its peer's end.
  uint64_t live = 0;
  {
    platform::MutexGuard guard(lock_);
    live = ring_.live();
  }
  polled_.clear();
  // A resting listener is no part of the wait.
  const bool listening = platform::monotonic_ms() >= listener_rest_until_ms_;
  // An invalid handle keeps the listener's place, so the indexes of the connections do not shift
  // while it rests.
  polled_.push_back({listening ? listener : platform::kInvalidSocket, true, false});
  for (const std::unique_ptr<Connection>& c : connections_) {
    // After the peer's end has been seen its socket would stay readable and end every wait at
    // once, so reading is no longer asked for.
    platform::Readiness r{c->s, !c->peer_finished, false};
    // What comes while an answer goes out is read after it, before the close.
    if (c->phase == Connection::Phase::answer) {
      r.want_read = false;
      r.want_write = true;
    }
    // Nothing is read or sent while its filters are being installed or its
    // tables awaited.
    if (c->phase == Connection::Phase::filters || c->phase == Connection::Phase::programme) {
      r.want_read = false;
    }
    if (c->phase == Connection::Phase::stream) {
      // Room to send is asked for only when there is something to send; an idle socket is nearly
      // always writable and would end the wait at once.
      r.want_write = c->answer_sent < c->answer.size() || c->staged_sent < c->staged_bytes ||
                     c->position < live;
    }
    polled_.push_back(r);
  }
  // A wait that fails still takes its time, so that the turns never spin.
  if (platform::wait_ready(polled_, wait_ms) < 0) platform::sleep_ms(wait_ms);
  const int64_t now = platform::monotonic_ms();
  const bool index_wanted =
      std::any_of(connections_.begin(), connections_.end(), [](const auto& c) {
        return c->phase == Connection::Phase::programme ||
               (c->service > 0 &&
                (c->phase == Connection::Phase::stream || c->phase == Connection::Phase::filters));
      });
  // read_index() comes before ask_index_filters() so that PMT PIDs found in this turn are asked
  // for in this turn, and before the loop below so that await_programme() judges by the newest
  // tables.
  read_index(index_wanted);
  ask_index_filters(index_wanted);

  for (size_t i = 0; i < connections_.size(); ++i) {
    Connection& c = *connections_[i];
    const platform::Readiness& r = polled_[i + 1];
    switch (c.phase) {
      case Connection::Phase::request:
        if (r.readable || r.broken) read_request(c, now);
        // The reader is polled even when nothing came, since its time limit passes without any
        // event on the socket. read_request() may have judged the request already; the test of the
        // phase keeps that from happening twice.
        if (c.phase == Connection::Phase::request && c.reader.poll(now) != RequestState::reading) {
          judge_request(c, now);
        }
        break;
      case Connection::Phase::answer:
        send_answer(c);
        if (c.phase == Connection::Phase::answer && now >= c.answer_deadline_ms) {
          c.reset_on_close = true;
          c.phase = Connection::Phase::done;
        }
        break;
      case Connection::Phase::closing:
        if (r.readable || r.broken) {
          uint8_t scrap[kReadBytes];
          // At most four reads a turn, 8192 bytes, so that a peer that keeps sending cannot hold
          // up the other connections.
          for (int k = 0; k < 4; ++k) {
            const int64_t n = platform::receive_now(c.s, scrap, sizeof scrap);
            if (n == platform::kNothingYet) break;
            if (n <= 0) {
              c.phase = Connection::Phase::done;
              break;
            }
          }
        }
        if (c.phase == Connection::Phase::closing && now >= c.answer_deadline_ms) {
          c.phase = Connection::Phase::done;
        }
        break;
      case Connection::Phase::stream:
        if (r.readable || r.broken) {
          // A viewer sends nothing after its request: what it sends is read
          // and dropped; its end of stream or an error means it has gone.
          uint8_t scrap[kReadBytes];
          const int64_t n = platform::receive_now(c.s, scrap, sizeof scrap);
          if (n == -1) {
            leave(c, now);
            break;
          }
          // It may have ended only its sending side and still read: it is
          // streamed to until a send fails.
          if (n == 0) c.peer_finished = true;
        }
        // Before stream_to(), so that a new set of PIDs already applies to the packets copied in
        // this turn.
        if (c.service > 0) follow_programme(c, now);
        {
          const uint64_t sent_before = c.sent;
          stream_to(c, now);
          // A peer that has ended its side may be gone or may still be reading. Bytes taken by its
          // socket clear the timer; when none have gone out for kViewerQuietEnd_ms, the viewer
          // counts as gone.
          if (c.phase == Connection::Phase::stream && c.peer_finished) {
            if (c.sent != sent_before) {
              c.quiet_end_since_ms = -1;
            } else if (c.quiet_end_since_ms < 0) {
              c.quiet_end_since_ms = now;
            } else if (now - c.quiet_end_since_ms >= kViewerQuietEnd_ms) {
              leave(c, now);
            }
          }
        }
        break;
      case Connection::Phase::filters:
        await_filters(c, now);
        break;
      case Connection::Phase::programme:
        await_programme(c, now);
        break;
      case Connection::Phase::done:
        break;
    }
  }
  // Whoever is done is closed; the others keep their order.
  for (const std::unique_ptr<Connection>& c : connections_) {
    if (c->phase != Connection::Phase::done) continue;
    if (c->reset_on_close) {
      platform::reset_socket(c->s);
    } else {
      platform::close_socket(c->s);
    }
  }
  const size_t before = connections_.size();
  // From here polled_ no longer matches connections_; only polled_[0] is used below.
  std::erase_if(connections_, [](const auto& c) { return c->phase == Connection::Phase::done; });
  if (listening && (polled_[0].readable || polled_[0].broken) && !stopping_.load()) {
    accept_new(listener, now);
  }
  // A viewer come or gone shows at once; the bytes and lags every while.
  renew_list(now, connections_.size() != before || served_.load() != listed_served_);
  // served_ shows what the size alone misses: a connection that became a viewer in this turn
  // without any socket opened or closed.
  listed_served_ = served_.load();
}

// Takes the waiting connections in one go, until accept would block. Any other error rests the
// listener, since it could stay readable and the loop would spin on the same error.
void ViewerServer::accept_new(platform::SocketHandle listener, int64_t now_ms) {
  // The extra places let status, metrics and playlist requests in while all viewers' places are
  // taken; admit() limits the streams.
  const size_t most =
      static_cast<size_t>(settings_.http_max_clients) + static_cast<size_t>(kExtraConnections);
  for (;;) {
    const platform::SocketHandle s = platform::accept_connection(listener);
    if (s == platform::kInvalidSocket) {
      const int error = platform::last_socket_error();
      if (!platform::would_block(error)) rest_listener(error, now_ms);
      return;  // none left, or the listener rests
    }
    auto c = std::make_unique<Connection>(s, now_ms);
    uint16_t port = 0;
    // Without the peer's IPv4 address http_allow cannot be applied, and a blocking socket could
    // stall the whole loop.
    if (!platform::peer_ipv4(s, c->address, port) || !platform::set_nonblocking(s)) {
      platform::close_socket(s);
      continue;
    }
    c->name = name_of(c->address, port);
    if (connections_.size() >= most) {
      // The answer gets one attempt at sending: the socket is closed here and does not enter
      // connections_.
      refuse(*c, Refusal::too_many, "too many connections at once", now_ms);
      platform::close_socket(s);
      continue;
    }
    // An address that may not connect is answered at once, so that it
    // never holds a place while its request comes.
    if (!address_allowed(settings_.http_allow, c->address)) {
      refuse(*c, Refusal::forbidden, "not in http_allow", now_ms);
    }
    connections_.push_back(std::move(c));
  }
}

void ViewerServer::rest_listener(int error, int64_t now_ms) {
  listener_rest_until_ms_ = now_ms + timing::kAcceptRetry_ms;
  if (!accept_lines_.pass(now_ms)) return;
  const int64_t left_out = accept_lines_.held_back();
  const std::string why = platform::socket_error_text(error);
  if (left_out > 0) {
    log_warning("The viewers' port cannot take a connection (%d: %s); it is tried again in %" PRId64
                " ms (%" PRId64 " more like it left out).",
                error, why.c_str(), timing::kAcceptRetry_ms, left_out);
  } else {
    log_warning("The viewers' port cannot take a connection (%d: %s); it is tried again in %" PRId64
                " ms.",
                error, why.c_str(), timing::kAcceptRetry_ms);
  }
}

// Reads until the socket has no more for now, the reader has its verdict or the peer ends. In the
// first case the phase stays and a later turn goes on; otherwise the request is judged, unless the
// peer sent nothing.
void ViewerServer::read_request(Connection& c, int64_t now_ms) {
  uint8_t bytes[kReadBytes];
  for (;;) {
    const int64_t n = platform::receive_now(c.s, bytes, sizeof bytes);
    if (n == platform::kNothingYet) return;
    if (n <= 0) {
      c.reader.end_of_stream();
      if (c.reader.state() == RequestState::failed && c.reader.status() == 0) {
        c.phase = Connection::Phase::done;  // it sent nothing: nothing to answer
        return;
      }
      break;
    }
    if (c.reader.take(std::span<const uint8_t>(bytes, static_cast<size_t>(n)), now_ms) !=
        RequestState::reading) {
      break;
    }
  }
  judge_request(c, now_ms);
}

// Moves a finished request out of the `request` phase: a failed one is refused by the reader's
// status, a document is answered from memory, and the rest go through choose() and admit().
void ViewerServer::judge_request(Connection& c, int64_t now_ms) {
  if (c.reader.state() == RequestState::failed) {
    switch (c.reader.status()) {
      case 408:
        refuse(c, Refusal::timeout, "no whole request within 5 s", now_ms);
        break;
      case 405:
        refuse(c, Refusal::method, "a method other than GET or HEAD", now_ms);
        break;
      case 404:
        refuse(c, Refusal::not_found,
               "nothing is served at " + c.reader.request().path.substr(0, kPathShown), now_ms);
        break;
      default:
        refuse(c, Refusal::bad_request,
               c.reader.reason().empty() ? std::string("the request could not be read")
                                         : c.reader.reason(),
               now_ms);
        break;
    }
    return;
  }
  const HttpRequest& request = c.reader.request();
  const bool head_only = request.method == HttpMethod::head;
  c.answer_deadline_ms = now_ms + kAnswerWait_ms;
  if (request.route != HttpRoute::stream) {
    // Either function may be unset; that counts like an empty document and is refused as
    // not_ready.
    const std::function<std::string()>& make =
        request.route == HttpRoute::status_json ? documents_.status_json : documents_.metrics;
    const std::string body = make ? make() : std::string();
    // Until the first status tick has made them there is nothing to serve.
    if (body.empty()) {
      refuse(c, Refusal::not_ready, "the figures are not made yet", now_ms);
      return;
    }
    c.answer = document_response_head(request.route == HttpRoute::status_json
                                          ? "application/json"
                                          : "text/plain; version=0.0.4; charset=utf-8",
                                      body.size());
    if (!head_only) c.answer += body;
    c.phase = Connection::Phase::answer;
    send_answer(c);
    return;
  }
  if (!choose(c, now_ms)) return;
  admit(c, now_ms);
}

// Gives the connection a viewer's place or refuses it. streaming() does not count c yet, so with
// http_max_clients 4 the fourth viewer sees 3 and enters, and the fifth sees 4 and is refused.
// Programme viewers come here only once their tables are known, so waiting for them holds no
// place.
void ViewerServer::admit(Connection& c, int64_t now_ms) {
  const bool head_only = c.reader.request().method == HttpMethod::head;
  if (streaming() >= settings_.http_max_clients) {
    refuse(c, Refusal::busy,
           "all " + std::to_string(settings_.http_max_clients) + " places are taken", now_ms);
    return;
  }
  c.answer = stream_response_head();
  if (head_only) {
    c.phase = Connection::Phase::answer;
    send_answer(c);
    return;
  }
  // The nothrow form gives null when memory is short, so this viewer is refused instead of an
  // exception ending the loop.
  c.staged.reset(new (std::nothrow) uint8_t[kViewerChunkBytes]);
  if (!c.staged) {
    refuse(c, Refusal::no_memory, "no memory for one more viewer", now_ms);
    return;
  }
  if (worker_ != nullptr && c.asked.any()) {
    c.ticket = worker_->ask(c.asked);
    c.filters_since_ms = now_ms;
    c.phase = Connection::Phase::filters;
    return;
  }
  begin_stream(c, now_ms);
}

// Sets what the connection takes from the ring and which filters it needs. True means it can go on
// to admit(); false means the phase is now `programme`, and await_programme() decides later.
bool ViewerServer::choose(Connection& c, int64_t now_ms) {
  const HttpRequest& request = c.reader.request();
  const PathChoice& choice = request.choice;
  switch (choice.kind) {
    case PathKind::service:
    case PathKind::playlist:
      // Answered once the tables it needs have come (await_programme).
      c.service = choice.kind == PathKind::service ? choice.service : 0;
      c.playlist = choice.kind == PathKind::playlist;
      c.tables_since_ms = now_ms;
      c.phase = Connection::Phase::programme;
      return false;
    case PathKind::pids:
      c.pids = choice.pids;
      // Leaving out kMarkShadowed avoids double packets, as the same PID comes with kMarkViewers
      // from the viewers' filter. The pointer is to this connection's own set, so later changes of
      // c.pids take effect without touching select.
      c.select = {&c.pids, kMarkClassic | kMarkViewers};
      for (size_t pid = 0; pid < c.pids.size(); ++pid) {
        if (c.pids[pid]) c.asked.set(pid);
      }
      return true;
    case PathKind::all_pids:
      c.select = {nullptr, kMarkClassic | kMarkViewers};
      c.asked.set(kMaxPid);
      return true;
    default:
      // The stream as pids and service make it: none of the viewers' filters.
      c.select = {nullptr, kMarkClassic | kMarkShadowed};
      return true;
  }
}

// Polls the worker once a turn for the answer to c.ticket. The ticket is dropped either when it is
// answered or when the wait is over and it is abandoned. Only a granted answer sets c.granted,
// which release_filters() needs to give the set back.
void ViewerServer::await_filters(Connection& c, int64_t now_ms) {
  const std::optional<ViewerFilterResult> answer = worker_->answer(c.ticket);
  if (!answer) {
    if (now_ms - c.filters_since_ms < timing::kViewerFilterWait_ms) return;
    worker_->abandon(c.ticket);
    c.ticket = 0;
    refuse(c, Refusal::no_filters,
           "the tuner did not take its filters within " +
               std::to_string(timing::kViewerFilterWait_ms / 1000) +
               " s (a re-initialisation, or a driver call that does not return)",
           now_ms);
    return;
  }
  c.ticket = 0;
  if (answer->refused) {
    refuse(c, Refusal::no_filters,
           "the driver gives no more filters: SetFilter(pid=" + std::to_string(answer->pid) +
               ") failed with " + std::to_string(answer->others + answer->installed) +
               " installed (" + std::to_string(answer->others) + " for pids and service, " +
               std::to_string(answer->installed) + " for viewers)",
           now_ms);
    return;
  }
  c.granted = true;
  begin_stream(c, now_ms);
}

// Gives back what the connection holds at the worker: a pending ticket is abandoned and a granted
// set left. Both are cleared here, so a second call does nothing.
void ViewerServer::release_filters(Connection& c) {
  if (worker_ != nullptr && c.reticket != 0) {
    worker_->abandon(c.reticket);
    c.reticket = 0;
  }
  if (!c.granted || worker_ == nullptr) return;
  c.granted = false;
  worker_->leave(c.asked);
}

void ViewerServer::begin_stream(Connection& c, int64_t now_ms) {
  const HttpRequest& request = c.reader.request();
  {
    platform::MutexGuard guard(lock_);
    // Starting at the live point leaves out what came while filters were being installed, so the
    // viewer begins without lag.
    c.position = c.first = ring_.live();
  }
  c.phase = Connection::Phase::stream;
  c.since_ms = now_ms;
  now_.fetch_add(1);
  served_.fetch_add(1);
  if (c.service == 0 && request.choice.kind != PathKind::pids &&
      request.choice.kind != PathKind::all_pids && pat_service_ != 0) {
    // Only the plain stream follows pat_service_; a programme's viewer got its rewriter in
    // await_programme(), and chosen PIDs go out as they are.
    c.pat = std::make_unique<PatRewriter>(pat_service_);
  }
  if (c.service > 0) {
    log_print("Viewer %s connected to %s (service %d, pids %s): %d of %d viewers.", c.name.c_str(),
              request.path.substr(0, kPathShown).c_str(), c.service,
              pid_choice_text(c.pids).c_str(), streaming(), settings_.http_max_clients);
  } else if (request.choice.pids_text.empty()) {
    log_print("Viewer %s connected to %s: %d of %d viewers.", c.name.c_str(), request.path.c_str(),
              streaming(), settings_.http_max_clients);
  } else {
    log_print("Viewer %s connected to %s (pids %s): %d of %d viewers.", c.name.c_str(),
              request.path.substr(0, kPathShown).c_str(), request.choice.pids_text.c_str(),
              streaming(), settings_.http_max_clients);
  }
  stream_to(c, now_ms);
}

// Counts the refusal, writes a line if the gate of its kind lets it, and replaces any answer
// already prepared. The count rises even when the line is held back. Callers return right
// afterwards, because the phase has changed and send_answer() may already have finished the
// connection.
void ViewerServer::refuse(Connection& c, Refusal kind, const std::string& why, int64_t now_ms) {
  refused_[index_of(kind)].fetch_add(1);
  const int status = refusal_status(kind);
  LineGate& lines = refusal_lines_[index_of(kind)];
  if (lines.pass(now_ms)) {
    const int64_t left_out = lines.held_back();
    if (left_out > 0) {
      log_warning("Viewer %s refused with %d: %s (%" PRId64 " more like it left out).",
                  c.name.c_str(), status, why.c_str(), left_out);
    } else {
      log_warning("Viewer %s refused with %d: %s.", c.name.c_str(), status, why.c_str());
    }
  }
  const bool head_only =
      c.reader.state() == RequestState::complete && c.reader.request().method == HttpMethod::head;
  c.answer = error_response(status, head_only);
  c.answer_sent = 0;
  c.answer_deadline_ms = now_ms + kAnswerWait_ms;
  c.phase = Connection::Phase::answer;
  send_answer(c);
}

// Sends as much of c.answer as the socket takes; 0 from send_now() means no room now, and a later
// turn goes on from answer_sent. It also sends the head of a stream, which must not end the
// sending side: hence the test of the phase after the loop.
void ViewerServer::send_answer(Connection& c) {
  while (c.answer_sent < c.answer.size()) {
    const int64_t n =
        platform::send_now(c.s, reinterpret_cast<const uint8_t*>(c.answer.data()) + c.answer_sent,
                           c.answer.size() - c.answer_sent);
    if (n <= 0) {
      if (n < 0) c.phase = Connection::Phase::done;
      return;
    }
    c.answer_sent += static_cast<size_t>(n);
  }
  if (c.phase != Connection::Phase::answer) return;
  // The peer reads the answer's end; what it still sends is read until its
  // own end, or until the answer's time is out.
  c.phase = platform::shutdown_send(c.s) ? Connection::Phase::closing : Connection::Phase::done;
  c.answer_deadline_ms = platform::monotonic_ms() + kAnswerWait_ms;
}

// Sends the head first, then chunks: each is copied from the ring under lock_ and sent without it.
// This goes on until the ring has nothing more, the socket takes no more or the viewer is dropped.
// A new chunk is copied only when the staged one has gone out whole, since the copy overwrites it.
void ViewerServer::stream_to(Connection& c, int64_t now_ms) {
  if (c.answer_sent < c.answer.size()) {
    send_answer(c);
    if (c.phase != Connection::Phase::stream || c.answer_sent < c.answer.size()) {
      if (c.phase == Connection::Phase::done) leave(c, now_ms);
      return;
    }
  }
  for (;;) {
    if (c.staged_sent == c.staged_bytes) {
      StreamRing::Read r;
      {
        platform::MutexGuard guard(lock_);
        r = flags_ == nullptr ? ring_.read(c.position, c.staged.get(), kViewerChunkBytes)
                              : ring_.read(c.position, c.staged.get(), kViewerChunkBytes, c.select);
      }
      if (r.outcome == StreamRing::Outcome::let_go) {
        let_go(c, r.lag, now_ms);
        return;
      }
      // This can also follow a scan that moved the position but found none of the wanted packets.
      // The rest is left to a later turn, so a viewer of a rare PID does not hold up the loop.
      if (r.outcome == StreamRing::Outcome::nothing) return;
      // The rewriting is done in the viewer's own copy, so the ring stays as received for the
      // others.
      if (c.pat) rewrite_pat_packets(*c.pat, c.staged.get(), static_cast<int32_t>(r.bytes));
      c.staged_bytes = r.bytes;
      c.staged_sent = 0;
    }
    const int64_t n =
        platform::send_now(c.s, c.staged.get() + c.staged_sent, c.staged_bytes - c.staged_sent);
    if (n < 0) {
      leave(c, now_ms);
      return;
    }
    if (n == 0) break;
    c.staged_sent += static_cast<size_t>(n);
    c.sent += static_cast<uint64_t>(n);
    bytes_.fetch_add(static_cast<uint64_t>(n));
  }
  // A viewer whose socket takes nothing more is judged by its lag.
  uint64_t live = 0;
  {
    platform::MutexGuard guard(lock_);
    live = ring_.live();
  }
  // The ring would notice this only at the next read, which a viewer stuck on its staged chunk
  // does not reach.
  if (live - c.position > static_cast<uint64_t>(settings_.http_max_lag)) {
    let_go(c, live - c.position, now_ms);
  }
}

// Drops a viewer that is too slow and logs both rates, to set its reading against the stream. With
// 10 s since its start, 5,000,000 bytes sent and 20,000,000 arrived, the line says it read 500
// kB/s of a 2.0 MB/s stream.
void ViewerServer::let_go(Connection& c, uint64_t lag, int64_t now_ms) {
  // At least 1 ms, so that the rates below never divide by zero.
  const double seconds = static_cast<double>(std::max<int64_t>(now_ms - c.since_ms, 1)) / 1000.0;
  uint64_t live = 0;
  {
    platform::MutexGuard guard(lock_);
    live = ring_.live();
  }
  log_warning("Viewer %s let go: %" PRIu64
              " bytes behind the live stream (http_max_lag %d); it read %s of a %s stream.",
              c.name.c_str(), lag, settings_.http_max_lag,
              rate_text(static_cast<double>(c.sent) / seconds).c_str(),
              rate_text(static_cast<double>(live - c.first) / seconds).c_str());
  let_go_lag_.fetch_add(1);
  now_.fetch_sub(1);
  release_filters(c);
  // What is still queued for it would only go on being tried.
  c.reset_on_close = true;
  c.phase = Connection::Phase::done;
}

void ViewerServer::leave(Connection& c, int64_t now_ms) {
  if (c.phase != Connection::Phase::stream) {
    c.phase = Connection::Phase::done;
    return;
  }
  log_print("Viewer %s left after %.1f s, %" PRIu64 " bytes.", c.name.c_str(),
            static_cast<double>(now_ms - c.since_ms) / 1000.0, c.sent);
  now_.fetch_sub(1);
  release_filters(c);
  c.phase = Connection::Phase::done;
}

namespace {

// The filters a choice of PIDs asks for.
ViewerPids asked_of(const PidChoice& pids) {
  ViewerPids asked;
  for (size_t pid = 0; pid < pids.size(); ++pid) {
    if (pids[pid]) asked.set(pid);
  }
  return asked;
}

// "1, 2, 3": the programmes of the PAT, for a line.
std::string programme_list(const ProgrammeIndex& index) {
  std::string out;
  for (const IndexedProgramme& p : index.programmes()) {
    if (!out.empty()) out += ", ";
    out += std::to_string(p.number);
  }
  return out.empty() ? std::string("none") : out;
}

// What the index reads: 0, 0x11 and the PMT PIDs of the PAT.
PidChoice index_reads(const ProgrammeIndex& index) {
  PidChoice pids;
  for (const int32_t pid : index.wanted_pids()) pids.set(static_cast<size_t>(pid));
  return pids;
}

// How many packets the index reads at a time from the shared stream.
constexpr size_t kIndexReadBytes = size_t{64} * kPacketBytes;

}  // namespace

// Feeds index_ from the shared ring as one more reader with its own position. When it is not
// wanted only index_reading_ is cleared; the next start joins at the live point, since the bytes
// at the old position may have been overwritten meanwhile.
void ViewerServer::read_index(bool wanted) {
  if (!wanted) {
    index_reading_ = false;
    return;
  }
  if (!index_scratch_) {
    index_scratch_.reset(new (std::nothrow) uint8_t[kIndexReadBytes]);
    if (!index_scratch_) return;  // the viewers waiting for tables time out
  }
  if (!index_reading_) {
    index_reading_ = true;
    index_pids_ = index_reads(index_);
    platform::MutexGuard guard(lock_);
    index_position_ = ring_.live();
  }
  // The tables come a few times a second: a few reads a turn keep up.
  for (int round = 0; round < 8; ++round) {
    StreamRing::Read r;
    {
      platform::MutexGuard guard(lock_);
      r = ring_.read(index_position_, index_scratch_.get(), kIndexReadBytes,
                     PacketSelect{&index_pids_, kMarkClassic | kMarkViewers});
      // The tables repeat, so after falling behind it is enough to jump to the live point.
      if (r.outcome == StreamRing::Outcome::let_go) index_position_ = ring_.live();
    }
    if (r.outcome != StreamRing::Outcome::data) return;
    bool changed = false;
    for (size_t at = 0; at + kPacketBytes <= r.bytes; at += kPacketBytes) {
      // take() stands first: in the other order it would be skipped, and packets lost, once
      // changed is true.
      changed = index_.take(index_scratch_.get() + at) || changed;
    }
    if (changed) {
      index_pids_ = index_reads(index_);
    }
  }
}

// Keeps the worker's filters in step with index_pids_, one ticket at a time. index_pending_ is the
// set asked for, index_asked_ the set granted and index_refused_ the last one refused. It runs
// every turn and returns early while an answer is awaited or nothing has changed.
void ViewerServer::ask_index_filters(bool wanted) {
  if (worker_ == nullptr) return;
  if (!wanted) {
    if (index_ticket_ != 0) worker_->abandon(index_ticket_);
    index_ticket_ = 0;
    // The grace keeps the filters a while, so that the next viewer of a
    // programme finds its tables at once.
    if (index_granted_) worker_->leave(index_asked_);
    index_granted_ = false;
    index_asked_.reset();
    index_refused_.reset();
    return;
  }
  if (index_ticket_ != 0) {
    const std::optional<ViewerFilterResult> answer = worker_->answer(index_ticket_);
    if (!answer) return;
    index_ticket_ = 0;
    if (answer->refused) {
      index_refused_ = index_pending_;
      const int64_t now_ms = platform::monotonic_ms();
      if (index_lines_.pass(now_ms)) {
        log_warning(
            "The programmes' tables cannot all be read: SetFilter(pid=%d) failed with %d "
            "filters installed.",
            answer->pid, answer->others + answer->installed);
      }
      return;
    }
    // The old set is given back only after the new one was granted, so the tables stay asked for
    // through the change.
    if (index_granted_) worker_->leave(index_asked_);
    index_asked_ = index_pending_;
    index_granted_ = true;
  }
  const ViewerPids wanted_pids = asked_of(index_pids_);
  // Without the test against index_refused_, a refused set would be asked for again every turn. It
  // is tried again after the wanted PIDs change or the index has been out of use.
  if ((index_granted_ && wanted_pids == index_asked_) || wanted_pids == index_refused_) return;
  index_pending_ = wanted_pids;
  index_ticket_ = worker_->ask(wanted_pids);
}

// Decides each turn whether the tables suffice. Once a PAT is there, a service missing from it is
// refused at once, while a missing PMT, or for the playlist a missing SDT, is waited for until
// kProgrammeTablesWait_ms. After that the playlist is served without names, but the service is
// refused.
void ViewerServer::await_programme(Connection& c, int64_t now_ms) {
  const bool waited = now_ms - c.tables_since_ms >= timing::kProgrammeTablesWait_ms;
  const std::string wait_text = std::to_string(timing::kProgrammeTablesWait_ms / 1000) + " s";
  if (!index_.has_pat()) {
    if (waited) refuse(c, Refusal::no_tables, "no PAT has come within " + wait_text, now_ms);
    return;
  }
  if (c.playlist) {
    if (!index_.has_sdt() && !waited) return;
    serve_playlist(c, now_ms);
    return;
  }
  const IndexedProgramme* programme = index_.find(c.service);
  if (programme == nullptr) {
    refuse(c, Refusal::not_found,
           "service " + std::to_string(c.service) +
               " is not in the PAT (it lists: " + programme_list(index_) + ")",
           now_ms);
    return;
  }
  if (!programme->has_pmt) {
    if (waited) {
      refuse(
          c, Refusal::no_tables,
          "the PMT of service " + std::to_string(c.service) + " has not come within " + wait_text,
          now_ms);
    }
    return;
  }
  c.pids = index_.service_pid_choice(c.service);
  // Kept with the PIDs just copied, so that follow_programme() can tell when the index has newer
  // ones.
  c.pids_version = programme->pids_version;
  c.select = {&c.pids, kMarkClassic | kMarkViewers};
  c.asked = asked_of(c.pids);
  c.pat = std::make_unique<PatRewriter>(c.service);
  admit(c, now_ms);
}

// Follows changes of the programme's PIDs during the stream, with at most one request at the
// worker. While an answer is awaited nothing else is looked at; a further change is found
// afterwards, because pids_version still differs then.
void ViewerServer::follow_programme(Connection& c, int64_t now_ms) {
  if (c.reticket != 0) {
    const std::optional<ViewerFilterResult> answer = worker_->answer(c.reticket);
    if (!answer) return;
    c.reticket = 0;
    if (answer->refused) {
      if (programme_lines_.pass(now_ms)) {
        log_warning(
            "Viewer %s: service %d's new PIDs cannot all be received: SetFilter(pid=%d) "
            "failed.",
            c.name.c_str(), c.service, answer->pid);
      }
      return;
    }
    // The old filters are given back only once the new ones are granted, so PIDs in both sets stay
    // asked for throughout.
    if (c.granted) worker_->leave(c.asked);
    c.asked = c.reasked;
    c.granted = true;
    return;
  }
  const IndexedProgramme* programme = index_.find(c.service);
  if (programme == nullptr || !programme->has_pmt || programme->pids_version == c.pids_version) {
    return;
  }
  c.pids_version = programme->pids_version;
  // select points at c.pids, so the next read already takes the new PIDs and drops the old, before
  // the new filters are granted.
  c.pids = index_.service_pid_choice(c.service);
  if (programme_lines_.pass(now_ms)) {
    log_print("Viewer %s: service %d now has pids %s.", c.name.c_str(), c.service,
              pid_choice_text(c.pids).c_str());
  }
  if (worker_ == nullptr) return;
  c.reasked = asked_of(c.pids);
  c.reticket = worker_->ask(c.reasked);
}

void ViewerServer::serve_playlist(Connection& c, int64_t now_ms) {
  const HttpRequest& request = c.reader.request();
  uint32_t local = 0;
  uint16_t local_port = 0;
  char local_text[16] = "0.0.0.0";
  if (platform::local_ipv4(c.s, local, local_port)) platform::format_ipv4(local, local_text);
  const std::string host = playlist_host(request.host, local_text, local_port);
  const std::vector<PlaylistEntry> entries = playlist_entries(index_);
  const std::string body = write_playlist(entries, host);
  if (playlist_lines_.pass(now_ms)) {
    if (index_.has_sdt()) {
      log_print("Playlist for %s: %zu programmes, named from the SDT.", c.name.c_str(),
                entries.size());
    } else {
      log_warning(
          "Playlist for %s: %zu programmes without their names: no SDT has come within "
          "%" PRId64 " s.",
          c.name.c_str(), entries.size(), timing::kProgrammeTablesWait_ms / 1000);
    }
  }
  c.answer = document_response_head("audio/x-mpegurl; charset=utf-8", body.size());
  // For HEAD the head is made with the same body.size() as for GET, and only the body is left out.
  if (request.method != HttpMethod::head) c.answer += body;
  c.answer_sent = 0;
  c.answer_deadline_ms = now_ms + kAnswerWait_ms;
  c.phase = Connection::Phase::answer;
  send_answer(c);
}

}  // namespace tesmira
