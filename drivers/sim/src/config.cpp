#include "sim/src/config.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "common/keyvalue.h"
#include "sim/src/event_table.h"
#include "sim/src/service_table.h"
#include "sim/src/ts_file.h"

namespace ksim {

bool FailRule::fails(uint64_t call_number) const {
  return always || std::find(calls.begin(), calls.end(), call_number) != calls.end();
}

Transponder default_transponder() {
  Transponder tp;
  tp.frequency_khz = 11778000;
  tp.polarisation = 1;
  tp.symbol_rate = 27500000;
  tp.fec = 3;
  tp.modulation = 1;
  return tp;
}

namespace {

using keyvalue::read_decimal;
using keyvalue::read_integer;

// A word from `words` (its index) or a number from 0 to max.
std::string read_choice(std::string_view v, const std::vector<std::string_view>& words, int64_t max,
                        int& out) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (v == words[i]) {
      out = static_cast<int>(i);
      return {};
    }
  }
  if (read_integer(v, 0, max, out).empty()) return {};
  std::string list;
  for (auto w : words) list += (list.empty() ? "" : ", ") + std::string(w);
  return "expected one of " + list;
}

std::string read_any_or(std::string_view v, const std::vector<std::string_view>& words, int64_t max,
                        int& out) {
  if (v == "any") {
    out = kAny;
    return {};
  }
  return read_choice(v, words, max, out);
}

std::string read_fail(std::string_view v, FailRule& out) {
  out = FailRule{};
  if (v == "always") {
    out.always = true;
    return {};
  }
  std::string s(v);
  std::replace(s.begin(), s.end(), ',', ' ');
  std::istringstream words(s);
  std::string w;
  while (words >> w) {
    int64_t n = 0;
    std::string err = read_integer(w, 1, INT64_MAX, n);
    if (!err.empty()) return "expected always or call numbers";
    out.calls.push_back(static_cast<uint64_t>(n));
  }
  if (out.calls.empty()) return "expected always or call numbers";
  return {};
}

// A relative file name is taken from `dir`, the configuration file's directory.
std::string resolve(const std::string& dir, std::string_view name) {
  if (name.empty() || name.front() == '/' || dir.empty()) return std::string(name);
  return dir + "/" + std::string(name);
}

std::string read_lnb(std::string_view v, Config& c) {
  std::istringstream words{std::string(v)};
  std::string w[3];
  std::string extra;
  if (!(words >> w[0] >> w[1] >> w[2]) || (words >> extra)) return "expected three frequencies";
  int32_t* fields[3] = {&c.lnb_low_khz, &c.lnb_high_khz, &c.lnb_switch_khz};
  for (int i = 0; i < 3; ++i) {
    std::string err = read_integer(w[i], 0, INT32_MAX, *fields[i]);
    if (!err.empty()) return err;
  }
  return {};
}

using GlobalKey = std::function<std::string(std::string_view, Config&)>;
using TpKey = std::function<std::string(std::string_view, Transponder&, const std::string&)>;

const std::vector<std::pair<std::string_view, GlobalKey>>& global_keys() {
  static const std::vector<std::pair<std::string_view, GlobalKey>> keys{
      {"trace", [](auto v, Config& c) { return (c.trace = std::string(v), std::string()); }},
      {"stats", [](auto v, Config& c) { return (c.stats = std::string(v), std::string()); }},
      {"hold_file",
       [](auto v, Config& c) { return (c.hold_file = std::string(v), std::string()); }},
      {"credit_file",
       [](auto v, Config& c) { return (c.credit_file = std::string(v), std::string()); }},
      {"hang_when",
       [](auto v, Config& c) { return (c.hang_when = std::string(v), std::string()); }},
      {"block_packets",
       [](auto v, Config& c) { return read_integer(v, 1, 1000, c.block_packets); }},
      {"flush_ms", [](auto v, Config& c) { return read_integer(v, 0, 3600000, c.flush_ms); }},
      {"delivery_threads",
       [](auto v, Config& c) { return read_integer(v, 1, 2, c.delivery_threads); }},
      {"fragment", [](auto v, Config& c) { return read_integer(v, 0, 1, c.fragment); }},
      {"fragment_bytes",
       [](auto v, Config& c) { return read_integer(v, 1, 187, c.fragment_bytes); }},
      {"cut_bytes", [](auto v, Config& c) { return read_integer(v, 0, 65536, c.cut_bytes); }},
      {"lnb", [](auto v, Config& c) { return read_lnb(v, c); }},
      {"max_filters", [](auto v, Config& c) { return read_integer(v, 1, 4096, c.max_filters); }},
      {"seed", [](auto v, Config& c) { return read_integer(v, 0, INT64_MAX, c.seed); }},
      {"stall.after_bytes",
       [](auto v, Config& c) { return read_integer(v, 0, INT64_MAX, c.stall_after_bytes); }},
      {"stall.ms",
       [](auto v, Config& c) {
         if (v == "forever") return (c.stall_ms = kStallForever, std::string());
         return read_integer(v, 0, INT32_MAX, c.stall_ms);
       }},
      {"stall.repeat", [](auto v, Config& c) { return read_integer(v, 0, 1, c.stall_repeat); }},
      {"inject.pid",
       [](auto v, Config& c) { return read_integer(v, -1, kPidCount - 1, c.inject_pid); }},
      {"late_delivery_ms",
       [](auto v, Config& c) { return read_integer(v, 0, 3600000, c.late_delivery_ms); }},
      {"late_delivery_every_ms",
       [](auto v, Config& c) { return read_integer(v, 1, 3600000, c.late_delivery_every_ms); }},
  };
  return keys;
}

const std::vector<std::string_view> kFecs{"auto", "1/2", "2/3", "3/4", "4/5",
                                          "5/6",  "6/7", "7/8", "8/9", "9/10"};
const std::vector<std::string_view> kModulations{"auto", "QPSK", "8PSK", "16APSK", "32APSK"};
const std::vector<std::string_view> kAB{"A", "B"};

std::string read_polarisation(std::string_view v, int32_t& out) {
  if (v == "H" || v == "L" || v == "h" || v == "l") return (out = 0, std::string());
  if (v == "V" || v == "R" || v == "v" || v == "r") return (out = 1, std::string());
  return "expected H, V, L or R";
}

const std::vector<std::pair<std::string_view, TpKey>>& transponder_keys() {
  using T = Transponder;
  using S = const std::string&;
  static const std::vector<std::pair<std::string_view, TpKey>> keys{
      {"frequency", [](auto v, T& t, S) { return read_integer(v, 1, INT32_MAX, t.frequency_khz); }},
      {"polarisation", [](auto v, T& t, S) { return read_polarisation(v, t.polarisation); }},
      {"symbol_rate", [](auto v, T& t, S) { return read_integer(v, 1, INT32_MAX, t.symbol_rate); }},
      {"fec",
       [](auto v, T& t, S) {
         int n = 0;
         auto err = read_choice(v, kFecs, 9, n);
         return (t.fec = n, err);
       }},
      {"modulation",
       [](auto v, T& t, S) {
         int n = 0;
         auto err = read_choice(v, kModulations, 4, n);
         return (t.modulation = n, err);
       }},
      {"band",
       [](auto v, T& t, S) {
         if (v == "low") return (t.band = 0, std::string());
         if (v == "high") return (t.band = 1, std::string());
         return std::string("expected low or high");
       }},
      {"position", [](auto v, T& t, S) { return read_any_or(v, kAB, -1, t.position); }},
      {"option", [](auto v, T& t, S) { return read_any_or(v, kAB, -1, t.option); }},
      {"port", [](auto v, T& t, S) { return read_any_or(v, {}, 15, t.port); }},
      {"slot", [](auto v, T& t, S) { return read_any_or(v, {}, 255, t.slot); }},
      {"level", [](auto v, T& t, S) { return read_integer(v, 0, 100, t.level); }},
      {"quality", [](auto v, T& t, S) { return read_integer(v, 0, 100, t.quality); }},
      {"snr", [](auto v, T& t, S) { return read_decimal(v, -100, 100, t.snr_db); }},
      {"ber", [](auto v, T& t, S) { return read_decimal(v, 0, 1, t.ber); }},
      {"file",
       [](auto v, T& t, S dir) {
         t.file = resolve(dir, v);
         return v.empty() ? std::string("empty file name") : std::string();
       }},
      {"bitrate",
       [](auto v, T& t, S) {
         if (v == "unpaced") return (t.bitrate_bps = kUnpaced, std::string());
         return read_integer(v, 1000, 10000000000, t.bitrate_bps);
       }},
      {"restamp", [](auto v, T& t, S) { return read_integer(v, 0, 1, t.restamp); }},
      {"counter_pid", [](auto v, T& t, S) { return read_integer(v, 1, 8190, t.counter_pid); }},
      {"pmt_pid", [](auto v, T& t, S) { return read_integer(v, 1, 8190, t.pmt_pid); }},
      {"program", [](auto v, T& t, S) { return read_integer(v, 1, 65535, t.program); }},
      {"psi_interval", [](auto v, T& t, S) { return read_integer(v, 3, 100000, t.psi_interval); }},
      {"programs", [](auto v, T& t, S) { return read_integer(v, 1, kMaxPrograms, t.programs); }},
      {"sdt", [](auto v, T& t, S) { return read_integer(v, 0, 1, t.sdt); }},
      {"eit", [](auto v, T& t, S) { return read_integer(v, 0, 1, t.eit); }},
      {"extra_pid", [](auto v, T& t, S) { return read_integer(v, 1, 8190, t.extra_pid); }},
      {"extra_pid_file",
       [](auto v, T& t, S dir) {
         t.extra_pid_file = resolve(dir, v);
         return v.empty() ? std::string("empty file name") : std::string();
       }},
  };
  return keys;
}

// The per-entry-point and per-fault keys.
std::string read_family_key(std::string_view key, std::string_view v, Config& c, bool& known) {
  known = true;
  for (int i = 0; i < kEntryCount; ++i) {
    if (key == "fail." + std::string(kEntryNames[i])) return read_fail(v, c.fail[i]);
    if (key == "delay." + std::string(kEntryNames[i])) {
      return read_integer(v, 0, 3600000, c.delay_ms[i]);
    }
    if (key == "hang." + std::string(kEntryNames[i])) return read_fail(v, c.hang[i]);
  }
  for (int i = 0; i < kFaultCount; ++i) {
    std::string base = "inject." + std::string(kFaultNames[i]);
    if (key == base) return read_decimal(v, 0, 1, c.inject_rate[i]);
    if (key == base + "_every") return read_integer(v, 0, INT64_MAX, c.inject_every[i]);
  }
  known = false;
  return {};
}

// The generator's PIDs beyond the first programme's: each in range, none twice.
std::string check_generator_pids(const Transponder& t) {
  std::vector<int> used{0};
  if (t.sdt) used.push_back(kSdtPid);
  if (t.eit) used.push_back(kEitPid);
  for (int i = 0; i < t.programs; ++i) {
    for (int pid : {t.pmt_pid + i, t.counter_pid + i}) {
      if (pid > kNullPid - 1) return "the programmes' PIDs go beyond 8190";
      if (std::find(used.begin(), used.end(), pid) != used.end()) {
        return "PID " + std::to_string(pid) + " is taken twice by the programmes and tables";
      }
      used.push_back(pid);
    }
  }
  if (t.program + t.programs - 1 > 65535) return "the programme numbers go beyond 65535";
  // A PAT, a PMT per programme, the SDT and the EIT, then at least one counter packet.
  if (t.psi_interval <
      t.programs + (t.sdt ? 1 : 0) + (t.eit ? eit_packet_count(t.programs) : 0) + 2) {
    return "psi_interval leaves no room for the counter streams";
  }
  return {};
}

std::string check_transponder(const Transponder& t) {
  if (t.frequency_khz == 0) return "transponder without frequency";
  if (t.polarisation < 0) return "transponder without polarisation";
  if (t.symbol_rate == 0) return "transponder without symbol_rate";
  if (t.file.empty() && (t.counter_pid == t.pmt_pid)) return "counter_pid equals pmt_pid";
  if ((t.extra_pid < 0) != t.extra_pid_file.empty()) {
    return "extra_pid and extra_pid_file go together";
  }
  if (t.file.empty() && (t.extra_pid == t.counter_pid || t.extra_pid == t.pmt_pid)) {
    return "extra_pid equals counter_pid or pmt_pid";
  }
  if (!t.file.empty() && t.programs > 1) return "programs goes with the generator, not a file";
  if (!t.file.empty() && t.eit) return "eit goes with the generator, not a file";
  if (t.file.empty() && (t.programs > 1 || t.sdt || t.eit)) {
    if (std::string err = check_generator_pids(t); !err.empty()) return err;
    for (int i = 1; i < t.programs; ++i) {
      if (t.extra_pid == t.counter_pid + i || t.extra_pid == t.pmt_pid + i) {
        return "extra_pid equals a programme's PID";
      }
    }
  }
  return {};
}

}  // namespace

std::string parse_config(std::string_view text, const std::string& name,
                         const std::string& base_dir, Config& out) {
  out = Config{};
  bool in_transponder = false;
  int section_line = 0;
  auto close_section = [&]() -> std::string {
    if (!in_transponder) return {};
    std::string err = check_transponder(out.sky.back());
    return err.empty() ? err : keyvalue::where(name, section_line) + err;
  };
  auto take = [&](const keyvalue::Line& line) -> std::string {
    if (!line.section.empty()) {
      if (auto err = close_section(); !err.empty()) return err;
      out.sky.emplace_back();
      in_transponder = true;
      section_line = line.number;
      return {};
    }
    std::string err;
    bool known = false;
    if (in_transponder) {
      for (const auto& [k, set] : transponder_keys()) {
        if (k == line.key) err = set(line.value, out.sky.back(), base_dir), known = true;
      }
    } else {
      for (const auto& [k, set] : global_keys()) {
        if (k == line.key) err = set(line.value, out), known = true;
      }
      if (!known) err = read_family_key(line.key, line.value, out, known);
    }
    const std::string where = keyvalue::where(name, line.number);
    if (!known) return where + "unknown key '" + std::string(line.key) + "'";
    if (!err.empty()) return where + std::string(line.key) + ": " + err;
    return {};
  };
  if (auto err = keyvalue::read_lines(text, name, {"transponder"}, take); !err.empty()) return err;
  if (auto err = close_section(); !err.empty()) return err;
  out.trace = resolve(base_dir, out.trace);
  out.stats = resolve(base_dir, out.stats);
  out.hold_file = resolve(base_dir, out.hold_file);
  out.credit_file = resolve(base_dir, out.credit_file);
  out.hang_when = resolve(base_dir, out.hang_when);
  if (out.sky.empty()) out.sky.push_back(default_transponder());
  for (Transponder& t : out.sky) {
    if (t.band == kAny) t.band = t.frequency_khz > out.lnb_switch_khz ? 1 : 0;
  }
  return {};
}

std::string load_config(Config& out) {
  const char* path = std::getenv("KELVANE_SIM_CONFIG");
  std::string text;
  std::string name = "(defaults)";
  std::string dir;
  if (path != nullptr && *path != '\0') {
    name = path;
    if (std::string err = keyvalue::read_file(name, text); !err.empty()) return err;
    size_t slash = name.rfind('/');
    dir = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  }
  if (std::string err = parse_config(text, name, dir, out); !err.empty()) return err;
  for (Transponder& t : out.sky) {
    if (t.file.empty()) continue;
    auto file = std::make_shared<TsFile>();
    // An unpaced file needs no PCRs; its packets' times are never looked at.
    const int64_t pace = t.bitrate_bps == kUnpaced ? kGeneratorBitrate : t.bitrate_bps;
    if (std::string err = load_ts_file(t.file, pace, *file); !err.empty()) return err;
    if (t.sdt) {
      std::array<uint8_t, kPacketSize> packet{};
      if (std::string err = file_sdt_packet(*file, packet); !err.empty()) {
        return t.file + ": sdt: " + err;
      }
      t.file_sdt.assign(packet.begin(), packet.end());
    }
    t.ts = std::move(file);
  }
  return {};
}

}  // namespace ksim
