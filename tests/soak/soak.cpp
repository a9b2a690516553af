// The soak: runs the program for a given time against the simulated receiver
// at 10 MB/s with injected faults, while clients of every kind take their
// turns on the one slot, viewers of the HTTP port come and go beside them and
// standard output stops draining now and then; then checks that the program
// is alive, that every client and viewer got the exact stream but for the
// faults and drops that are meant to happen, that its memory and descriptors
// stayed flat after warm-up and that its counters agree with what the
// receiver reports. Prints a summary; the exit code is 0 when all held.
//   tesmira_soak [minutes]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "crowd.h"
#include "harness.h"
#include "stream_model.h"

namespace soak {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using tesmira::e2e::kHeader;
using tesmira::e2e::PortReservation;
using tesmira::e2e::Process;
using tesmira::e2e::TempDir;

// The receiver's stream: 10 MB/s of counter packets on PID 256.
constexpr int64_t kBitrate = 80000000;
constexpr double kStreamBytesPerSecond = kBitrate / 8.0;
// A stall after every 100 MB (10 s of stream), long enough for a whole slow
// batch of 1000 ms, so the watchdog re-initialises the tuner when a client is served.
constexpr int64_t kStallAfterBytes = 100000000;
constexpr int kStallMs = 3000;
// Batches of up to 8 MiB: larger than the socket buffers, so a client that
// resets while reading is in the middle of one.
constexpr int kMaxBufferSize = 8 * 1024 * 1024;
// How the client kinds behave.
constexpr auto kPauseLength = 30s;        // the client that stops reading
constexpr auto kStdoutStallLength = 20s;  // standard output not drained
constexpr auto kReconnectPeriod = 2s;     // the client that reconnects
constexpr int kResetsPerTurn = 3;         // clients that reset mid-batch
constexpr uint64_t kResetAfterBytes = uint64_t{256} * 1024;
constexpr int kSmallReceiveBuffer = 64 * 1024;
// The next client must be served this soon after a paused one stopped reading:
// the send deadline plus a batch and a generous margin.
constexpr auto kTakeOverDeadline = 25s;
// While standard output is blocked the stream must still flow at this share
// of the receiver's rate.
constexpr double kMinShareWhileStdoutBlocked = 0.3;
// Memory may grow by this much after warm-up.
constexpr int64_t kMaxRssGrowthKib = 1024;
// What one connection may leave between the bytes sent and the bytes read: a
// batch (up to max_buffer_size and a quantum's worth more) and the socket buffers.
constexpr double kUnreadPerConnection = kMaxBufferSize + 2 * kStreamBytesPerSecond;
// Waits for the program: generous for a loaded machine.
constexpr auto kWait = 20s;
// The viewers of the HTTP port: this many at once, each staying 1 to 5 s.
constexpr int kViewers = 50;
constexpr auto kViewerShortest = 1s;
constexpr auto kViewerLongest = 5s;
constexpr unsigned kViewerSeed = 28;
// Places for them. A viewer that closed holds its place until a send to it
// fails, and while the stream stalls nothing is sent: each viewer's place
// may be held meanwhile by up to five that left before it (each stays a
// second at least; the stall and the re-initialisation after it take less
// than five).
constexpr int kViewerPlaces = 6 * kViewers;
// How far a viewer may fall behind: more than the whole stream of its stay
// and then some, so that none is let go for reading late on a loaded machine.
constexpr int kViewerLag = 64 * 1024 * 1024;
static_assert(kViewerLag > 6 * kStreamBytesPerSecond, "a viewer's stay and a second fit");
// Faults every n-th counter packet (primes, so they seldom meet).
Injection soak_injection() {
  Injection injection;
  injection.every = {7919, 10007, 4001, 9001, 6007};
  return injection;
}

// Matches a message that starts with `prefix`.
std::function<bool(const std::string&)> starting(const std::string& prefix) {
  return [prefix](const std::string& m) { return m.rfind(prefix, 0) == 0; };
}

// Totals over the connections of one client kind.
struct KindTotals {
  int connections = 0;
  uint64_t bytes = 0;
  uint64_t packets = 0;
  uint64_t lost = 0;
  uint64_t duplicates = 0;
  uint64_t restarts = 0;
};

// One status-line figure, "d: 12" -> 12, or -1.
int64_t status_field(const std::string& line, const std::string& name) {
  const size_t at = line.find(name + ": ");
  if (at == std::string::npos) return -1;
  return std::atoll(line.c_str() + at + name.size() + 2);
}

// "s: 5.12M" -> bytes (rounded as shown), or -1.
double status_size(const std::string& line, const std::string& name) {
  const size_t at = line.find(name + ": ");
  if (at == std::string::npos) return -1;
  char* end = nullptr;
  const char* start = line.c_str() + at + name.size() + 2;
  double value = std::strtod(start, &end);
  if (end == start) return 0;
  if (*end == 'K') value *= 1024;
  if (*end == 'M') value *= 1024.0 * 1024;
  if (*end == 'G') value *= 1024.0 * 1024 * 1024;
  return value;
}

// One line of the receiver's statistics file.
struct StatsLine {
  std::string event;
  uint64_t produced = 0;
  uint64_t first = 0;  // injection count of the first packet delivered; 0 none
  uint64_t delivered = 0;
  std::map<std::string, uint64_t> faults;
};

std::vector<StatsLine> read_stats(const std::string& path) {
  std::vector<StatsLine> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    StatsLine s;
    std::string lane;
    std::string number;
    words >> s.event >> lane >> number;
    for (std::string name, value; words >> name >> value;) {
      const uint64_t v = std::strtoull(value.c_str(), nullptr, 10);
      if (name == "produced") {
        s.produced = v;
      } else if (name == "first") {
        s.first = v;
      } else if (name == "delivered") {
        s.delivered = v;
      } else {
        s.faults[name] = v;
      }
    }
    out.push_back(s);
  }
  return out;
}

// The descriptors process `pid` has open, or -1.
int64_t open_descriptors(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return -1;
  int64_t n = 0;
  for (const auto& entry : it) {
    (void)entry;
    ++n;
  }
  return n;
}

class Soak {
 public:
  explicit Soak(double minutes)
      : total_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(minutes * 60))),
        injection_(soak_injection()) {}

  int run();

 private:
  bool start_program();
  void viewer_checks();
  void pause_turn();
  void reset_turn();
  void reconnect_turn(Clock::time_point until);
  void steady_turn(std::chrono::seconds length);
  void final_checks();
  void print_summary();

  void fail(const std::string& what) {
    std::lock_guard<std::mutex> hold(failures_mutex_);
    failures_.push_back(what);
  }
  // Adds a finished connection to its kind and checks its stream.
  void account(const std::string& kind, const StreamClient& client);
  Clock::duration left() const { return start_ + total_ - Clock::now(); }
  static void sleep_until(Clock::time_point t) { std::this_thread::sleep_until(t); }

  Clock::duration total_;
  Injection injection_;
  TempDir dir_;
  PortReservation port_;
  Process child_;
  Clock::time_point start_;
  std::mutex failures_mutex_;
  std::vector<std::string> failures_;
  std::map<std::string, KindTotals> kinds_;
  PortReservation http_port_;
  std::unique_ptr<ViewerCrowd> crowd_;
  int64_t fds_start_ = -1;  // before the first viewer
  int64_t fds_warm_ = -1;
  int64_t fds_peak_ = -1;
  int64_t fds_end_ = -1;  // once every viewer and client has gone
  std::map<std::string, uint64_t> viewer_metrics_;
  int64_t rss_warm_kib_ = -1;
  int64_t rss_end_kib_ = -1;
  int64_t rss_peak_kib_ = -1;
  std::vector<double> stdout_stall_rates_;  // bytes/s a client got while stdout was blocked
  std::vector<size_t> stdout_bursts_;       // log bytes that came in the second after
  std::vector<double> take_over_s_;         // from a pause to the next client's header
  int64_t d_program_ = -1;
  uint64_t d_expected_ = 0;
  int reinit_count_ = 0;
  size_t lock_ends_ = 0;
  int late_filters_ = 0;  // locks whose first packets came before the filter
  double s_program_ = 0;
  int exit_code_ = -1;
};

bool Soak::start_program() {
  if (dir_.path().empty() || port_.port() == 0 || http_port_.port() == 0) {
    fail("no temporary directory or port");
    return false;
  }
  std::ostringstream ini;
  ini << "kelvane = " << tesmira::e2e::sim_driver() << "\n"
      << "tuner = 11778000 V 27500000 3/4\npids = 256\nlisten_ip = 127.0.0.1\n"
      << "listen_port = " << port_.port() << "\npriority = 0\nrefresh = 1\n"
      << "max_buffer_size = " << kMaxBufferSize << "\n"
      << "http_port = " << http_port_.port() << "\nhttp_max_clients = " << kViewerPlaces
      << "\nhttp_max_lag = " << kViewerLag << "\n";
  dir_.write("tesmira.ini", ini.str());
  std::ostringstream sim;
  sim << "stats = stats\nhold_file = hold\nblock_packets = 64\ninject.pid = 256\n";
  for (int i = 0; i < kFaultCount; ++i) {
    sim << "inject." << kFaultNames[static_cast<size_t>(i)]
        << "_every = " << injection_.every[static_cast<size_t>(i)] << "\n";
  }
  sim << "stall.after_bytes = " << kStallAfterBytes << "\nstall.ms = " << kStallMs
      << "\nstall.repeat = 1\n"
      << "[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
      << "fec = 3/4\nbitrate = " << kBitrate << "\n";
  dir_.write("sim.conf", sim.str());
  // Its standard output through a pipe of one page that the soak stops
  // draining now and then; standard error to a file.
  child_.stderr_to(dir_.file("stderr"));
  child_.one_page_pipe();
  if (!child_.start({tesmira::e2e::tesmira_binary()}, dir_.path(),
                    {{"KELVANE_SIM_CONFIG", dir_.file("sim.conf")}})) {
    fail("cannot start " + tesmira::e2e::tesmira_binary());
    return false;
  }
  if (!child_.wait_for_from(0, starting("Waiting for client to connect..."), kWait) ||
      !child_.wait_for_from(0, starting("!!  c=client connection"), kWait) ||
      !child_.wait_for_from(
          0, starting("Listening on 127.0.0.1:" + std::to_string(http_port_.port())), kWait)) {
    fail("the program did not start up");
    return false;
  }
  return true;
}

void Soak::account(const std::string& kind, const StreamClient& client) {
  KindTotals& t = kinds_[kind];
  const ksim::CounterCheck& c = client.check();
  ++t.connections;
  t.bytes += c.bytes();
  t.packets += c.packets();
  t.lost += c.lost_as_injected();
  t.duplicates += c.duplicates();
  t.restarts += c.restarts();
  const std::string which = kind + " client " + std::to_string(t.connections);
  if (!c.fault().empty()) fail(which + ": " + c.fault());
  if (c.gaps() > 0) {
    fail(which + ": " + std::to_string(c.gap_packets()) + " packets missing in " +
         std::to_string(c.gaps()) + " gaps");
  }
}

// A client that stops reading for 30 s while another waits in the listen queue;
// meanwhile standard output stops draining for 20 s.
void Soak::pause_turn() {
  StreamClient paused(injection_, kHeader);
  if (!paused.connect(port_.port()) || !paused.read_header(kWait)) {
    return fail("pause: the client got no header");
  }
  paused.read_for(1s);
  const Clock::time_point pause = Clock::now();

  StreamClient next(injection_, kHeader);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> next_bytes{0};
  bool next_header = false;
  if (!next.connect(port_.port())) return fail("pause: the next client cannot connect");
  std::thread reader([&] {
    next_header = next.read_header(kTakeOverDeadline);
    while (next_header && !stop && !next.peer_closed()) next_bytes += next.read_for(100ms);
  });

  sleep_until(pause + 2s);
  child_.pause_output();
  const Clock::time_point blocked = Clock::now();
  sleep_until(blocked + kStdoutStallLength);
  const uint64_t bytes_at_unblock = next_bytes;
  const Clock::time_point unblocked = Clock::now();
  const size_t lines_at_unblock = child_.line_count();
  child_.resume_output();
  // What the program held back comes at once: more than the pipe holds shows
  // that its output was blocked and it kept the lines meanwhile.
  sleep_until(unblocked + 1s);
  size_t burst = 0;
  for (const Process::Received& line : child_.received(lines_at_unblock)) {
    if (line.at <= unblocked + 1s) burst += line.message.size() + 13;
  }
  stdout_bursts_.push_back(burst);
  if (burst <= static_cast<size_t>(Process::kOnePage)) {
    fail("stdout blocked: only " + std::to_string(burst) + " bytes of log came after it");
  }

  sleep_until(pause + kPauseLength);
  // What the paused client still finds; then the program must have let it go.
  paused.read_for(kWait);
  if (!paused.peer_closed()) fail("pause: the paused client was never let go");
  account("pause", paused);

  sleep_until(Clock::now() + 2s);
  stop = true;
  reader.join();
  if (!next_header) {
    fail("pause: the next client got no header within " +
         std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(kTakeOverDeadline).count()) +
         " s of the pause");
  } else {
    const Clock::time_point served = *next.header_time();
    take_over_s_.push_back(std::chrono::duration<double>(served - pause).count());
    const double window =
        std::chrono::duration<double>(unblocked - std::max(served, blocked)).count();
    if (window >= 3) {
      const double rate = static_cast<double>(bytes_at_unblock) / window;
      stdout_stall_rates_.push_back(rate);
      if (rate < kMinShareWhileStdoutBlocked * kStreamBytesPerSecond) {
        fail("stdout blocked: the stream fell to " + std::to_string(rate / 1e6) + " MB/s");
      }
    }
  }
  next.close();
  account("waiting", next);
}

// Clients with a small receive buffer that reset after 256 KiB, in the middle
// of a batch of up to 8 MiB.
void Soak::reset_turn() {
  for (int i = 0; i < kResetsPerTurn; ++i) {
    StreamClient client(injection_, kHeader);
    client.connect(port_.port(), kSmallReceiveBuffer);
    if (!client.read_header(kWait)) return fail("reset: a client got no header");
    client.read_for(kWait, kResetAfterBytes);
    client.reset();
    account("reset", client);
  }
}

// A client that closes and connects again every 2 s.
void Soak::reconnect_turn(Clock::time_point until) {
  while (Clock::now() + kReconnectPeriod <= until) {
    StreamClient client(injection_, kHeader);
    client.connect(port_.port());
    if (!client.read_header(kWait)) return fail("reconnect: a client got no header");
    client.read_for(kReconnectPeriod);
    client.close();
    account("reconnect", client);
  }
}

void Soak::steady_turn(std::chrono::seconds length) {
  StreamClient client(injection_, kHeader);
  client.connect(port_.port());
  if (!client.read_header(kWait)) return fail("steady: the client got no header");
  client.read_for(length);
  client.close();
  account("steady", client);
}

// The program's figures against the receiver's, with the stream frozen.
void Soak::final_checks() {
  if (!child_.running()) {
    fail("the program died");
    return;
  }
  rss_end_kib_ = child_.rss_kib();
  dir_.write("hold", "");
  const Clock::time_point deadline = Clock::now() + kWait;
  std::vector<StatsLine> stats;
  auto held = [&] {
    stats = read_stats(dir_.file("stats"));
    return !stats.empty() && stats.back().event == "hold";
  };
  while (!held() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!held()) return fail("the receiver did not hold");
  // Three status lines printed after the hold began: the last two agree.
  size_t from = child_.line_count();
  std::vector<std::string> status;
  while (status.size() < 3) {
    const auto at = child_.wait_for_from(from, starting("in: "), kWait);
    if (!at) return fail("no status line while the stream was held");
    status.push_back(child_.received(*at)[0].message);
    from = *at + 1;
  }
  d_program_ = status_field(status[2], "d");
  s_program_ = status_size(status[2], "s");
  if (status_field(status[1], "d") != d_program_) fail("d changed while the stream was held");

  ContinuityFollower follower(injection_);
  for (const StatsLine& s : stats) {
    // The injection count n is counter packet k = n - 1.
    follower.follow_lock(s.first > 0 ? s.first - 1 : 0, s.delivered);
    if (s.first > 1) ++late_filters_;
    const auto expected = follower.faults_among(s.produced);
    for (int i = 0; i < kFaultCount; ++i) {
      const std::string name(kFaultNames[static_cast<size_t>(i)]);
      if (s.faults.at(name) != expected[static_cast<size_t>(i)]) {
        fail(std::string("the receiver reports ") + std::to_string(s.faults.at(name)) + " " + name +
             " among " + std::to_string(s.produced) + " packets");
      }
    }
  }
  d_expected_ = follower.breaks();
  if (d_program_ != static_cast<int64_t>(d_expected_)) {
    fail("d is " + std::to_string(d_program_) + ", the receiver's packets make " +
         std::to_string(d_expected_));
  }
  uint64_t received = 0;
  int connections = 0;
  for (const auto& [kind, t] : kinds_) {
    received += t.bytes;
    connections += t.connections;
  }
  // s counts the batches sent whole. A connection that ends leaves up to a
  // batch unsent and whatever the socket buffers held unread.
  const double slack = static_cast<double>(connections) * kUnreadPerConnection;
  if (std::abs(s_program_ - static_cast<double>(received)) > slack + 0.01 * s_program_) {
    fail("s is " + std::to_string(s_program_ / 1e6) + " MB, the clients received " +
         std::to_string(static_cast<double>(received) / 1e6) + " MB");
  }
  std::error_code ignored;
  std::filesystem::remove(dir_.file("hold"), ignored);

  child_.signal(SIGTERM);
  const auto code = child_.wait_exit(kWait);
  exit_code_ = code ? *code : -1;
  if (!code) fail("no exit within 20 s of SIGTERM");
  if (code && *code != 0) fail("exit code " + std::to_string(*code) + " after SIGTERM");

  // Every re-initialisation ended one lock; the final close ended the last.
  stats = read_stats(dir_.file("stats"));
  lock_ends_ = static_cast<size_t>(std::count_if(
      stats.begin(), stats.end(), [](const StatsLine& s) { return s.event == "lock_end"; }));
  const std::string reinit = "Datastream lost. Reinit tuner count = ";
  for (const Process::Received& line : child_.received()) {
    if (line.message.rfind(reinit, 0) == 0) {
      reinit_count_ = std::max(reinit_count_, std::atoi(line.message.c_str() + reinit.size()));
    }
  }
  if (reinit_count_ < 1) fail("the watchdog never fired");
  if (lock_ends_ != static_cast<size_t>(reinit_count_) + 1) {
    fail(std::to_string(reinit_count_) + " re-initialisations, but the receiver saw " +
         std::to_string(lock_ends_) + " locks end");
  }
}

// Ends the viewers, then: each got its stream whole; none was cut short;
// the program's descriptors come back to where they were before the first,
// and its figures count what the viewers saw.
void Soak::viewer_checks() {
  crowd_->stop();
  for (const std::string& f : crowd_->failures()) fail(f);
  const ViewerCrowd::Totals& t = crowd_->totals();
  if (t.cut_short > 0) {
    std::string what = std::to_string(t.cut_short) + " viewers cut short before their planned end";
    const std::vector<std::string> lines = child_.messages();
    // The lines of the first few tell why.
    const std::vector<uint16_t>& ports = crowd_->cut_ports();
    for (size_t i = 0; i < std::min<size_t>(ports.size(), 5); ++i) {
      const uint16_t port = ports[i];
      const std::string name = "Viewer 127.0.0.1:" + std::to_string(port) + " ";
      for (const std::string& line : lines) {
        if (line.rfind(name, 0) == 0 && line.find(" connected to ") == std::string::npos) {
          what += "; " + line;
        }
      }
    }
    fail(what);
  }
  if (!child_.running()) return;
  tesmira::e2e::poll_until([&] {
    fds_end_ = open_descriptors(child_.pid());
    return fds_end_ <= fds_start_;
  });
  if (fds_end_ > fds_start_) {
    fail(std::to_string(fds_end_) + " descriptors open once every viewer had gone, " +
         std::to_string(fds_start_) + " before the first came");
  }
  // The documents follow the status tick: the one that shows nobody left.
  std::string metrics;
  tesmira::e2e::poll_until([&] {
    metrics = fetch_document(http_port_.port(), "/metrics");
    return metric_sum(metrics, "tesmira_viewers") == 0;
  });
  for (const char* name : {"tesmira_viewers", "tesmira_viewers_served_total",
                           "tesmira_viewers_let_go_total", "tesmira_viewers_refused_total"}) {
    viewer_metrics_[name] = static_cast<uint64_t>(metric_sum(metrics, name));
  }
  if (metric_sum(metrics, "tesmira_viewers") != 0) {
    return fail("the viewers' metrics never showed them all gone");
  }
  const uint64_t served = viewer_metrics_["tesmira_viewers_served_total"];
  if (served < static_cast<uint64_t>(t.headed) || served > static_cast<uint64_t>(t.opened)) {
    fail("the program served " + std::to_string(served) + " viewers; " + std::to_string(t.headed) +
         " got their head of " + std::to_string(t.opened));
  }
  if (viewer_metrics_["tesmira_viewers_let_go_total"] != 0) {
    fail(std::to_string(viewer_metrics_["tesmira_viewers_let_go_total"]) + " viewers let go");
  }
  if (viewer_metrics_["tesmira_viewers_refused_total"] != 0) {
    fail(std::to_string(viewer_metrics_["tesmira_viewers_refused_total"]) + " viewers refused");
  }
}

int Soak::run() {
  start_ = Clock::now();
  if (!start_program()) {
    print_summary();
    return 1;
  }
  fds_start_ = open_descriptors(child_.pid());
  crowd_ = std::make_unique<ViewerCrowd>(injection_, http_port_.port(), kViewers, kViewerShortest,
                                         kViewerLongest, kViewerSeed);
  crowd_->start();
  // Memory is sampled every second; warm-up ends after the first pause and resets,
  // which fill the input buffer and the send buffer to their highest marks.
  std::atomic<bool> sampling{true};
  std::atomic<bool> warm{false};
  std::thread sampler([&] {
    while (sampling) {
      const int64_t rss = child_.rss_kib();
      if (warm && rss > rss_peak_kib_) rss_peak_kib_ = rss;
      const int64_t fds = open_descriptors(child_.pid());
      if (warm && fds > fds_peak_) fds_peak_ = fds;
      std::this_thread::sleep_for(1s);
    }
  });

  constexpr auto kEnd = 5s;  // the hold, the checks and the exit
  constexpr auto kSteady = 3s;
  bool first = true;
  while (failures_.empty()) {
    pause_turn();
    reset_turn();
    if (first) {
      rss_warm_kib_ = child_.rss_kib();
      fds_warm_ = open_descriptors(child_.pid());
      warm = true;
      first = false;
    }
    // A full cycle takes about a minute and a half; the last reconnect turn
    // takes what is left.
    const bool last = left() < kEnd + 150s;
    const auto reconnect = last ? left() - kEnd - kSteady : Clock::duration(40s);
    reconnect_turn(Clock::now() + reconnect);
    steady_turn(kSteady);
    if (last) break;
  }
  sampling = false;
  sampler.join();
  viewer_checks();
  if (failures_.empty() || child_.running()) final_checks();
  if (rss_warm_kib_ > 0 && rss_end_kib_ > 0 && rss_end_kib_ - rss_warm_kib_ > kMaxRssGrowthKib) {
    fail("RSS grew by " + std::to_string(rss_end_kib_ - rss_warm_kib_) + " KiB after warm-up");
  }
  print_summary();
  return failures_.empty() ? 0 : 1;
}

void Soak::print_summary() {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::printf("soak: %.0f s against the simulated receiver at %.0f MB/s\n", seconds,
              kStreamBytesPerSecond / 1e6);
  for (const auto& [kind, t] : kinds_) {
    std::printf("  %-9s %4d connections, %8.1f MB, %10" PRIu64 " packets checked, %6" PRIu64
                " lost as injected, %5" PRIu64 " duplicates, %3" PRIu64
                " restarts after a re-init\n",
                kind.c_str(), t.connections, static_cast<double>(t.bytes) / 1e6, t.packets, t.lost,
                t.duplicates, t.restarts);
  }
  if (crowd_) {
    const ViewerCrowd::Totals& v = crowd_->totals();
    std::printf(
        "  viewers   %4d connections, %8.1f MB, %10" PRIu64 " packets checked, %6" PRIu64
        " lost as injected, %5" PRIu64 " duplicates, %3" PRIu64 " restarts after a re-init\n",
        v.opened, static_cast<double>(v.bytes) / 1e6, v.packets, v.lost, v.duplicates, v.restarts);
    std::printf(
        "  viewers %d at once for %lld to %lld s each: %d stayed to their planned end, %d "
        "cut short, %d there at the end\n",
        kViewers, static_cast<long long>(kViewerShortest.count()),
        static_cast<long long>(kViewerLongest.count()), v.stayed, v.cut_short, v.at_the_end);
    std::printf("  viewers by the program's metrics: served %" PRIu64 ", let go %" PRIu64
                ", refused %" PRIu64 "\n",
                viewer_metrics_["tesmira_viewers_served_total"],
                viewer_metrics_["tesmira_viewers_let_go_total"],
                viewer_metrics_["tesmira_viewers_refused_total"]);
  }
  for (double t : take_over_s_) std::printf("  next client served %.1f s after a pause\n", t);
  for (double r : stdout_stall_rates_) {
    std::printf("  stream while stdout was blocked: %.1f MB/s\n", r / 1e6);
  }
  // What the program's log writer reports of the lines it could not write.
  const std::string dropped = " log lines dropped";
  uint64_t dropped_lines = 0;
  for (const Process::Received& line : child_.received()) {
    const size_t at = line.message.find(dropped);
    if (at != std::string::npos && at > 0)
      dropped_lines += std::strtoull(line.message.c_str(), nullptr, 10);
  }
  for (size_t b : stdout_bursts_) {
    std::printf("  log bytes that came in the second after stdout drained again: %zu\n", b);
  }
  // The largest batch sets how much of the send buffer has ever been written.
  const std::string sending = "Sending ";
  int64_t largest_batch = 0;
  for (const Process::Received& line : child_.received()) {
    if (line.message.rfind(sending, 0) == 0) {
      largest_batch =
          std::max<int64_t>(largest_batch, std::atoll(line.message.c_str() + sending.size()));
    }
  }
  std::printf("  largest batch %.1f MB\n", static_cast<double>(largest_batch) / 1e6);
  std::printf("  log lines the program reported dropped while stdout was blocked: %" PRIu64 "\n",
              dropped_lines);
  std::printf("  continuity breaks: program %" PRId64 ", expected from the receiver %" PRIu64 "\n",
              d_program_, d_expected_);
  std::printf(
      "  watchdog re-initialisations %d, locks ended %zu (%d before their filter was in);"
      " bytes sent (s) %.1f MB\n",
      reinit_count_, lock_ends_, late_filters_, s_program_ / 1e6);
  std::printf("  RSS after warm-up %" PRId64 " KiB, at the end %" PRId64 " KiB, peak %" PRId64
              " KiB\n",
              rss_warm_kib_, rss_end_kib_, rss_peak_kib_);
  std::printf("  descriptors before the first viewer %" PRId64 ", after warm-up %" PRId64
              ", peak %" PRId64 ", once all had gone %" PRId64 "\n",
              fds_start_, fds_warm_, fds_peak_, fds_end_);
  std::printf("  exit code after SIGTERM %d\n", exit_code_);
  if (failures_.empty()) {
    std::printf("soak: passed\n");
    return;
  }
  for (const std::string& f : failures_) std::printf("  FAILED: %s\n", f.c_str());
  // A program that ended by itself says how, and what it wrote on standard error.
  if (exit_code_ < 0 && !child_.running()) {
    const std::optional<int> code = child_.wait_exit(0ms);
    std::printf("  the program ended by itself: %s %d\n",
                code && *code > 128 ? "signal" : "exit code",
                code ? (*code > 128 ? *code - 128 : *code) : -1);
    std::istringstream err(dir_.read("stderr"));
    for (std::string line; std::getline(err, line);) std::printf("    stderr: %s\n", line.c_str());
  }
  const std::vector<Process::Received> lines = child_.received();
  std::printf("  last lines of the program's log:\n");
  for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) {
    std::printf("    %s\n", lines[i].message.c_str());
  }
  std::printf("soak: FAILED\n");
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (minutes <= 0) {
    std::fprintf(stderr, "usage: tesmira_soak [minutes]\n");
    return 2;
  }
  // A client whose peer is gone must not end the soak.
  ::signal(SIGPIPE, SIG_IGN);
  soak::Soak soak(minutes);
  return soak.run();
}
