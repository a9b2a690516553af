#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace soak {

namespace {

// "HH:MM:SS.hh " in front of every log line.
std::string strip_stamp(const std::string& line) {
  if (line.size() >= 12 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[11] == ' ') {
    return line.substr(12);
  }
  return line;
}

}  // namespace

Child::~Child() {
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  stop_reader_ = true;
  draining_ = true;
  if (reader_.joinable()) reader_.join();
}

bool Child::start(const std::string& program, const std::string& cwd,
                  const std::map<std::string, std::string>& env, const std::string& stderr_path) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  ::fcntl(out[0], F_SETPIPE_SZ, kPipeBytes);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  if (pid_ == 0) {
    // The child never outlives the soak, however the soak ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out[1], 1);
    if (err >= 0) ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  reader_ = std::thread([this, fd = out[0]] { reader(fd); });
  return true;
}

void Child::reader(int fd) {
  std::string partial;
  char buf[4096];
  for (;;) {
    if (!draining_) {
      if (stop_reader_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (stop_reader_) break;
      continue;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<size_t>(n));
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> hold(mutex_);
    size_t at = 0;
    for (size_t nl; (nl = partial.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines_.push_back({now, strip_stamp(partial.substr(at, nl - at))});
    }
    partial.erase(0, at);
    changed_.notify_all();
  }
  ::close(fd);
}

void Child::set_draining(bool draining) { draining_ = draining; }

std::vector<LogLine> Child::lines(size_t from) const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (from >= lines_.size()) return {};
  return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

size_t Child::line_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lines_.size();
}

std::optional<size_t> Child::wait_for_prefix(const std::string& prefix, size_t from,
                                             std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].message.rfind(prefix, 0) == 0) return i;
    }
    from = lines_.size();
    if (changed_.wait_until(hold, deadline) == std::cv_status::timeout) {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].message.rfind(prefix, 0) == 0) return i;
      }
      return std::nullopt;
    }
  }
}

bool Child::reap(bool block) {
  if (exit_code_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r != pid_) return false;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool Child::running() { return pid_ > 0 && !reap(false); }

void Child::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exit_code_;
}

int64_t Child::rss_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

}  // namespace soak
