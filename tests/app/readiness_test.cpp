#include "app/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tesmira {
namespace {

// The notices sent, in order. One test at a time uses it.
std::vector<std::string>& notices() {
  static std::vector<std::string> sent;
  return sent;
}
void record(const char* state) { notices().emplace_back(state); }

class ReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override { notices().clear(); }
};

// READY=1 comes with the second of the two steps, in either order; the
// reasons the port was not served before go out as STATUS= and are replaced.
TEST_F(ReadinessTest, ReadyOnlyOnceStartUpIsDoneAndThePortListens) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // "done", "listens", or a reason
    std::vector<std::string> sent;
  };
  const std::string line = "Listening on 127.0.0.1:801";
  const std::string taken = "Cannot bind 127.0.0.1:801: Address already in use";
  const Case cases[] = {
      {"start-up, then the port", {"done", "listens"}, {"READY=1"}},
      {"the port, then start-up", {"listens", "done"}, {"READY=1"}},
      {"start-up alone", {"done"}, {}},
      {"the port alone", {"listens"}, {}},
      {"a taken port, freed later",
       {taken, "done", "other\nreason", "listens"},
       {"STATUS=" + taken, "STATUS=other reason", "READY=1\nSTATUS=" + line}},
      {"a taken port that stays taken", {"done", taken}, {"STATUS=" + taken}},
      {"a reason after listening", {"listens", "done", taken, "listens", "done"}, {"READY=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    notices().clear();
    Readiness readiness(record);
    for (const std::string& step : c.steps) {
      if (step == "done") {
        readiness.start_up_done();
      } else if (step == "listens") {
        readiness.port_listens(line);
      } else {
        readiness.port_not_served(step);
      }
    }
    EXPECT_EQ(notices(), c.sent);
  }
}

// The two steps on two threads at once: one READY=1, never two or none.
TEST_F(ReadinessTest, TwoThreadsAtOnceSendOneReady) {
  static std::atomic<int> readies{0};
  for (int round = 0; round < 200; ++round) {
    readies.store(0);
    Readiness readiness([](const char* state) {
      if (std::string(state).rfind("READY=1", 0) == 0) readies.fetch_add(1);
    });
    std::atomic<bool> go{false};
    std::thread server([&] {
      while (!go.load()) {
      }
      readiness.port_listens("Listening on 127.0.0.1:801");
    });
    go.store(true);
    readiness.start_up_done();
    server.join();
    EXPECT_EQ(readies.load(), 1) << round;
  }
}

}  // namespace
}  // namespace tesmira
