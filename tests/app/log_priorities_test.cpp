// Which line is which in the journal: each case runs the code that writes
// some lines, with the journal prefix on, and gives the lines with the
// priority each must carry: <3> a failure, <4> a warning, <6> the rest.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/startup_sequence.h"
#include "app/status.h"
#include "app/status_files.h"
#include "app/status_snapshot.h"
#include "intake/counters.h"
#include "intake/in_buffer.h"
#include "intake/late_delivery.h"
#include "intake/ts_check.h"
#include "log/log.h"
#include "log/log_capture.h"
#include "server/batch.h"
#include "server/drop_report.h"
#include "settings/known_keys.h"
#include "settings/settings.h"
#include "tuner/channel.h"
#include "tuner/driver.h"
#include "tuner/fake_driver.h"
#include "tuner/lifecycle.h"
#include "tuner/pid_filters.h"
#include "tuner/service.h"

namespace tesmira {
namespace {

using tuner_test::fake;
using tuner_test::fake_driver;
using tuner_test::fake_loader;
using tuner_test::reset_fake;

// The banner as the journal gets it: an informational line.
const std::string kBannerInfo = "<6>tesmira " TESMIRA_VERSION;

// A client whose every send fails with `error`.
class GonePort final : public BatchPort {
 public:
  explicit GonePort(int error) : error_(error) {}
  int64_t send(const uint8_t*, size_t) override { return -1; }
  int last_error() override { return error_; }
  platform::PeerState peer_state() override { return platform::PeerState::open; }
  void sleep_ms(int64_t) override {}
  int64_t now_ms() override { return 0; }
  std::optional<std::string> reinit_tuner() override {
    return std::string("Signal when the stream was lost: level 0%, quality 0%");
  }
  std::string service_still_missing() override {
    return "service 7: still not in the PAT of transport stream 1 (services: 1, 2)";
  }

 private:
  int error_;
};

// One slow batch whose send fails with `error`, with the watchdog armed.
void batch_failing_with(int error) {
  NetSettings settings;
  settings.max_buffering_time = 100;
  settings.log_send_info = 0;
  InBuffer input;
  input.in_buffer.reset(new uint8_t[1000]);
  input.buffer_capacity = 1000;
  input.buffer_mutex.create();
  input.fill.store(10);
  input.client_connected.store(1);
  std::vector<uint8_t> send_buffer(1000);
  StreamCounters counters;
  WatchdogState watchdog;
  watchdog.batch_completed = true;
  DropReport drops;
  BatchContext ctx{settings, input, send_buffer.data(), 1000, counters, watchdog, drops};
  ConnectionState connection;
  GonePort port(error);
  run_batch(ctx, connection, port);
}

// What batch_failing_with(`error`) logs, its drop line at `drop_priority`.
std::vector<std::string> batch_failing_lines(const std::string& drop_priority, int error) {
  return {drop_priority + "Error on sending data to client (" + std::to_string(error) +
              "). Client connection dropped.",
          "<4>Datastream lost. Reinit tuner count = 1",
          "<4>Signal when the stream was lost: level 0%, quality 0%",
          "<4>service 7: still not in the PAT of transport stream 1 (services: 1, 2)"};
}

// Two packets of PID 256 whose counters jump from 0 to 5.
void a_continuity_break() {
  PidAssembly assembly;
  StreamCounters counters;
  uint8_t packet[kPacketBytes] = {0x47, 0x01, 0x00, 0x10};
  ts_check_packet(assembly, counters, packet);
  packet[3] = 0x15;
  ts_check_packet(assembly, counters, packet);
}

// A start-up whose tuner does not come up.
void startup_without_a_tuner() {
  StartupOps ops{};
  ops.conf_load = [](std::string_view) {
    return SettingsLoad{false, missing_settings_file_line(kSettingsFileName, "/etc/tesmira/card0")};
  };
  ops.conf_int = [](const char*, int32_t def) { return def; };
  ops.set_priority_class = [](platform::PriorityClass) {
    return std::string("nice -10 refused (Permission denied)");
  };
  ops.set_thread_priority_lowest = [] {};
  ops.log_create_mutex = [] { return true; };
  ops.install_quit_signals = [] {};
  ops.stop_requested = [] { return false; };
  ops.status_files_init = [] {};
  ops.print_status = [] {};
  ops.set_timer = [](int64_t, void (*)()) { return true; };
  ops.load_pid_table = [] { return true; };
  ops.outputs_read = [] { return true; };
  ops.net_start = [] { return 0; };
  ops.in_buffer_init = [] { return true; };
  ops.tuner_init = [] { return 1; };
  ops.set_process_affinity = [](uint32_t) {};
  ops.outputs_start = [] {};
  ops.report_ready = [] {};
  ops.run_message_loop = [] {};
  ops.request_stop = [] {};
  ops.tuner_close = [] {};
  run_startup(ops);
}

Tuner fake_tuner(PidTable& pids) {
  Tuner tuner;
  tuner.loader = fake_loader();
  tuner.pids = &pids;
  return tuner;
}

// The tuner's opening with `service = 2176`, on a session without the lock
// for its tables' packets (no mailbox), in the filters' transport or
// section mode.
void open_service_2176(bool section_mode) {
  PidTable pids;
  Tuner tuner = fake_tuner(pids);
  ServiceSession session;
  tuner.service = &session;
  service_open(tuner, {{"service", "2176"}}, section_mode);
}

// One note of each kind, as the service's follower gives them.
ServiceUpdate every_service_note() {
  const auto note = [](ServiceNoteKind kind) {
    ServiceNote n;
    n.kind = kind;
    n.service = 2176;
    n.pid = 257;
    return n;
  };
  ServiceUpdate update;
  update.notes = {note(ServiceNoteKind::pmt_found),        note(ServiceNoteKind::pmt_moved),
                  note(ServiceNoteKind::streams),          note(ServiceNoteKind::stream_added),
                  note(ServiceNoteKind::stream_removed),   note(ServiceNoteKind::service_missing),
                  note(ServiceNoteKind::section_rejected), note(ServiceNoteKind::no_pat),
                  note(ServiceNoteKind::no_pmt),           note(ServiceNoteKind::pmt_pid_unusable),
                  note(ServiceNoteKind::unsettled)};
  update.notes[1].old_pid = 256;
  update.notes[4].pid = 258;
  update.notes[6].fault = SectionFault::bad_crc;
  update.notes[7].waited_ms = 5000;
  update.notes[8].waited_ms = 5000;
  update.notes[9].pid = 8191;
  update.notes[10].waited_ms = 10000;
  update.notes[10].moves = 3;
  return update;
}

struct Case {
  const char* what;
  std::function<void()> run;
  std::vector<std::string> lines;  // "<N>" and the message
};

TEST(LogPriorities, EachLineCarriesWhatItReports) {
  const std::string fec_misread =
      "<4>warning: tuner item \"3/5\" read as FEC 3/4: only its first character counts; AUTO "
      "lets the receiver find a rate other than 1/2 2/3 3/4 4/5 5/6 6/7 7/8 8/9 9/10";
  const std::string no_modulation =
      "<3>tuner item \"8PSK\" is no modulation; accepted: 0 or A (AUTO), 1 (QPSK), 2 (8PSK), 3 "
      "(16APSK), 4 (32APSK)";
  const std::string cannot_write =
      "<4>Warning: cannot write metrics_file \"/nonexistent/tesmira.prom\": No such file or "
      "directory";
  const std::string no_settings_file =
      "<4>settings file tesmira.ini not found in /etc/tesmira/card0 (the working directory): "
      "every setting has its default.";
  // The service's longer notes, named so that the table below stays readable.
  const std::string cannot_carry_a_pmt =
      "<4>service 2176: the PAT of transport stream 0 gives it PMT pid 8191, which cannot carry "
      "a PMT; its PIDs are not followed";
  const std::string not_settled =
      "<4>service 2176: tables not settled within 10 s (the PMT moved 3 times); going on with "
      "PMT pid 257 and no streams known yet, still following";
  const std::string sections_not_followed =
      "<4>service 2176: not followed: with ss1 set the filters deliver sections, not transport "
      "packets.";
  const std::string late_delivery =
      "<4>Warning: the driver delivered after DelFilter or StopDVB (filter 7, pid 256); such "
      "deliveries are dropped and its library stays loaded from now on.";
  const Case cases[] = {
      {"setting echoes and warnings",
       [] {
         SettingsStore store;
         conf_parse(store, "refresh = 5\nrefresh = 6\n");
         for (const std::string& w : settings_warnings("listen_prot = 1\n")) {
           log_warning("%s", w.c_str());
         }
         conf_int(store, "refresh", 1);
         conf_list(store, "pids", "");
         conf_string(store, "listen_ip", "");
       },
       {"<4>warning: \"refresh\" defined more than once", "<4>warning: unknown key \"listen_prot\"",
        "<6>** conf_int: refresh=5", "<6>** conf_list: pids=", "<6>** conf_string: listen_ip="}},
      {"values read in part, and an item not understood",
       [] {
         SettingsStore store{{"refresh", "5s"}, {"tuner", "11778MHz V 27500000 3/5 8PSK"}};
         conf_int(store, "refresh", 1);
         ChannelParams params;
         read_channel_params(store, params);
       },
       {"<6>** conf_int: refresh=5", "<4>warning: refresh value \"5s\" read as 5",
        "<6>** conf_list: lnb=9750000 10600000 11700000",
        "<6>** conf_list: tuner=11778MHz V 27500000 3/5 8PSK",
        "<4>warning: tuner item \"11778MHz\" read as -534773760", fec_misread, no_modulation}},
      {"a refused priority, the banner, no settings file and a failed start",
       startup_without_a_tuner,
       {"<6>Priority: High", "<4>Priority High not granted: nice -10 refused (Permission denied)",
        kBannerInfo, no_settings_file, "<3>Initialization failed !"}},
      {"a library that does not load",
       [] {
         reset_fake();
         fake().load_fails = true;
         PidTable pids;
         Tuner tuner = fake_tuner(pids);
         tuner_open(tuner, {{"kelvane", "card.dll"}});
       },
       {"<6>** conf_string: kelvane=card.dll", "<3>LoadLibrary(card.dll) failed.",
        "<3>fake: no such file"}},
      {"entry points missing",
       [] {
         reset_fake();
         fake().missing = {"GetSignal", "SetFilter"};
         TunerDriver driver;
         driver.handle = fake_loader().load("x");
         lookup_entry_points(driver, fake_loader());
       },
       {"<3>Fatal: GetProcAddress(SetFilter) failed."}},
      {"an optional entry point missing",
       [] {
         reset_fake();
         fake().missing = {"GetSignalEx"};
         TunerDriver driver;
         driver.handle = fake_loader().load("x");
         lookup_entry_points(driver, fake_loader());
       },
       {"<4>Warning: GetProcAddress(GetSignalEx) failed."}},
      {"a receiver that is not there",
       [] {
         reset_fake();
         fake().results["CheckForDVB"] = 0;
         PidTable pids;
         Tuner tuner = fake_tuner(pids);
         tuner_open(tuner, {{"kelvane", "card.dll"}});
       },
       {"<6>** conf_string: kelvane=card.dll", "<3>CheckForDVB() failed."}},
      {"tuning: DiSEqC, the channel and its failure",
       [] {
         const TunerDriver driver = fake_driver({"SetChannelEx"});
         fake().results["SendDiseqCmd"] = 0;
         fake().results["SetChannel"] = 0;
         ChannelParams params{11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 2};
         tuner_tune(driver, params, {{"diseqc11", "3"}});
       },
       {"<4>Warning: GetProcAddress(SetChannelEx) failed.",
        "<6>** conf_list: diseqc=", "<6>** conf_int: diseqc11=3", "<6>** conf_int: diseqc12=-1",
        "<6>DiseqC 1.1 port = 3", "<6>Send DiseqC command: E0 10 39 F3", "<3>SendDiseqCmd failed.",
        "<6>Freq=11778000 SR=27500000 Pol=V/R FEC=3/4 Modulation=8PSK",
        "<4>Can't set modulation type ! SetChannelEx not supported.",
        "<3>SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000) failed."}},
      {"a DiSEqC word not understood",
       [] {
         const TunerDriver driver = fake_driver();
         ChannelParams params{11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 0};
         tuner_tune(driver, params, {{"diseqc", "UP"}});
       },
       {"<6>** conf_list: diseqc=UP", "<3>incorrect diseqc",
        "<3>diseqc word \"UP\" not understood alone; a single word is POSITION_A or POSITION_B"}},
      {"the signal report and a failed stop",
       [] {
         reset_fake();
         PidTable pids;
         Tuner tuner = fake_tuner(pids);
         tuner.driver = fake_driver();
         tuner.show_signal_info = 1;
         fake().statistic = {0, 90, 0, 80, 0};
         fake().results["StopDVB"] = 0;
         show_signal(tuner);
         tuner_close(tuner);
       },
       {"<6>Signal\tLevel=80%\tQuality=90%", "<3>StopDVB failed."}},
      {"a client gone (reset) in a slow batch", [] { batch_failing_with(ECONNRESET); },
       batch_failing_lines("<6>", ECONNRESET)},
      {"a client that closed", [] { batch_failing_with(EPIPE); },
       batch_failing_lines("<6>", EPIPE)},
      {"a client that stopped reading", [] { batch_failing_with(ETIMEDOUT); },
       batch_failing_lines("<4>", ETIMEDOUT)},
      {"a driver that delivers once its filters are gone",
       [] {
         reset_fake();
         PidTable pids;
         pids.pid_enabled[256] = 1;
         LateDeliveryWatch watch;
         Tuner tuner = fake_tuner(pids);
         tuner.late = &watch;
         tuner_open(tuner, {{"kelvane", "card.dll"}});
         const DataCallback callback = fake().callbacks.at(0);
         fake().before_call = [callback](const std::string& name) {
           std::array<uint8_t, 188> packet{0x47, 0x01, 0x00, 0x10};
           if (name == "StopDVB") callback(packet.data(), static_cast<int32_t>(packet.size()));
         };
         tuner_close(tuner);
         fake().before_call = nullptr;
       },
       {"<6>** conf_string: kelvane=card.dll", "<6>** conf_int: show_signal_info=0",
        "<6>** conf_int: ss1=0", "<6>** conf_string: service=", late_delivery}},
      {"a continuity break",
       a_continuity_break,
       {"<4>ts: discontinuity (pid = 256, cc = 5, must be 1)"}},
      {"a pids item outside the table",
       [] {
         PidTable table;
         load_pid_table({{"pids", "256 9000"}}, table);
       },
       {"<6>** conf_list: pids=256 9000", "<3>pids item 9000 is outside 0 to 8192."}},
      {"the status line", [] { print_status(); }, {"<6>in: , d: 0, c: off, s: , b: "}},
      {"a status file that cannot be written",
       [] {
         settings_replace_store({{"metrics_file", "/nonexistent/tesmira.prom"}});
         status_files_init();
         write_status_files(StatusSnapshot{});
         settings_replace_store({});
         status_files_init();
       },
       {"<6>** conf_string: metrics_file=/nonexistent/tesmira.prom",
        "<6>** conf_string: status_file=", cannot_write,
        "<6>** conf_string: metrics_file=", "<6>** conf_string: status_file="}},
      {"a service setting that is no programme number",
       [] {
         Tuner tuner;
         service_open(tuner, {{"service", "0"}}, false);
       },
       {"<6>** conf_string: service=0", "<3>service 0: not a programme number from 1 to 65535."}},
      {"a service that cannot be followed",
       [] {
         open_service_2176(true);
         open_service_2176(false);
       },
       {"<6>** conf_string: service=2176", "<6>** conf_int: keep_original_pat=0",
        sections_not_followed, "<6>** conf_string: service=2176",
        "<6>** conf_int: keep_original_pat=0",
        "<4>service 2176: not followed: the lock for its tables' packets cannot be created."}},
      {"what the service's tables showed",
       [] { log_service_notes(every_service_note()); },
       {"<6>service 2176: PMT on pid 257", "<6>service 2176: PMT moved from pid 256 to pid 257",
        "<6>service 2176: PMT version 0: no streams", "<6>service 2176: pid 257 added (PCR)",
        "<6>service 2176: pid 258 removed",
        "<4>service 2176: not in the PAT of transport stream 0 (no services)",
        "<4>service 2176: PMT section on pid 257 rejected: CRC mismatch",
        "<4>service 2176: no PAT within 5 s", "<4>service 2176: no PMT on pid 257 within 5 s",
        cannot_carry_a_pmt, not_settled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    {
      testing::LogCapture log;
      log_set_journal_prefix(true);
      c.run();
      log_set_journal_prefix(false);
      for (const std::string& line : log.lines()) {
        // "<N>" and "HH:MM:SS.hh " go; the newline too.
        ASSERT_GE(line.size(), 3 + testing::LogCapture::kStampBytes + 1) << line;
        lines.push_back(line.substr(0, 3) +
                        line.substr(3 + testing::LogCapture::kStampBytes,
                                    line.size() - 3 - testing::LogCapture::kStampBytes - 1));
      }
    }
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace tesmira
