// Runs the tests inside a network namespace of their own, with only the
// loopback interface and a multicast route on it, so that no datagram of
// theirs can leave this machine and every run has the groups to itself.
// Started by root, the namespace is the network's alone (a packet capture
// then keeps its privileges); else a user namespace comes with it (unshare
// -rn), and TESMIRA_NETNS_USER says so.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int run_tests(int argc, char** argv) {
  if (std::system("ip link set lo up && ip link set lo multicast on && "
                  "ip route add 224.0.0.0/4 dev lo") != 0) {
    std::fprintf(stderr, "the namespace's loopback interface cannot carry multicast\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("TESMIRA_IN_NETNS") != nullptr) return run_tests(argc, argv);
  setenv("TESMIRA_IN_NETNS", "1", 1);
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) return run_tests(argc, argv);
  setenv("TESMIRA_NETNS_USER", "1", 1);
  std::vector<char*> args;
  static char unshare[] = "unshare";
  static char flags[] = "-rn";
  args.push_back(unshare);
  args.push_back(flags);
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp(args[0], args.data());
  std::perror("unshare -rn");
  return 1;
}
