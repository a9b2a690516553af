// Viewers of the HTTP port that come and go beside the classic client: a
// fixed number at once, each staying for a random time and then leaving, a
// new one taking its place at once. One thread reads them all, each through
// the receiver's checker, as fast as the stream comes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "stream_model.h"

namespace soak {

// What the viewers' port sends before the stream.
inline const std::string kViewerHead =
    "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

// The body of `path` as the viewers' port on 127.0.0.1:`port` answers a
// GET with 200; "" for any other answer.
std::string fetch_document(uint16_t port, const std::string& path);

// The sum of the samples of the family `name` in a text of metrics; -1
// when there is none.
int64_t metric_sum(const std::string& metrics, const std::string& name);

class ViewerCrowd {
 public:
  struct Totals {
    int opened = 0;      // connections made
    int headed = 0;      // of them, those that got the whole head
    int stayed = 0;      // left at their planned end, the program still sending
    int cut_short = 0;   // ended by the program before their planned end
    int at_the_end = 0;  // still there when the crowd stopped
    uint64_t bytes = 0;  // of stream, after the heads
    uint64_t packets = 0;
    uint64_t lost = 0;  // as injected
    uint64_t duplicates = 0;
    uint64_t restarts = 0;  // a new lock began while it watched
  };

  // `size` viewers at once on 127.0.0.1:`port`, each for `shortest` to
  // `longest` after its head, drawn from a generator seeded with `seed`.
  ViewerCrowd(const Injection& injection, uint16_t port, int size,
              std::chrono::milliseconds shortest, std::chrono::milliseconds longest, unsigned seed);
  ~ViewerCrowd();
  ViewerCrowd(const ViewerCrowd&) = delete;
  ViewerCrowd& operator=(const ViewerCrowd&) = delete;

  void start();
  // Closes every viewer and ends the thread; the figures are final then.
  void stop();

  // After stop().
  const Totals& totals() const { return totals_; }
  const std::vector<std::string>& failures() const { return failures_; }
  // The local ports of the viewers cut short, to find their lines.
  const std::vector<uint16_t>& cut_ports() const { return cut_ports_; }

 private:
  struct Viewer;
  enum class End { stayed, cut_short, at_the_end };
  void run();
  std::unique_ptr<Viewer> open();
  // Reads what `v` has; false once it has ended.
  bool read(Viewer& v);
  // Counts its figures, checks its stream and closes it.
  void finish(Viewer& v, End end);
  void fail(const std::string& what);

  const Injection& injection_;
  uint16_t port_;
  int size_;
  std::mt19937 random_;
  std::uniform_int_distribution<int64_t> life_ms_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  Totals totals_;
  std::vector<std::string> failures_;
  std::vector<uint16_t> cut_ports_;
};

}  // namespace soak
