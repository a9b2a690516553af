#include "app/readiness.h"

#include <algorithm>

#include "never_destroyed.h"

namespace tesmira {

namespace {

// One assignment per line in a notice: a line feed in the text would start
// another.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

void Readiness::start_up_done() {
  const unsigned before = done_.fetch_or(kStartUpDone);
  if ((before & kListening) != 0 && (before & kStartUpDone) == 0) both_done();
}

void Readiness::port_listens(const std::string& line) {
  // The one thread that calls it writes the line before its bit goes up.
  if ((done_.load() & kListening) != 0) return;
  line_ = line;
  const unsigned before = done_.fetch_or(kListening);
  if ((before & kStartUpDone) != 0) both_done();
}

void Readiness::port_not_served(const std::string& why) {
  // Once the port listens, READY=1 has said all there is.
  if ((done_.load() & kListening) != 0) return;
  status_sent_.store(true);
  notify_(("STATUS=" + one_line(why)).c_str());
}

// Runs once, on the thread whose step came second.
void Readiness::both_done() {
  if (status_sent_.load()) {
    // The earlier reason would otherwise stay on show.
    notify_(("READY=1\nSTATUS=" + one_line(line_)).c_str());
  } else {
    notify_("READY=1");
  }
}

Readiness& program_readiness() {
  static NeverDestroyed<Readiness> readiness;
  return readiness.get();
}

}  // namespace tesmira
