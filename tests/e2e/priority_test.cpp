// Thread priorities as the system shows them: every thread of the process at
// its class's normal level, the main thread two steps below; and the class's
// name as the first lines of the log give it (every value's name is in the
// start-up's unit tests).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

// Calls `each` with the id and the /proc folder of every thread of `pid`.
void for_each_thread(pid_t pid, const std::function<void(int, const std::string&)>& each) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (tasks == nullptr) return;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    each(std::atoi(entry->d_name), dir + "/" + entry->d_name);
  }
  closedir(tasks);
}

// The nice value of every thread of `pid`, by thread id.
std::map<int, int> thread_nice_values(pid_t pid) {
  std::map<int, int> nice;
  for_each_thread(pid, [&](int tid, const std::string& task) {
    std::ifstream in(task + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return;
    // After the name: state (field 3) ... nice (field 19).
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
      if (i == 19) nice[tid] = std::atoi(field.c_str());
    }
  });
  return nice;
}

// The name of every thread of `pid` (its comm), as top -H and ps show them.
std::multiset<std::string> thread_names(pid_t pid) {
  std::multiset<std::string> names;
  for_each_thread(pid, [&](int, const std::string& task) {
    std::ifstream in(task + "/comm");
    std::string name;
    if (std::getline(in, name)) names.insert(name);
  });
  return names;
}

// Whether this process may raise a priority (CAP_SYS_NICE, bit 23).
bool may_raise_priority() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("CapEff:", 0) == 0) {
      return ((std::stoull(line.substr(7), nullptr, 16) >> 23) & 1U) != 0;
    }
  }
  return false;
}

// Every thread but the main one at `normal`, the main one at `normal` + 2.
void expect_levels(pid_t pid, int normal, size_t at_least) {
  std::map<int, int> nice;
  ASSERT_TRUE(poll_until([&] {
    nice = thread_nice_values(pid);
    return nice.size() >= at_least;
  }));
  for (const auto& [tid, value] : nice) {
    EXPECT_EQ(value, tid == pid ? normal + 2 : normal) << "thread " << tid;
  }
}

// Main thread, net_in, the log writer and the receiver's two delivery
// threads: those of the start, then those a re-initialisation starts from
// net_in.
TEST(Priority, EveryThreadAtItsClassLevelAndTheMainThreadTwoBelow) {
  const int inherited = getpriority(PRIO_PROCESS, 0);
  struct Case {
    int priority;
    int normal;  // the class's nice value, when it may be had
    const char* name;
  };
  for (const Case c : {Case{1, -10, "High"}, Case{0, 0, "Normal"}}) {
    SCOPED_TRACE(c.priority);
    const int normal = may_raise_priority() ? c.normal : std::max(inherited, c.normal);
    SimRun run(kTunedDefaultSky + "pids = 256 4096\npriority = " + std::to_string(c.priority) +
                   "\nkicker_stream_speed = 2000000000\nmax_buffering_time = 200\n",
               "delivery_threads = 2\n");
    ASSERT_TRUE(run.start_up());
    const std::vector<std::string> m = run.process().messages();
    ASSERT_GE(m.size(), 2U);
    EXPECT_EQ(m[0], "** conf_int: priority=" + std::to_string(c.priority));
    EXPECT_EQ(m[1], std::string("Priority: ") + c.name);
    expect_levels(run.process().pid(), normal, 4);
    TcpClient client;
    ASSERT_TRUE(connect_to_stream(client, run.port()));
    ASSERT_TRUE(
        wait_count_reading(run.process(), client, "Datastream lost. Reinit tuner count = 1", 1));
    expect_levels(run.process().pid(), normal, 4);
    EXPECT_EQ(run.stop(), 0);
  }
}

// A priority the system refuses: the line after the priority line says
// what was refused, why, and what would allow it; start-up goes on. A user
// namespace of its own leaves the program without any right to raise its
// priority on this host, as an ordinary user is.
TEST(Priority, ARefusedClassIsSaidRightAfterThePriorityLine) {
  const std::string unshare = "/usr/bin/unshare";  // util-linux
  if (access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << unshare;
  {
    // Some hosts (and containers) allow no user namespace without privilege.
    TempDir scratch;
    Process probe;
    ASSERT_TRUE(probe.start({unshare, "-U", "/bin/true"}, scratch.path()));
    if (probe.wait_exit() != 0) GTEST_SKIP() << unshare << " -U cannot make a user namespace here";
  }
  const int inherited = getpriority(PRIO_PROCESS, 0);
  if (inherited > 0) GTEST_SKIP() << "the tests run at nice " << inherited;
  const std::string running = "; running at nice " + std::to_string(inherited);
  struct Case {
    int priority;
    std::string priority_line;
    std::string next;  // "" when nothing was refused
  };
  const Case cases[] = {
      {1, "Priority: High",
       "Priority High not granted: nice -10 refused (Permission denied); root, CAP_SYS_NICE or a "
       "\"nice\" limit of -10 in /etc/security/limits.conf would allow it" +
           running},
      {2, "Priority: Realtime",
       "Priority Realtime not granted: the round-robin real-time policy refused (Operation not "
       "permitted), and nice -20 refused (Permission denied); root, CAP_SYS_NICE or an \"rtprio\" "
       "limit of 1 in /etc/security/limits.conf would allow it, where no RestrictRealtime= of a "
       "systemd unit forbids it" +
           running},
      // No higher than where the process stands: nothing to say.
      {0, "Priority: Normal", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority_line);
    SimRun run(kTunedDefaultSky + "priority = " + std::to_string(c.priority) + "\n");
    ASSERT_TRUE(run.process().start({unshare, "-U", tesmira_binary()}, run.dir().path(),
                                    {{"KELVANE_SIM_CONFIG", run.dir().file("sim.conf")}}));
    ASSERT_TRUE(run.process().wait_for_line(kLegendLast));
    const std::vector<std::string> m = run.process().messages();
    const auto at = std::find(m.begin(), m.end(), c.priority_line);
    ASSERT_NE(at, m.end());
    ASSERT_NE(at + 1, m.end());
    if (c.next.empty()) {
      EXPECT_EQ(*(at + 1), "** conf_int: refresh=1000");
    } else {
      EXPECT_EQ(*(at + 1), c.next);
    }
    EXPECT_EQ(run.stop(), 0);
  }
}

// With the right to it, nothing is said.
TEST(Priority, AGrantedClassAddsNoLine) {
  if (!may_raise_priority()) GTEST_SKIP() << "the tests may not raise a priority here";
  SimRun run(kTunedDefaultSky + "priority = 1\n");
  ASSERT_TRUE(run.start_up());
  const std::vector<std::string> m = run.process().messages();
  const auto at = std::find(m.begin(), m.end(), "Priority: High");
  ASSERT_NE(at, m.end());
  ASSERT_NE(at + 1, m.end());
  EXPECT_EQ(*(at + 1), "** conf_int: refresh=1000");
  EXPECT_EQ(run.stop(), 0);
}

// The program's threads carry names: the main thread (which also runs the
// status timer) keeps the program's, which is the process's own; the server,
// the log writer, the signal thread, the driver call watch and the service's
// follower have theirs (the driver's own threads keep the name they inherit).
TEST(ThreadNames, EveryThreadOfTheProgramIsNamed) {
  SimRun run(kTunedDefaultSky + "service = 1\n");
  ASSERT_TRUE(run.start_up());
  const std::vector<std::string> expected = {"tesmira", "net_in",     "log_writer",
                                             "signals", "call_watch", "service_follow"};
  std::multiset<std::string> names;
  const bool all = poll_until([&] {
    names = thread_names(run.process().pid());
    return std::all_of(expected.begin(), expected.end(),
                       [&](const std::string& name) { return names.count(name) > 0; });
  });
  std::string seen;
  for (const std::string& name : names) seen += name + " ";
  EXPECT_TRUE(all) << "threads: " << seen;
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace tesmira::e2e
