// Runs the program in a fresh directory, against the simulated receiver with
// its call trace at hand, or without a driver to see start-up end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace tesmira::e2e {

// The exit code of a stop that did not close the tuner.
inline constexpr int kExitStopNotClosed = 10;

inline const std::string kLegendLast = "!!  c=client connection, s=sended to client, b=buffer size";
// A transponder of the default sky, as a settings line, and the receiver's
// trace line for tuning it.
inline const std::string kTunedDefaultSky = "tuner = 11778000 V 27500000 3/4\n";
inline const std::string kChannelCall =
    "SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000) = 1";

// A test parameter's name as GoogleTest takes it: a folder's or a file's name
// with its dashes as underscores.
inline std::string parameter_name(std::string name) {
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// Fails the calling test unless each of `expected` occurs in `lines`, in this
// order, as a subsequence: other threads' lines may come in between.
inline void expect_in_order(const std::vector<std::string>& lines,
                            const std::vector<std::string>& expected) {
  auto from = lines.begin();
  for (const std::string& want : expected) {
    auto at = std::find(from, lines.end(), want);
    ASSERT_NE(at, lines.end()) << "missing, or out of order: \"" << want << "\"";
    from = at + 1;
  }
}

class SimRun {
 public:
  // A run without the simulated receiver, whose settings file holds what the
  // test gives and, unless it names them, the address and private port to
  // listen on; the default driver library, which is not there, then ends the
  // start-up with exit code 1 unless something ends it sooner.
  struct NoDriver {
    std::string ini;
  };
  // A run without a settings file: every setting has its default.
  struct NoSettingsFile {};

  // `variant` as for sim_driver(). The settings and the receiver's own
  // configuration get `ini` and `sim` in front of the lines that every run needs.
  explicit SimRun(const std::string& ini = "", const std::string& sim = "",
                  const std::string& variant = "")
      : port_(reservation_.port()) {
    write_settings(ini, {{"kelvane", sim_driver(variant)},
                         {"listen_ip", "127.0.0.1"},
                         {"listen_port", std::to_string(port_)},
                         {"refresh", "1000"}});  // no status line but the first
    dir_.write("sim.conf", "trace = " + dir_.file("trace.txt") + "\n" + sim);
  }
  explicit SimRun(const NoDriver& run) : port_(reservation_.port()) {
    write_settings(run.ini, {{"listen_ip", "127.0.0.1"}, {"listen_port", std::to_string(port_)}});
  }
  explicit SimRun(NoSettingsFile /*unused*/) : port_(reservation_.port()) {}

  // `env` adds to the receiver's configuration variable.
  bool start(const std::map<std::string, std::string>& env = {}) { return launch({}, {}, env); }
  // Starts the program with `args`.
  bool start_with_args(const std::vector<std::string>& args) { return launch({}, args, {}); }
  // Starts the program under `wrapper`, a command that runs the program it
  // is given as its last argument (unshare, a shell).
  bool start_under(const std::vector<std::string>& wrapper) { return launch(wrapper, {}, {}); }

  // Starts and waits for the end of a successful start-up: the legend, down
  // to its closing "!!", so that what a test reads next comes after it.
  bool start_up() {
    if (!start() || !process_.wait_for_line(kLegendLast)) return false;
    const std::vector<std::string> m = process_.messages();
    const size_t at = static_cast<size_t>(std::find(m.begin(), m.end(), kLegendLast) - m.begin());
    return process_.wait_for_from(at + 1, [](const std::string& line) { return line == "!!"; })
        .has_value();
  }

  // Starts the program with `args` and waits for its exit code; nullopt when
  // it does not start or is still running after the deadline.
  std::optional<int> run_to_end(const std::vector<std::string>& args = {}) {
    if (!start_with_args(args)) return std::nullopt;
    return process_.wait_exit();
  }

  Process& process() { return process_; }
  const Process& process() const { return process_; }
  const TempDir& dir() const { return dir_; }
  uint16_t port() const { return port_; }

  // The receiver's call trace so far, one call per line.
  std::vector<std::string> trace() const {
    std::vector<std::string> lines;
    std::istringstream in(dir_.read("trace.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits until the whole trace satisfies `done`.
  bool wait_trace(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds timeout = kWait) const {
    return poll_until([&] { return done(trace()); }, {}, timeout);
  }

  // SIGTERM, then the exit code. A process that does not end shows its last
  // lines and calls, to tell where it stands.
  std::optional<int> stop() {
    process_.signal(SIGTERM);
    std::optional<int> code = process_.wait_exit();
    if (!code) {
      std::vector<std::string> lines = process_.raw_lines();
      std::vector<std::string> calls = trace();
      std::fprintf(stderr, "still running after SIGTERM; last lines:\n");
      for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
        std::fprintf(stderr, "  %s\n", lines[i].c_str());
      }
      // Where each thread stands, when a debugger is at hand.
      std::string where = "gdb -p " + std::to_string(process_.pid()) +
                          " -batch -ex 'thread apply all bt' >&2 2>/dev/null";
      if (std::system(where.c_str()) != 0) std::fprintf(stderr, "(no backtrace)\n");
      std::string masks = "grep -H -E 'SigPnd|ShdPnd|SigBlk|SigCgt' /proc/" +
                          std::to_string(process_.pid()) + "/task/*/status >&2";
      if (std::system(masks.c_str()) != 0) std::fprintf(stderr, "(no signal masks)\n");
      std::fprintf(stderr, "last calls:\n");
      for (size_t i = calls.size() > 20 ? calls.size() - 20 : 0; i < calls.size(); ++i) {
        std::fprintf(stderr, "  %s\n", calls[i].c_str());
      }
    }
    return code;
  }

 private:
  // The test's lines, then each of `fallbacks` whose key they do not name.
  void write_settings(const std::string& ini,
                      const std::vector<std::pair<std::string, std::string>>& fallbacks) {
    std::string settings = ini + "\n";
    for (const auto& [key, value] : fallbacks) {
      if (!has_key(ini, key)) settings += key + " = " + value + "\n";
    }
    dir_.write("tesmira.ini", settings);
  }

  bool launch(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
              std::map<std::string, std::string> env) {
    env["KELVANE_SIM_CONFIG"] = dir_.file("sim.conf");
    std::vector<std::string> argv = wrapper;
    argv.push_back(tesmira_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    return process_.start(argv, dir_.path(), env);
  }

  static bool has_key(const std::string& ini, const std::string& key) {
    std::istringstream in(ini);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key, 0) == 0 && line.size() > key.size() &&
          (line[key.size()] == ' ' || line[key.size()] == '=')) {
        return true;
      }
    }
    return false;
  }

  TempDir dir_;
  PortReservation reservation_;  // keeps other tests off port_
  uint16_t port_;
  Process process_;
};

// The lines that start with any of `prefixes`, in order.
inline std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                               const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    for (const std::string& prefix : prefixes) {
      if (line.rfind(prefix, 0) == 0) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

// `lines` without those of the server thread: it starts before the tuner,
// echoes its own settings, may write between any two of the main thread's
// lines and may still write while a failed start ends.
inline std::vector<std::string> without_server_lines(std::vector<std::string> lines) {
  static const std::vector<std::string> kServerPrefixes = {
      "** conf_int: kicker_stream_speed=",
      "** conf_int: log_send_info=",
      "** conf_int: max_buffering_time=",
      "** conf_int: max_buffer_size=",
      "** conf_int: listen_port=",
      "** conf_string: listen_ip=",
      "** conf_int: inbuffer_size=",
      "Waiting for client to connect...",
      "Error listening on socket.",
      "error on listen ",
      "Cannot bind",
      "Listening on ",
      "Cannot look up the local host's address",
      "Cannot obtain send_buffer",
  };
  auto from_server = [](const std::string& m) {
    return std::any_of(kServerPrefixes.begin(), kServerPrefixes.end(),
                       [&m](const std::string& p) { return m.rfind(p, 0) == 0; });
  };
  lines.erase(std::remove_if(lines.begin(), lines.end(), from_server), lines.end());
  return lines;
}

// Waits until `text` has been logged `n` times in all.
inline bool wait_count(Process& process, const std::string& text, int n,
                       std::chrono::milliseconds timeout = kWait) {
  int seen = 0;
  return process.wait_for([&](const std::string& m) { return m == text && ++seen >= n; }, timeout)
      .has_value();
}

inline int count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(lines_starting(lines, {prefix}).size());
}

}  // namespace tesmira::e2e
