// The service manager's notifications: the datagram, to a path or to an
// abstract name, and the watchdog period the environment gives.
#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "harness.h"

namespace tesmira::platform {
namespace {

// The two environment strings and the process id are passed as arguments, so no case touches the
// real environment. Microseconds become milliseconds, 3000000 giving 3000, and nullptr stands for
// an unset variable. A result of 0 means no watchdog, which is also what malformed, negative or
// overflowing text gives.
TEST(WatchdogPeriod, IsTheEnvironmentsMicrosecondsForThisProcess) {
  struct Case {
    const char* usec;
    const char* pid;
    int64_t ms;
  };
  const Case cases[] = {
      {"3000000", nullptr, 3000}, {"180000000", "4242", 180000},
      {"180000000", "4243", 0},  // meant for another process
      {"999", nullptr, 1},       // less than a millisecond is still a watchdog
      {"0", nullptr, 0},          {"", nullptr, 0},
      {nullptr, nullptr, 0},      {"3s", nullptr, 0},
      {"-5", nullptr, 0},         {"18446744073709551616", nullptr, 0},  // beyond 64 bits
      {"3000000", "", 0},
  };
  for (const Case& c : cases) {
    // 4242 plays the part of this process's id. The period counts when the pid text names it or is
    // unset; an empty pid text gives 0.
    EXPECT_EQ(parse_watchdog_ms(c.usec, c.pid, 4242), c.ms)
        << (c.usec ? c.usec : "(none)") << " " << (c.pid ? c.pid : "(none)");
  }
}

// A datagram socket bound to `name` (a path, or '@' and an abstract name).
class Receiver {
 public:
  // The name must be non-empty and shorter than sun_path, because it is copied without a length
  // check.
  explicit Receiver(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // On Linux a leading zero byte marks an abstract name, so it takes the place of the '@'.
    if (name[0] == '@') address.sun_path[0] = '\0';
    // An abstract name is exactly the bytes counted here, so a terminator would become part of it;
    // a path includes its terminator, already zero in the cleared address. "@ab" counts 3 bytes of
    // sun_path, "/ab" counts 4.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                               (name[0] == '@' ? 0 : 1));
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  ~Receiver() {
    if (fd_ >= 0) close(fd_);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  bool bound() const { return bound_; }
  // Takes one datagram, waiting up to 20 s. A timeout or an error gives nullopt, while an empty
  // datagram gives an empty string.
  std::optional<std::string> receive() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return std::nullopt;
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(ServiceNotice, ReachesAPathAndAnAbstractName) {
  const tesmira::e2e::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Abstract names are not files in the test's own folder, so the process id keeps runs at the
  // same time apart.
  const std::string names[] = {dir.file("notify"), "@tesmira-notify-" + std::to_string(getpid())};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Receiver receiver(name);
    ASSERT_TRUE(receiver.bound());
    // The receiver is already bound, so the datagram waits in its queue and one thread can send
    // first and receive afterwards.
    EXPECT_TRUE(send_service_notice(name.c_str(), "READY=1"));
    EXPECT_EQ(receiver.receive(), "READY=1");
  }
}

TEST(ServiceNotice, NothingIsSentWithoutAUsableName) {
  for (const char* name : {"", "@", "relative/notify", "/nobody/listens/here"}) {
    EXPECT_FALSE(send_service_notice(name, "READY=1")) << name;
  }
  EXPECT_FALSE(send_service_notice(nullptr, "READY=1"));
}

// The unit's folder comes from RUNTIME_DIRECTORY (its first path) when the
// service manager started the program (INVOCATION_ID); none otherwise.
TEST(RuntimeFolder, FromTheServiceManagersEnvironment) {
  struct Case {
    const char* invocation_id;
    const char* runtime_directory;
    std::string folder;
  };
  // An absolute first path is used and ends in one slash whether or not it came with one. Without
  // such a path the default folder applies, but only when there is an invocation id; an empty id
  // counts as unset.
  const Case cases[] = {
      {"4f1c0e", "/run/tesmira/card0", "/run/tesmira/card0/"},
      {"4f1c0e", "/run/tesmira/card0/", "/run/tesmira/card0/"},
      {"4f1c0e", "/run/tesmira/card0:/run/other", "/run/tesmira/card0/"},
      {"4f1c0e", nullptr, kUnitRuntimeFolder},
      {"4f1c0e", "", kUnitRuntimeFolder},
      {"4f1c0e", "relative", kUnitRuntimeFolder},
      {nullptr, "/run/tesmira/card0", ""},
      {"", "/run/tesmira/card0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.invocation_id ? c.invocation_id : "(unset)") + " " +
                 (c.runtime_directory ? c.runtime_directory : "(unset)"));
    EXPECT_EQ(parse_runtime_folder(c.invocation_id, c.runtime_directory), c.folder);
  }
}

}  // namespace
}  // namespace tesmira::platform
