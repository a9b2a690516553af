#include "linuxdvb/tests/fake_card.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "common/keyvalue.h"
#include "linuxdvb/src/report.h"

namespace kldvb::fake {

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { frontend, demux, dvr };

struct Device {
  Kind kind = Kind::frontend;
  std::string name;
  bool writable = false;
  int pid = -1;
  bool pes = false;
  bool section = false;
  bool started = false;
};

struct Card {
  std::mutex mutex;
  std::condition_variable changed;
  Script script;
  std::map<int, Device> devices;
  int next_fd = 1000;
  int demux_opens = 0;
  std::vector<std::string> calls;
  std::ofstream record;
  // Frontend.
  fe_delivery_system tuned = SYS_UNDEFINED;
  bool tuned_once = false;
  int status_reads = 0;
  uint64_t bit_errors = 0;
  uint64_t bits = 0;
  // Dvr.
  size_t position = 0;
  int64_t delivered = 0;
  Clock::time_point play_start = Clock::now();
  std::map<int, std::deque<std::vector<uint8_t>>> sections;

  void note(const std::string& line) {
    calls.push_back(line);
    if (record.is_open()) record << line << '\n' << std::flush;
  }
};

Card& card() {
  static Card c;
  return c;
}

// The open device `fd`, or null after noting the call on a closed one (errno EBADF).
Device* open_device(Card& c, int fd, const char* call) {
  auto it = c.devices.find(fd);
  if (it != c.devices.end()) return &it->second;
  c.note(std::string(call) + " on a descriptor that is not open: " + std::to_string(fd));
  errno = EBADF;
  return nullptr;
}

// Whether the script refuses `request`; the refusal is noted (errno EOPNOTSUPP).
bool refused(Card& c, unsigned long request, const std::string& name) {
  const auto& r = c.script.refuse;
  if (std::find(r.begin(), r.end(), request) == r.end()) return false;
  c.note(name + " refused ioctl " + std::to_string(request));
  errno = EOPNOTSUPP;
  return true;
}

bool parse_device(const std::string& path, int& adapter, Kind& kind) {
  int number = 0;
  char what[16] = {};
  if (std::sscanf(path.c_str(), "/dev/dvb/adapter%d/%15[a-z]%d", &adapter, what, &number) != 3) {
    return false;
  }
  const std::string w = what;
  if (w == "frontend") {
    kind = Kind::frontend;
  } else if (w == "demux") {
    kind = Kind::demux;
  } else if (w == "dvr") {
    kind = Kind::dvr;
  } else {
    return false;
  }
  return number == 0;
}

int fake_open(const char* path, int flags) {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  int adapter = -1;
  Kind kind{};
  const bool rw = (flags & O_ACCMODE) == O_RDWR;
  c.note(std::string("open ") + path + (rw ? " rw" : " ro"));
  if (!c.script.present || !parse_device(path, adapter, kind) || adapter != c.script.adapter) {
    errno = ENOENT;
    return -1;
  }
  if (kind == Kind::frontend && rw) {
    for (const auto& [fd, d] : c.devices) {
      if (d.kind == Kind::frontend && d.writable) {
        errno = EBUSY;
        return -1;
      }
    }
  }
  Device d;
  d.kind = kind;
  d.writable = rw;
  d.name = kind == Kind::frontend ? "frontend"
           : kind == Kind::dvr    ? "dvr"
                                  : "demux" + std::to_string(++c.demux_opens);
  const int fd = c.next_fd++;
  c.devices[fd] = d;
  return fd;
}

int fake_close(int fd) {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  const Device* d = open_device(c, fd, "close");
  if (d == nullptr) return -1;
  c.note("close " + d->name);
  c.devices.erase(fd);
  c.changed.notify_all();
  return 0;
}

std::string property_list(const dtv_properties* list) {
  std::vector<std::pair<uint32_t, uint32_t>> props;
  for (uint32_t i = 0; i < list->num; ++i) {
    const uint32_t cmd = list->props[i].cmd;  // a packed field: copied, not bound
    const uint32_t value = list->props[i].u.data;
    props.emplace_back(cmd, value);
  }
  return set_property_line(props);
}

int frontend_ioctl(Card& c, Device& d, unsigned long request, void* arg) {
  const Script& s = c.script;
  switch (request) {
    case FE_GET_INFO: {
      c.note("frontend FE_GET_INFO");
      auto* info = static_cast<dvb_frontend_info*>(arg);
      *info = {};
      std::snprintf(info->name, sizeof info->name, "%s", s.name.c_str());
      const bool sat = std::any_of(s.systems.begin(), s.systems.end(),
                                   [](auto x) { return x == SYS_DVBS || x == SYS_DVBS2; });
      info->type = sat ? FE_QPSK : FE_OFDM;
      if (std::find(s.systems.begin(), s.systems.end(), SYS_DVBS2) != s.systems.end()) {
        info->caps = FE_CAN_2G_MODULATION;
      }
      info->frequency_min = 950000;
      info->frequency_max = 2150000;
      return 0;
    }
    case FE_GET_PROPERTY: {
      auto* list = static_cast<dtv_properties*>(arg);
      std::string names;
      for (uint32_t i = 0; i < list->num; ++i) names += " " + std::to_string(list->props[i].cmd);
      c.note("frontend FE_GET_PROPERTY" + names);
      if (s.legacy) {
        errno = ENOTTY;
        return -1;
      }
      c.bit_errors += s.bit_errors_step;
      c.bits += s.bits_step;
      for (uint32_t i = 0; i < list->num; ++i) {
        dtv_property& p = list->props[i];
        auto stat = [&](fecap_scale_params scale, int64_t v) {
          p.u.st.len = 1;
          p.u.st.stat[0].scale = scale;
          if (scale == FE_SCALE_DECIBEL) {
            p.u.st.stat[0].svalue = v;
          } else {
            p.u.st.stat[0].uvalue = static_cast<uint64_t>(v);
          }
        };
        switch (p.cmd) {
          case DTV_ENUM_DELSYS:
            p.u.buffer.len = static_cast<uint32_t>(s.systems.size());
            for (size_t k = 0; k < s.systems.size(); ++k) {
              p.u.buffer.data[k] = static_cast<uint8_t>(s.systems[k]);
            }
            break;
          case DTV_STAT_SIGNAL_STRENGTH:
            stat(s.strength_scale, s.strength);
            break;
          case DTV_STAT_CNR:
            stat(s.cnr_scale, s.cnr);
            break;
          case DTV_STAT_PRE_ERROR_BIT_COUNT:
            stat(FE_SCALE_COUNTER, static_cast<int64_t>(c.bit_errors));
            break;
          case DTV_STAT_PRE_TOTAL_BIT_COUNT:
            stat(FE_SCALE_COUNTER, static_cast<int64_t>(c.bits));
            break;
          default:
            errno = EINVAL;
            return -1;
        }
      }
      return 0;
    }
    case FE_SET_PROPERTY: {
      auto* list = static_cast<dtv_properties*>(arg);
      c.note(property_list(list));
      for (uint32_t i = 0; i < list->num; ++i) {
        if (list->props[i].cmd == DTV_DELIVERY_SYSTEM) {
          c.tuned = static_cast<fe_delivery_system>(list->props[i].u.data);
        }
        if (list->props[i].cmd == DTV_TUNE) {
          c.tuned_once = true;
          c.status_reads = 0;
        }
      }
      return 0;
    }
    case FE_READ_STATUS: {
      c.note("frontend FE_READ_STATUS");
      auto* status = static_cast<fe_status_t*>(arg);
      const bool locks = c.tuned_once &&
                         std::find(s.locks.begin(), s.locks.end(), c.tuned) != s.locks.end() &&
                         c.status_reads++ >= s.lock_after_reads;
      *status = locks ? static_cast<fe_status_t>(FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI |
                                                 FE_HAS_SYNC | FE_HAS_LOCK)
                      : static_cast<fe_status_t>(0);
      return 0;
    }
    case FE_DISEQC_SEND_MASTER_CMD: {
      auto* cmd = static_cast<dvb_diseqc_master_cmd*>(arg);
      c.note("frontend FE_DISEQC_SEND_MASTER_CMD " + hex_bytes(cmd->msg, cmd->msg_len));
      return 0;
    }
    case FE_READ_SIGNAL_STRENGTH:
      c.note("frontend FE_READ_SIGNAL_STRENGTH");
      *static_cast<uint16_t*>(arg) = s.legacy_strength;
      return 0;
    case FE_READ_SNR:
      c.note("frontend FE_READ_SNR");
      *static_cast<uint16_t*>(arg) = s.legacy_snr;
      return 0;
    case FE_READ_BER:
      c.note("frontend FE_READ_BER");
      *static_cast<uint32_t*>(arg) = s.legacy_ber;
      return 0;
    default:
      (void)d;
      c.note("frontend unknown ioctl " + std::to_string(request));
      errno = ENOTTY;
      return -1;
  }
}

int demux_ioctl(Card& c, Device& d, unsigned long request, void* arg) {
  switch (request) {
    case DMX_SET_PES_FILTER: {
      const auto* p = static_cast<const dmx_pes_filter_params*>(arg);
      c.note(d.name + " DMX_SET_PES_FILTER pid=" + std::to_string(p->pid) +
             " input=" + std::to_string(p->input) + " output=" + std::to_string(p->output) +
             " type=" + std::to_string(p->pes_type) + " flags=" + std::to_string(p->flags));
      d.pid = p->pid;
      d.pes = true;
      d.started = (p->flags & DMX_IMMEDIATE_START) != 0;
      c.changed.notify_all();
      return 0;
    }
    case DMX_SET_FILTER: {
      const auto* p = static_cast<const dmx_sct_filter_params*>(arg);
      c.note(d.name + " DMX_SET_FILTER pid=" + std::to_string(p->pid) +
             " filter=" + hex_bytes(p->filter.filter, DMX_FILTER_SIZE) +
             " mask=" + hex_bytes(p->filter.mask, DMX_FILTER_SIZE) +
             " timeout=" + std::to_string(p->timeout) + " flags=" + std::to_string(p->flags));
      d.pid = p->pid;
      d.section = true;
      d.started = (p->flags & DMX_IMMEDIATE_START) != 0;
      c.changed.notify_all();
      return 0;
    }
    case DMX_STOP:
      c.note(d.name + " DMX_STOP");
      d.started = false;
      return 0;
    default:
      c.note(d.name + " unknown ioctl " + std::to_string(request));
      errno = ENOTTY;
      return -1;
  }
}

int fake_ioctl_value(int fd, unsigned long request, unsigned long v) {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  const Device* d = open_device(c, fd, "ioctl");
  if (d == nullptr) return -1;
  const std::string& name = d->name;
  if (refused(c, request, name)) return -1;
  switch (request) {
    case FE_SET_TONE:
      c.note(name + " FE_SET_TONE " + (v == SEC_TONE_ON ? "on" : "off"));
      return 0;
    case FE_SET_VOLTAGE:
      c.note(name + " FE_SET_VOLTAGE " +
             (v == SEC_VOLTAGE_13   ? "13"
              : v == SEC_VOLTAGE_18 ? "18"
                                    : "off"));
      return 0;
    case FE_DISEQC_SEND_BURST:
      c.note(name + " FE_DISEQC_SEND_BURST " + (v == SEC_MINI_A ? "A" : "B"));
      return 0;
    case FE_ENABLE_HIGH_LNB_VOLTAGE:
      c.note(name + " FE_ENABLE_HIGH_LNB_VOLTAGE " + std::to_string(v));
      return 0;
    case DMX_SET_BUFFER_SIZE:
      c.note(name + " DMX_SET_BUFFER_SIZE " + std::to_string(v));
      return 0;
    default:
      c.note(name + " unknown ioctl " + std::to_string(request));
      errno = ENOTTY;
      return -1;
  }
}

int fake_ioctl(int fd, unsigned long request, void* arg) {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  Device* d = open_device(c, fd, "ioctl");
  if (d == nullptr || refused(c, request, d->name)) return -1;
  return d->kind == Kind::frontend ? frontend_ioctl(c, *d, request, arg)
                                   : demux_ioctl(c, *d, request, arg);
}

// Whether a packet with `pid` reaches the dvr: a started PES filter for it or for all.
bool passes(const Card& c, int pid) {
  if (!c.script.kernel_filtering) return true;
  return std::any_of(c.devices.begin(), c.devices.end(), [&](const auto& e) {
    const Device& d = e.second;
    return d.pes && d.started && (d.pid == pid || d.pid == 0x2000);
  });
}

bool any_pes_started(const Card& c) {
  return std::any_of(c.devices.begin(), c.devices.end(),
                     [](const auto& e) { return e.second.pes && e.second.started; });
}

// Bytes the pace lets out now; all when unpaced.
int64_t pace_allows(const Card& c) {
  if (c.script.rate <= 0) return INT64_MAX;
  const double seconds = std::chrono::duration<double>(Clock::now() - c.play_start).count();
  return static_cast<int64_t>(seconds * static_cast<double>(c.script.rate)) - c.delivered;
}

bool dvr_ready(const Card& c) {
  if (c.script.dvr_error != 0) return true;
  if (c.script.hold || !any_pes_started(c)) return false;
  if (!c.script.overflow_at.empty() && c.script.overflow_at.front() <= c.delivered) return true;
  const bool data = c.position < c.script.ts.size() || (c.script.loop && !c.script.ts.empty());
  return data && pace_allows(c) >= 188;
}

bool ready(const Card& c, int fd) {
  auto it = c.devices.find(fd);
  if (it == c.devices.end()) return true;  // POLLNVAL
  const Device& d = it->second;
  if (d.kind == Kind::dvr) return dvr_ready(c);
  if (d.section && d.started) {
    auto q = c.sections.find(d.pid);
    return q != c.sections.end() && !q->second.empty();
  }
  return false;
}

int fake_poll(pollfd* fds, nfds_t count, int timeout_ms) {
  Card& c = card();
  std::unique_lock lock(c.mutex);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int n = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      if (c.devices.find(fds[i].fd) == c.devices.end()) {
        fds[i].revents = POLLNVAL;
        ++n;
      } else if (ready(c, fds[i].fd)) {
        fds[i].revents = POLLIN;
        ++n;
      }
    }
    if (n > 0 || Clock::now() >= deadline) return n;
    // The pace needs another look soon even when nothing else changes.
    c.changed.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(2)));
  }
}

ssize_t read_dvr(Card& c, uint8_t* out, size_t size) {
  Script& s = c.script;
  if (s.dvr_error != 0) {
    errno = s.dvr_error;
    return -1;
  }
  if (!s.overflow_at.empty() && s.overflow_at.front() <= c.delivered) {
    s.overflow_at.erase(s.overflow_at.begin());
    errno = EOVERFLOW;
    return -1;
  }
  const int64_t allowed = pace_allows(c);
  size_t limit = size;
  if (allowed < static_cast<int64_t>(size))
    limit = static_cast<size_t>(std::max<int64_t>(allowed, 0));
  if (!s.overflow_at.empty()) {
    limit = std::min<size_t>(limit, static_cast<size_t>(s.overflow_at.front() - c.delivered));
  }
  size_t n = 0;
  size_t looked = 0;  // bytes of the stream passed over, so that a filterless loop ends
  while (n < limit && looked < s.ts.size() + 188) {
    if (c.position >= s.ts.size()) {
      if (!s.loop || s.ts.empty()) break;
      c.position = 0;
    }
    if (!s.kernel_filtering) {
      const size_t take = std::min(limit - n, s.ts.size() - c.position);
      std::memcpy(out + n, s.ts.data() + c.position, take);
      n += take;
      c.position += take;
      looked += take;
      continue;
    }
    const size_t take = std::min<size_t>(188, s.ts.size() - c.position);
    if (n + take > limit) break;
    const uint8_t* p = s.ts.data() + c.position;
    const int pid = take >= 3 ? ((p[1] & 0x1F) << 8) | p[2] : -1;
    if (passes(c, pid)) {
      std::memcpy(out + n, p, take);
      n += take;
    }
    c.position += take;
    looked += take;
  }
  c.delivered += static_cast<int64_t>(n);
  if (n == 0) {
    errno = EAGAIN;
    return -1;
  }
  return static_cast<ssize_t>(n);
}

ssize_t fake_read(int fd, void* buffer, size_t size) {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  Device* found = open_device(c, fd, "read");
  if (found == nullptr) return -1;
  Device& d = *found;
  auto* out = static_cast<uint8_t*>(buffer);
  if (d.kind == Kind::dvr) return read_dvr(c, out, size);
  if (d.section && d.started) {
    auto q = c.sections.find(d.pid);
    if (q != c.sections.end() && !q->second.empty()) {
      std::vector<uint8_t> section = std::move(q->second.front());
      q->second.pop_front();
      const size_t n = std::min(size, section.size());
      std::memcpy(out, section.data(), n);
      return static_cast<ssize_t>(n);
    }
  }
  errno = EAGAIN;
  return -1;
}

void fake_sleep(int ms) {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  c.note("sleep " + std::to_string(ms));
}

constexpr DeviceCalls kTable{fake_open, fake_close, fake_ioctl, fake_ioctl_value,
                             fake_poll, fake_read,  fake_sleep};

std::vector<fe_delivery_system> read_systems(std::string_view v, std::string& error) {
  static const std::map<std::string, fe_delivery_system> kNames{{"DVBS", SYS_DVBS},
                                                                {"DVBS2", SYS_DVBS2},
                                                                {"DVBT", SYS_DVBT},
                                                                {"DVBT2", SYS_DVBT2},
                                                                {"DVBC", SYS_DVBC_ANNEX_A}};
  std::vector<fe_delivery_system> out;
  std::istringstream words{std::string(v)};
  std::string w;
  while (words >> w) {
    auto it = kNames.find(w);
    if (it == kNames.end()) {
      error = "unknown delivery system " + w;
      return {};
    }
    out.push_back(it->second);
  }
  return out;
}

}  // namespace

std::string parse_script(std::string_view text, const std::string& name, Script& out) {
  return keyvalue::read_lines(text, name, {}, [&](const keyvalue::Line& line) -> std::string {
    const std::string_view key = line.key;
    const std::string value(line.value);
    std::string error;
    if (key == "present") {
      out.present = value == "1";
    } else if (key == "adapter") {
      error = keyvalue::read_integer(value, 0, 255, out.adapter);
    } else if (key == "systems") {
      out.systems = read_systems(value, error);
    } else if (key == "locks") {
      out.locks = read_systems(value, error);
    } else if (key == "lock_after_reads") {
      error = keyvalue::read_integer(value, 0, INT32_MAX, out.lock_after_reads);
    } else if (key == "ts_file") {
      std::string bytes;
      error = keyvalue::read_file(value, bytes);
      out.ts.assign(bytes.begin(), bytes.end());
    } else if (key == "loop") {
      out.loop = value == "1";
    } else if (key == "rate") {
      error = keyvalue::read_integer(value, 0, INT64_MAX, out.rate);
    } else if (key == "overflow_at") {
      std::istringstream words(value);
      for (std::string w; words >> w && error.empty();) {
        int64_t at = 0;
        error = keyvalue::read_integer(w, 0, INT64_MAX, at);
        out.overflow_at.push_back(at);
      }
    } else if (key == "record") {
      out.record = value;
    } else {
      error = "unknown key";
    }
    if (error.empty()) return {};
    return keyvalue::where(name, line.number) + std::string(key) + ": " + error;
  });
}

void reset(const Script& script) {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  c.script = script;
  c.devices.clear();
  c.next_fd = 1000;
  c.demux_opens = 0;
  c.calls.clear();
  c.record = std::ofstream();
  if (!script.record.empty()) c.record.open(script.record, std::ios::app);
  c.tuned = SYS_UNDEFINED;
  c.tuned_once = false;
  c.status_reads = 0;
  c.bit_errors = c.bits = 0;
  c.position = 0;
  c.delivered = 0;
  c.play_start = Clock::now();
  c.sections.clear();
  c.changed.notify_all();
}

std::vector<std::string> calls() {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  return c.calls;
}

std::string set_property_line(const std::vector<std::pair<uint32_t, uint32_t>>& props) {
  std::string out = "frontend FE_SET_PROPERTY";
  for (const auto& [cmd, value] : props) {
    out += " " + std::to_string(cmd) + "=" + std::to_string(value);
  }
  return out;
}

std::vector<std::string> calls_starting(std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& line : calls()) {
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

void queue_section(int pid, std::vector<uint8_t> section) {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  c.sections[pid].push_back(std::move(section));
  c.changed.notify_all();
}

void release() {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  c.script.hold = false;
  c.play_start = Clock::now();
  c.changed.notify_all();
}

int open_devices() {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  return static_cast<int>(c.devices.size());
}

int64_t dvr_bytes() {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  return c.delivered;
}

const DeviceCalls& table() { return kTable; }

}  // namespace kldvb::fake
