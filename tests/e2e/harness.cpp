#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tesmira::e2e {

std::string tesmira_binary() { return TESMIRA_BINARY; }

std::string sim_driver(const std::string& variant) {
  std::string dir = SIM_DRIVER_DIR;
  if (variant.empty()) return dir + "/libkelvane_sim.so";
  return dir + "/libkelvane_sim_" + variant + ".so";
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tesmira-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string without_machine_lines(const std::string& ini) {
  std::istringstream in(ini);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    bool machine = false;
    for (const std::string key : {"kelvane", "listen_ip", "listen_port", "http_port"}) {
      machine = machine || (line.rfind(key, 0) == 0 && line.size() > key.size() &&
                            (line[key.size()] == ' ' || line[key.size()] == '='));
    }
    if (!machine) kept += line + "\n";
  }
  return kept;
}

std::string outputs_on_loopback(const std::string& ini) {
  std::istringstream in(ini);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const size_t key_end = line.find_first_of(" =");
    const bool output = line.rfind("output", 0) == 0 && key_end != std::string::npos &&
                        key_end > 6 && key_end <= 8 &&
                        line.find_first_not_of("0123456789", 6) == key_end;
    const size_t value = output ? line.find_first_not_of(" =", key_end) : std::string::npos;
    const size_t colon = value == std::string::npos ? std::string::npos : line.find(':', value);
    if (colon != std::string::npos) line = line.substr(0, value) + "127.0.0.1" + line.substr(colon);
    out += line + "\n";
  }
  return out;
}

std::string strip_stamp(const std::string& line) {
  // "HH:MM:SS.hh " is 12 bytes.
  auto digit = [&](size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  if (line.size() >= 12 && digit(0) && digit(1) && line[2] == ':' && digit(3) && digit(4) &&
      line[5] == ':' && digit(6) && digit(7) && line[8] == '.' && digit(9) && digit(10) &&
      line[11] == ' ') {
    return line.substr(12);
  }
  return line;
}

bool poll_until(const std::function<bool()>& done, const std::function<void()>& between,
                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  return true;
}

Process::~Process() {
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    wait_exit(kWait);
  }
  if (reader_.joinable()) reader_.join();
}

bool Process::start(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::map<std::string, std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (one_page_pipe_) fcntl(fds[0], F_SETPIPE_SZ, kOnePage);
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos && env.count(kv.substr(0, eq)) != 0) continue;
    envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(std::string(k).append("=").append(v));
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  cenv.reserve(envs.size() + 1);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // Never outlives the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(fds[1], 1);
    const int err = stderr_path_.empty()
                        ? fds[1]
                        : open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  ::close(fds[1]);
  pid_ = pid;
  read_fd_ = fds[0];
  reader_ = std::thread([this, fd = fds[0]] { reader(fd); });
  return true;
}

void Process::reader(int fd) {
  std::string partial;
  char buf[4096];
  bool closing = false;
  while (!closing) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !paused_; });
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<size_t>(n));
    const Clock::time_point now = Clock::now();
    size_t pos;
    std::lock_guard<std::mutex> lock(mutex_);
    while ((pos = partial.find('\n')) != std::string::npos) {
      const bool cr = crlf_ && pos > 0 && partial[pos - 1] == '\r';
      lines_.push_back(partial.substr(0, cr ? pos - 1 : pos));
      received_.push_back(now);
      partial.erase(0, pos + 1);
      if (close_after_ > 0 && lines_.size() >= close_after_) {
        closing = true;
        partial.clear();
        break;
      }
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  read_fd_ = -1;
  ::close(fd);
  if (!partial.empty()) {
    lines_.push_back(partial);
    received_.push_back(Clock::now());
  }
  eof_ = true;
  changed_.notify_all();
}

std::optional<std::string> Process::wait_for(const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds timeout) {
  const std::optional<size_t> at = wait_for_from(0, match, timeout);
  if (!at) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  return strip_stamp(lines_[*at]);
}

std::optional<size_t> Process::wait_for_from(size_t from,
                                             const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t checked = from;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  for (;;) {
    for (; checked < lines_.size(); ++checked) {
      if (match(strip_stamp(lines_[checked]))) return checked;
    }
    // Past the deadline, only once the scan above has seen every line.
    if (eof_ || timed_out) return std::nullopt;
    timed_out = changed_.wait_until(lock, deadline) == std::cv_status::timeout;
  }
}

bool Process::wait_for_line(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_for([&](const std::string& m) { return m == text; }, timeout).has_value();
}

bool Process::wait_for_substr(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_for([&](const std::string& m) { return m.find(text) != std::string::npos; }, timeout)
      .has_value();
}

std::vector<std::string> Process::raw_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> Process::messages() const {
  std::vector<std::string> out;
  for (const auto& l : raw_lines()) out.push_back(strip_stamp(l));
  return out;
}

size_t Process::line_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::vector<Process::Received> Process::received(size_t from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Received> out;
  for (size_t i = from; i < lines_.size(); ++i)
    out.push_back({received_[i], strip_stamp(lines_[i])});
  return out;
}

int Process::count(const std::string& text) const {
  int n = 0;
  for (const auto& m : messages()) n += (m == text) ? 1 : 0;
  return n;
}

void Process::pause_output() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = true;
  // The smallest pipe the system allows (one page), so that it fills soon;
  // refused while it holds more than that, which does no harm.
  if (read_fd_ >= 0) fcntl(read_fd_, F_SETPIPE_SZ, kOnePage);
}

void Process::resume_output() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = false;
  changed_.notify_all();
}

void Process::signal(int sig) {
  if (pid_ > 0 && !exit_code_) ::kill(pid_, sig);
}

bool Process::reap(bool block) {
  if (exit_code_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The reader must see the end of the output to finish.
  resume_output();
  if (reader_.joinable()) reader_.join();
  return true;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return exit_code_;
}

bool Process::running() { return pid_ > 0 && !reap(false); }

int64_t Process::rss_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

uint16_t free_tcp_port() { return PortReservation().port(); }

PortReservation::PortReservation() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) return;
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

PortReservation::~PortReservation() {
  if (fd_ >= 0) ::close(fd_);
}

TcpClient::~TcpClient() { close(); }

bool TcpClient::connect(uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer_ > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
    }
    if (!source_.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = inet_addr(source_.c_str());
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close();
        return false;
      }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      close();
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

bool TcpClient::send(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {
// Waits for readability; false on timeout.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}
}  // namespace

std::string TcpClient::read_exactly(size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (out.size() < n) {
    if (!wait_readable(fd_, deadline)) break;
    size_t want = std::min(sizeof buf, n - out.size());
    ssize_t r = ::recv(fd_, buf, want, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string TcpClient::read_for(std::chrono::milliseconds timeout) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    if (!wait_readable(fd_, deadline)) break;
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

void TcpClient::shutdown_send() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::optional<int> TcpClient::read_to_end(size_t& bytes, std::chrono::milliseconds timeout) {
  bytes = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    if (!wait_readable(fd_, deadline)) return std::nullopt;
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return 0;
    bytes += static_cast<size_t>(r);
  }
}

uint16_t TcpClient::local_port() const {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return 0;
  return ntohs(addr.sin_port);
}

void TcpClient::reset() {
  if (fd_ < 0) return;
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

void TcpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tesmira::e2e
