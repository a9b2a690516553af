// The metrics and status files of the running program: what promtool and the
// real node exporter make of them while a client is served, a reader that
// reads them while they are rewritten, and a file that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/status_readers.h"
#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"
#include "status_files_e2e.h"

namespace tesmira::e2e {
namespace {

namespace fs = std::filesystem;
using test::Json;

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<std::string> status_lines(const Process& p) {
  return lines_starting(p.messages(), {"in: "});
}

// The text of field `name` ("in", "d", "c", "s" or "b") of a status line.
std::string field(const std::string& line, const std::string& name) {
  const std::string key = (name == "in" ? "" : ", ") + name + ": ";
  const size_t at = line.find(key);
  if (at == std::string::npos) return "?";
  const size_t start = at + key.size();
  const size_t end = line.find(", ", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<Json> parse_json(const std::string& text, std::string* error = nullptr) {
  test::JsonParser parser(text);
  std::optional<Json> doc = parser.parse();
  if (!doc && error != nullptr) *error = parser.error();
  return doc;
}

uint64_t number(const Json* value) {
  return value != nullptr && value->kind == Json::Kind::number ? std::stoull(value->text) : 0;
}

// A sample's name and labels with the labels in name order, as the node
// exporter writes them.
std::string canonical(const std::string& sample) {
  const size_t brace = sample.find('{');
  if (brace == std::string::npos) return sample;
  std::vector<std::string> labels;
  std::string current;
  bool quoted = false;
  for (size_t i = brace + 1; i + 1 < sample.size(); ++i) {
    const char c = sample[i];
    if (quoted && c == '\\') {
      current += c;
      current += sample[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      labels.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) labels.push_back(current);
  std::sort(labels.begin(), labels.end());
  std::string out = sample.substr(0, brace) + "{";
  for (size_t i = 0; i < labels.size(); ++i) out += (i > 0 ? "," : "") + labels[i];
  return out + "}";
}

// The tesmira_ samples of an exposition, labels in name order, to their values.
std::map<std::string, double> tesmira_samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("tesmira_", 0) != 0) continue;
    const size_t space = line.rfind(' ');
    samples[canonical(line.substr(0, space))] = std::stod(line.substr(space + 1));
  }
  return samples;
}

TEST(StatusFiles, PromtoolAndTheNodeExporterReadTheFilesOfAServedStream) {
  TempDir textfiles;  // the node exporter's folder
  const std::string metrics_path = textfiles.file("tesmira.prom");
  // The stream stops for good after 2.5 MB (5 s), so that the figures come
  // to rest; without the watchdog, which would start it again.
  SimRun run(kTunedDefaultSky +
                 "pids = 0 256 4096\nrefresh = 1\nshow_signal_info = 1\n"
                 "kicker_stream_speed = 0\nmax_buffering_time = 100\nlog_send_info = 0\n"
                 "metrics_file = " +
                 metrics_path + "\nstatus_file = status.json\n",
             "stall.after_bytes = 2500000\nstall.ms = forever\n");
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  const int64_t before_connect = now_ms();
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  const int64_t after_header = now_ms();

  // Read until the stream has stopped, everything sent has arrived, and the
  // status line stands still.
  std::string pending;
  std::map<int, uint64_t> received_of_pid;
  uint64_t received = 0;
  test::Metrics file;
  ASSERT_TRUE(poll_until(
      [&] {
        const std::vector<std::string> lines = status_lines(run.process());
        file = test::read_metrics(read_whole(metrics_path).value_or(""));
        const std::string sent = file.value("tesmira_sent_bytes_total");
        return received > 0 && lines.size() >= 2 && lines.back() == lines[lines.size() - 2] &&
               sent == std::to_string(received);
      },
      [&] {
        const std::string bytes = client.read_for(std::chrono::milliseconds(100));
        received += bytes.size();
        pending += bytes;
        size_t at = 0;
        for (; pending.size() - at >= kPacketBytes; at += kPacketBytes) {
          ASSERT_EQ(pending[at], 0x47) << "no sync byte at " << received;
          ++received_of_pid[(pending[at + 1] & 0x1F) << 8 | static_cast<uint8_t>(pending[at + 2])];
        }
        pending.erase(0, at);
      }))
      << "received " << received << ", the file says " << file.value("tesmira_sent_bytes_total");
  ASSERT_EQ(file.error, "");

  // The file's figures are the status line's.
  const std::string line = status_lines(run.process()).back();
  const uint64_t payload = std::stoull(file.value("tesmira_payload_bytes_total"));
  EXPECT_EQ(field(line, "in"), size_text(static_cast<uint32_t>(payload))) << line;
  EXPECT_EQ(field(line, "d"), file.value("tesmira_continuity_errors_total")) << line;
  EXPECT_EQ(field(line, "c"), "on");
  EXPECT_EQ(file.value("tesmira_client_connected"), "1");
  EXPECT_EQ(field(line, "s"), size_text(received)) << line;
  EXPECT_EQ(field(line, "b"),
            size_text(std::stoull(file.value("tesmira_input_buffer_fill_bytes"))));
  EXPECT_EQ(file.value("tesmira_input_buffer_size_bytes"), "20000000");
  EXPECT_EQ(file.value("tesmira_tuner_reinits_total"), "0");
  EXPECT_EQ(file.value("tesmira_input_dropped_deliveries_total"), "0");
  // The signal report of the tick, as its line shows it.
  EXPECT_GT(run.process().count("Signal\tLevel=80%\tQuality=90%"), 0);
  EXPECT_EQ(file.value("tesmira_signal_level_percent"), "80");
  EXPECT_EQ(file.value("tesmira_signal_quality_percent"), "90");
  EXPECT_EQ(file.value(R"(tesmira_info{version=")" TESMIRA_VERSION R"(",frequency="11778000",)"
                       R"(polarisation="V/R",symbol_rate="27500000"})"),
            "1");
  // Every packet the client got was counted for its PID, and those of before
  // it came too.
  EXPECT_EQ(received_of_pid.size(), 3U);
  for (const auto& [pid, packets] : received_of_pid) {
    const std::string label = "{pid=\"" + std::to_string(pid) + "\"}";
    const std::string counted = file.value("tesmira_pid_packets_total" + label);
    EXPECT_GE(counted.empty() ? 0 : std::stoull(counted), packets) << pid;
    EXPECT_EQ(file.value("tesmira_pid_continuity_errors_total" + label), "0") << pid;
  }

  EXPECT_EQ(promtool_check_metrics(metrics_path), "");

  // The JSON status: the same figures, the client and since when.
  std::string json_error;
  const std::optional<Json> status =
      parse_json(read_whole(run.dir().file("status.json")).value_or(""), &json_error);
  ASSERT_TRUE(status.has_value()) << json_error;
  EXPECT_EQ(number(status->get("sent_bytes")), received);
  EXPECT_EQ(number(status->get("payload_bytes")), payload);
  const Json* served = status->get("client");
  ASSERT_NE(served, nullptr);
  EXPECT_TRUE(served->get("connected")->boolean);
  EXPECT_EQ(served->get("address")->text, "127.0.0.1:" + std::to_string(client.local_port()));
  const int64_t since = static_cast<int64_t>(number(served->get("since_unix_ms")));
  EXPECT_GE(since, before_connect - 5);
  EXPECT_LE(since, after_header + 5);
  EXPECT_TRUE(status->get("tuner")->get("last_reinit_unix_ms")->is_null());
  EXPECT_EQ(number(status->get("signal")->get("level_percent")), 80U);

  // The node exporter's textfile collector serves them as they are.
  PortReservation exporter_port;
  ASSERT_NE(exporter_port.port(), 0);
  Process exporter;
  ASSERT_TRUE(exporter.start(
      {kNodeExporter, "--web.listen-address=127.0.0.1:" + std::to_string(exporter_port.port()),
       "--collector.disable-defaults", "--collector.textfile",
       "--collector.textfile.directory=" + textfiles.path()},
      textfiles.path()));
  std::optional<std::string> served_metrics;
  ASSERT_TRUE(poll_until([&] {
    served_metrics = http_get(exporter_port.port(), "/metrics", std::chrono::seconds(2));
    return served_metrics.has_value();
  })) << testing::PrintToString(exporter.messages());
  EXPECT_NE(served_metrics->find("node_textfile_scrape_error 0"), std::string::npos);
  std::map<std::string, double> expected;
  for (const auto& [sample, value] : file.samples) expected[canonical(sample)] = std::stod(value);
  EXPECT_EQ(tesmira_samples(*served_metrics), expected);
  EXPECT_EQ(tesmira_samples(*served_metrics)["tesmira_sent_bytes_total"],
            static_cast<double>(received));
  exporter.signal(SIGTERM);
  EXPECT_TRUE(exporter.wait_exit().has_value());

  EXPECT_EQ(run.stop(), 0);
}

// The files are replaced, never written in place: whenever a reader opens
// one, it finds a whole file.
TEST(StatusFiles, AReaderNeverSeesAPartialOrInvalidFile) {
  // A status tick every 10 ms (the shortest period), with a client served.
  SimRun run(kTunedDefaultSky +
             "pids = 0 256 4096\nrefresh = 0\nmax_buffering_time = 100\nlog_send_info = 0\n"
             "metrics_file = tesmira.prom\nstatus_file = status.json\n");
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  const std::string metrics_path = run.dir().file("tesmira.prom");
  const std::string status_path = run.dir().file("status.json");
  // Until the first batch has gone out, so that the figures move.
  ASSERT_TRUE(poll_until(
      [&] {
        const std::optional<Json> doc = parse_json(read_whole(status_path).value_or(""));
        return doc && number(doc->get("sent_bytes")) > 0 && fs::exists(metrics_path);
      },
      [&] { client.read_for(std::chrono::milliseconds(20)); }));

  std::set<std::string> versions;
  uint64_t last_sent_json = 0;
  uint64_t last_sent_metrics = 0;
  int bad = 0;
  std::string first_bad;
  for (int i = 0; i < 1000; ++i) {
    // Keeps the stream flowing, and paces the reads.
    client.read_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string json_text = read_whole(status_path).value_or("");
    const std::string metrics_text = read_whole(metrics_path).value_or("");
    std::string error;
    const std::optional<Json> doc = parse_json(json_text, &error);
    const test::Metrics m = test::read_metrics(metrics_text);
    const std::string sent = m.value("tesmira_sent_bytes_total");
    if (!doc || doc->get("sent_bytes") == nullptr || !m.error.empty() || sent.empty()) {
      if (bad++ == 0) {
        for (const std::string* part : std::initializer_list<const std::string*>{
                 &error, &m.error, &json_text, &metrics_text}) {
          first_bad.append(*part).append("\n");
        }
      }
      continue;
    }
    versions.insert(doc->get("written_unix_ms")->text);
    // Never an older file after a newer one.
    EXPECT_GE(number(doc->get("sent_bytes")), last_sent_json);
    EXPECT_GE(std::stoull(sent), last_sent_metrics);
    last_sent_json = number(doc->get("sent_bytes"));
    last_sent_metrics = std::stoull(sent);
  }
  EXPECT_EQ(bad, 0) << first_bad;
  // They were rewritten all along.
  EXPECT_GE(versions.size(), 20U);
  EXPECT_GT(last_sent_json, 0U);
  EXPECT_EQ(run.stop(), 0);
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(run.dir().path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

// A re-initialisation whose StopDVB never returns holds the tuner: the files
// go on being written every tick, only without the signal report, which the
// tick skips.
TEST(StatusFiles, WhileADriverCallHangsTheFilesGoOnWithoutTheSignalReport) {
  SimRun run(kTunedDefaultSky +
                 "pids = 256\nrefresh = 1\nshow_signal_info = 1\nmax_buffering_time = 100\n"
                 "log_send_info = 0\nkicker_stream_speed = 2000000000\n"
                 "metrics_file = tesmira.prom\nstatus_file = status.json\n",
             "hang.StopDVB = 1\n");
  ASSERT_TRUE(run.start_up());
  const std::string metrics_path = run.dir().file("tesmira.prom");
  const std::string status_path = run.dir().file("status.json");
  ASSERT_TRUE(poll_until([&] {
    return test::read_metrics(read_whole(metrics_path).value_or(""))
               .value("tesmira_signal_level_percent") == "80";
  }));
  // Every batch is slow: the second one re-initialises the tuner, and hangs.
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  ASSERT_TRUE(run.wait_trace([](const std::vector<std::string>& calls) {
    return std::any_of(calls.begin(), calls.end(),
                       [](const std::string& c) { return c.rfind("DelFilter", 0) == 0; });
  }));
  // Three more ticks' files, none with the signal.
  std::set<std::string> ticks;
  ASSERT_TRUE(poll_until(
      [&] {
        const std::optional<Json> doc = parse_json(read_whole(status_path).value_or(""));
        if (doc && doc->get("signal")->is_null()) ticks.insert(doc->get("written_unix_ms")->text);
        return ticks.size() >= 3;
      },
      [&] { client.read_for(std::chrono::milliseconds(50)); }));
  const test::Metrics m = test::read_metrics(read_whole(metrics_path).value_or(""));
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.value("tesmira_signal_level_percent"), "");
  EXPECT_EQ(m.value("tesmira_tuner_reinits_total"), "0");  // the one begun has not ended
  EXPECT_EQ(m.value("tesmira_client_connected"), "1");
  run.process().signal(SIGKILL);
  EXPECT_TRUE(run.process().wait_exit().has_value());
}

// However the program ends, the files are written a last time with
// tesmira_up 0 and no client served, so that a reader (and an alert) tells
// an instance that has ended from one that runs; the figures stay as they
// stood.
TEST(StatusFiles, TheLastWriteSaysTheProgramHasEnded) {
  struct Case {
    const char* name;
    std::string sim;
    bool starts;  // start-up completes, a client is served, then SIGTERM
    int exit_code;
  } cases[] = {
      {"a stop", "", true, 0},
      {"a failed start", "fail.StartDVB = always\n", false, 1},
      // The stop's bound ends it, on its own thread, while StopDVB hangs.
      {"a stop past its bound", "hang.StopDVB = 1\n", true, kExitStopNotClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRun run(kTunedDefaultSky +
                   "pids = 256\nrefresh = 1\nmax_buffering_time = 100\nlog_send_info = 0\n"
                   "metrics_file = tesmira.prom\nstatus_file = status.json\n",
               c.sim);
    const std::string metrics_path = run.dir().file("tesmira.prom");
    const std::string status_path = run.dir().file("status.json");
    std::optional<int> code;
    if (c.starts) {
      ASSERT_TRUE(run.start_up());
      TcpClient client;
      ASSERT_TRUE(connect_to_stream(client, run.port()));
      ASSERT_TRUE(poll_until(
          [&] {
            const test::Metrics m = test::read_metrics(read_whole(metrics_path).value_or(""));
            return m.value("tesmira_client_connected") == "1" && m.value("tesmira_up") == "1" &&
                   m.value("tesmira_sent_bytes_total") != "0";
          },
          [&] { client.read_for(std::chrono::milliseconds(50)); }));
      // Generous: the bound alone takes 10 s.
      run.process().signal(SIGTERM);
      code = run.process().wait_exit(std::chrono::seconds(60));
    } else {
      ASSERT_TRUE(run.start());
      code = run.process().wait_exit();
    }
    EXPECT_EQ(code, c.exit_code);

    const test::Metrics m = test::read_metrics(read_whole(metrics_path).value_or(""));
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.value("tesmira_up"), "0");
    EXPECT_EQ(m.value("tesmira_client_connected"), "0");
    if (c.starts) {
      EXPECT_NE(m.value("tesmira_sent_bytes_total"), "0");
    }
    EXPECT_EQ(promtool_check_metrics(metrics_path), "");
    const std::optional<Json> status = parse_json(read_whole(status_path).value_or(""));
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->get("up")->boolean);
    EXPECT_FALSE(status->get("client")->get("connected")->boolean);
    EXPECT_TRUE(status->get("client")->get("address")->is_null());
  }
}

// What another user who can write the folder plants at the temporary names
// of old (the file's path, the process id, ".tmp"): a FIFO, which nobody
// reads, and a link to a file that only tesmira's user may change. Neither
// holds the main loop, and nothing is written through them.
TEST(StatusFiles, ThingsPlantedAtThePredictableNamesBlockNothingAndChangeNothing) {
  SimRun run(kTunedDefaultSky +
             "pids = 256\nrefresh = 1\nlog_send_info = 0\n"
             "metrics_file = tesmira.prom\nstatus_file = status.json\n");
  ASSERT_TRUE(run.start_up());
  const std::string suffix = "." + std::to_string(run.process().pid()) + ".tmp";
  const std::string metrics_path = run.dir().file("tesmira.prom");
  const std::string status_path = run.dir().file("status.json");
  run.dir().write("victim", "precious\n");
  ASSERT_EQ(::mkfifo((metrics_path + suffix).c_str(), 0666), 0);
  ASSERT_EQ(::symlink(run.dir().file("victim").c_str(), (status_path + suffix).c_str()), 0);
  const size_t lines = status_lines(run.process()).size();
  std::set<std::string> ticks;
  ASSERT_TRUE(poll_until([&] {
    const std::optional<Json> doc = parse_json(read_whole(status_path).value_or(""));
    if (doc) ticks.insert(doc->get("written_unix_ms")->text);
    return ticks.size() >= 3 && status_lines(run.process()).size() >= lines + 3;
  }));
  EXPECT_EQ(test::read_metrics(read_whole(metrics_path).value_or("")).error, "");
  EXPECT_EQ(run.dir().read("victim"), "precious\n");
  EXPECT_TRUE(fs::is_fifo(metrics_path + suffix));
  EXPECT_TRUE(fs::is_symlink(status_path + suffix));
  EXPECT_EQ(run.stop(), 0);
}

TEST(StatusFiles, AFileThatCannotBeWrittenIsReportedOncePerReasonAndTheStreamGoesOn) {
  SimRun run(kTunedDefaultSky +
             "pids = 256\nrefresh = 1\nmax_buffering_time = 100\nlog_send_info = 0\n"
             "metrics_file = out/tesmira.prom\nstatus_file = out/status.json\n");
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  CounterStream stream;
  auto keep_reading = [&] {
    const std::string bytes = client.read_for(std::chrono::milliseconds(50));
    ASSERT_EQ(stream.feed(bytes), "");
  };
  // Waits until `n` more status lines have come, reading the stream.
  auto ticks = [&](size_t n) {
    const size_t now = status_lines(run.process()).size();
    return poll_until([&] { return status_lines(run.process()).size() >= now + n; }, keep_reading);
  };
  const std::string missing = "No such file or directory";
  const std::string not_a_dir = "Not a directory";
  auto warning = [](const char* key, const char* path, const std::string& why) {
    return std::string("Warning: cannot write ") + key + " \"" + path + "\": " + why;
  };
  auto warnings = [&] { return count_starting(run.process().messages(), "Warning: cannot write"); };

  // The folder does not exist: one line for each file, however many ticks.
  ASSERT_TRUE(ticks(4));
  EXPECT_EQ(run.process().count(warning("metrics_file", "out/tesmira.prom", missing)), 1);
  EXPECT_EQ(run.process().count(warning("status_file", "out/status.json", missing)), 1);
  EXPECT_EQ(warnings(), 2);

  // Once it exists the files come, and nothing is said.
  fs::create_directory(run.dir().file("out"));
  ASSERT_TRUE(
      poll_until([&] { return fs::exists(run.dir().file("out/status.json")); }, keep_reading));
  EXPECT_TRUE(fs::exists(run.dir().file("out/tesmira.prom")));
  ASSERT_TRUE(ticks(2));
  EXPECT_EQ(warnings(), 2);

  // Another reason: a line again, once. The folder gives way to a file right
  // after a tick's writes (the status file is the last), a second before the
  // next: a write between the removal and the file would meet a third reason,
  // rightly said, and a write during the removal would leave it a file to
  // remove.
  const std::string status = run.dir().file("out/status.json");
  const fs::file_time_type written = fs::last_write_time(status);
  ASSERT_TRUE(poll_until(
      [&] {
        std::error_code unreadable;
        return fs::last_write_time(status, unreadable) != written;
      },
      keep_reading));
  fs::remove_all(run.dir().file("out"));
  run.dir().write("out", "a file where the folder was\n");
  ASSERT_TRUE(poll_until(
      [&] {
        return run.process().count(warning("status_file", "out/status.json", not_a_dir)) == 1;
      },
      keep_reading));
  ASSERT_TRUE(ticks(3));
  EXPECT_EQ(run.process().count(warning("metrics_file", "out/tesmira.prom", not_a_dir)), 1);
  EXPECT_EQ(warnings(), 4);

  // The stream went on, byte for byte, all along.
  EXPECT_GT(stream.packets(), 1000U);
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace tesmira::e2e
