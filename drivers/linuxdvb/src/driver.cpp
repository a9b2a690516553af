#include "linuxdvb/src/driver.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "linuxdvb/src/report.h"
#include "linuxdvb/src/signal_figures.h"

namespace kldvb {

namespace {

const char* system_name(fe_delivery_system s) {
  switch (s) {
    case SYS_DVBS:
      return "DVB-S";
    case SYS_DVBS2:
      return "DVB-S2";
    case SYS_DVBT:
      return "DVB-T";
    case SYS_DVBT2:
      return "DVB-T2";
    case SYS_DVBC_ANNEX_A:
      return "DVB-C";
    default:
      return "other";
  }
}

std::string system_list(const std::vector<fe_delivery_system>& systems) {
  std::string out;
  for (fe_delivery_system s : systems)
    out += (out.empty() ? "" : ", ") + std::string(system_name(s));
  return out.empty() ? "none" : out;
}

bool satellite(const std::vector<fe_delivery_system>& systems) {
  return std::any_of(systems.begin(), systems.end(),
                     [](fe_delivery_system s) { return s == SYS_DVBS || s == SYS_DVBS2; });
}

}  // namespace

Driver::Driver(const Settings& settings, const DeviceCalls& calls)
    : settings_(settings), calls_(calls), delivery_(calls) {}

Driver::Driver(std::string settings_error, const DeviceCalls& calls)
    : calls_(calls), settings_error_(std::move(settings_error)), delivery_(calls) {}

Driver::~Driver() { stop(); }

std::string Driver::frontend_path() const {
  return "/dev/dvb/adapter" + std::to_string(settings_.adapter) + "/frontend" +
         std::to_string(settings_.frontend);
}
std::string Driver::demux_path() const {
  return "/dev/dvb/adapter" + std::to_string(settings_.adapter) + "/demux" +
         std::to_string(settings_.demux);
}
std::string Driver::dvr_path() const {
  return "/dev/dvb/adapter" + std::to_string(settings_.adapter) + "/dvr" +
         std::to_string(settings_.demux);
}

bool Driver::usable(const char* entry) const {
  if (!settings_error_.empty()) return false;
  if (frontend_fd_ < 0) {
    report(std::string(entry) + ": the receiver is not started (StartDVB)");
    return false;
  }
  return true;
}

std::vector<fe_delivery_system> Driver::delivery_systems(int fd, const std::string& path) const {
  dtv_property p{};
  p.cmd = DTV_ENUM_DELSYS;
  dtv_properties list{1, &p};
  std::vector<fe_delivery_system> out;
  if (calls_.ioctl(fd, FE_GET_PROPERTY, &list) == 0) {
    const uint32_t n = std::min<uint32_t>(p.u.buffer.len, sizeof p.u.buffer.data);
    for (uint32_t i = 0; i < n; ++i)
      out.push_back(static_cast<fe_delivery_system>(p.u.buffer.data[i]));
    return out;
  }
  // Kernels before the delivery-system list: the frontend's type and capabilities.
  dvb_frontend_info info{};
  if (calls_.ioctl(fd, FE_GET_INFO, &info) != 0) {
    report(path + ": FE_GET_INFO: " + error_text(errno));
    return out;
  }
  if (info.type == FE_QPSK) {
    out.push_back(SYS_DVBS);
    if ((info.caps & FE_CAN_2G_MODULATION) != 0) out.push_back(SYS_DVBS2);
  }
  return out;
}

int32_t Driver::check() {
  std::lock_guard lock(control_mutex_);
  if (!settings_error_.empty()) {
    report(settings_error_);
    return 0;
  }
  const std::string path = frontend_path();
  const int fd = calls_.open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    report("cannot open " + path + ": " + error_text(errno));
    return 0;
  }
  dvb_frontend_info info{};
  std::string name = "?";
  if (calls_.ioctl(fd, FE_GET_INFO, &info) == 0) {
    name.assign(info.name, strnlen(info.name, sizeof info.name));
  } else {
    report(path + ": FE_GET_INFO: " + error_text(errno));
  }
  const std::vector<fe_delivery_system> systems = delivery_systems(fd, path);
  calls_.close(fd);
  if (!satellite(systems)) {
    report(path + " (" + name + ") receives neither DVB-S nor DVB-S2 (it offers " +
           system_list(systems) + ")");
    return 0;
  }
  return 1;
}

int32_t Driver::start() {
  std::lock_guard lock(control_mutex_);
  if (!settings_error_.empty()) return 0;
  if (frontend_fd_ >= 0) return 1;
  const std::string fe_path = frontend_path();
  const int fe = calls_.open(fe_path.c_str(), O_RDWR | O_NONBLOCK);
  if (fe < 0) {
    report("cannot open " + fe_path + ": " + error_text(errno));
    return 0;
  }
  std::vector<fe_delivery_system> systems = delivery_systems(fe, fe_path);
  if (!satellite(systems)) {
    report(fe_path + " receives neither DVB-S nor DVB-S2");
    calls_.close(fe);
    return 0;
  }
  const std::string dvr = dvr_path();
  const int dvr_fd = calls_.open(dvr.c_str(), O_RDONLY | O_NONBLOCK);
  if (dvr_fd < 0) {
    report("cannot open " + dvr + ": " + error_text(errno));
    calls_.close(fe);
    return 0;
  }
  unsigned long size = static_cast<unsigned long>(settings_.buffer_size);
  if (calls_.ioctl_value(dvr_fd, DMX_SET_BUFFER_SIZE, size) != 0) {
    report_warning(dvr + ": DMX_SET_BUFFER_SIZE " + std::to_string(size) + ": " +
                   error_text(errno) + "; the kernel's default buffer is used");
  }
  frontend_fd_ = fe;
  dvr_fd_ = dvr_fd;
  offered_ = std::move(systems);
  pending_ = {};
  pending_sent_ = false;
  band_taken_ = false;
  last_bits_ = {};
  if (!delivery_.start(dvr_fd_, dvr, demux_path())) {
    calls_.close(dvr_fd_);
    calls_.close(frontend_fd_);
    dvr_fd_ = frontend_fd_ = -1;
    return 0;
  }
  return 1;
}

int32_t Driver::stop() {
  std::lock_guard lock(control_mutex_);
  if (frontend_fd_ < 0) return settings_error_.empty() ? 1 : 0;
  delivery_.stop();
  delivery_.close_filters();
  // The user band is left to the other receivers on the cable, the LNB unpowered.
  run_sec(stop_sequence(settings_, band_taken_), true);
  band_taken_ = false;
  calls_.close(dvr_fd_);
  calls_.close(frontend_fd_);
  dvr_fd_ = frontend_fd_ = -1;
  return 1;
}

template <typename Add>
int32_t Driver::queue_diseqc(const char* entry, Add&& add) {
  std::lock_guard lock(control_mutex_);
  if (!usable(entry)) return 0;
  if (settings_.unicable.standard != UnicableStandard::none) {
    // Tone bursts and switch commands would reach every receiver on the single cable.
    report(std::string(entry) + ": not sent: the LNB is on a single cable (unicable = " +
           unicable_name(settings_.unicable.standard) +
           "), where the position is the setting unicable_position");
    return 0;
  }
  // The first DiSEqC call after a tuning starts a new set of commands.
  if (pending_sent_) pending_ = {}, pending_sent_ = false;
  std::string error;
  if (!add(error)) {
    report(error);
    return 0;
  }
  return 1;
}

int32_t Driver::diseqc(int32_t mode, int32_t data) {
  return queue_diseqc("SendDiSEqC",
                      [&](std::string& error) { return add_diseqc(pending_, mode, data, error); });
}

int32_t Driver::diseqc_command(const uint8_t* bytes, int32_t count) {
  return queue_diseqc("SendDiseqCmd", [&](std::string& error) {
    return add_diseqc_command(pending_, bytes, count, error);
  });
}

bool Driver::run_sec(const std::vector<SecStep>& steps, bool stopping) {
  for (const SecStep& step : steps) {
    int r = 0;
    const char* what = "";
    switch (step.kind) {
      case SecStep::pause:
        if (step.value > 0) calls_.sleep_ms(step.value);
        continue;
      case SecStep::tone:
        what = "FE_SET_TONE";
        r = calls_.ioctl_value(frontend_fd_, FE_SET_TONE, static_cast<unsigned long>(step.value));
        break;
      case SecStep::voltage:
        what = "FE_SET_VOLTAGE";
        r = calls_.ioctl_value(frontend_fd_, FE_SET_VOLTAGE,
                               static_cast<unsigned long>(step.value));
        break;
      case SecStep::high_voltage:
        what = "FE_ENABLE_HIGH_LNB_VOLTAGE";
        r = calls_.ioctl_value(frontend_fd_, FE_ENABLE_HIGH_LNB_VOLTAGE,
                               static_cast<unsigned long>(step.value));
        break;
      case SecStep::burst:
        what = "FE_DISEQC_SEND_BURST";
        r = calls_.ioctl_value(frontend_fd_, FE_DISEQC_SEND_BURST,
                               static_cast<unsigned long>(step.value));
        break;
      case SecStep::command: {
        what = "FE_DISEQC_SEND_MASTER_CMD";
        dvb_diseqc_master_cmd cmd{};
        std::copy(step.bytes.begin(), step.bytes.end(), cmd.msg);
        cmd.msg_len = static_cast<uint8_t>(step.bytes.size());
        r = calls_.ioctl(frontend_fd_, FE_DISEQC_SEND_MASTER_CMD, &cmd);
        break;
      }
    }
    if (r != 0) {
      const bool diseqc = step.kind == SecStep::command || step.kind == SecStep::burst;
      // Without its DiSEqC the dish may point elsewhere: the tuning fails. Tone and
      // voltage are left to some cards' own LNB supply: the lock decides.
      std::string line = frontend_path() + ": " + what;
      if (step.kind == SecStep::command)
        line += " " + hex_bytes(step.bytes.data(), step.bytes.size());
      report(line + ": " + error_text(errno) + (diseqc || stopping ? "" : "; tuning on"));
      if (diseqc && !stopping) return false;
    }
  }
  return true;
}

bool Driver::wait_for_lock() {
  for (int waited = 0;; waited += kLockStepMs) {
    fe_status_t status{};
    if (calls_.ioctl(frontend_fd_, FE_READ_STATUS, &status) == 0 && (status & FE_HAS_LOCK) != 0) {
      return true;
    }
    if (waited >= settings_.lock_timeout_ms) return false;
    calls_.sleep_ms(kLockStepMs);
  }
}

int32_t Driver::channel(const Channel& c) {
  std::lock_guard lock(control_mutex_);
  if (!usable("SetChannel")) return 0;
  std::string error;
  const std::optional<LnbSetting> lnb = lnb_setting(c, error);
  if (!lnb) {
    report("SetChannel: " + error);
    return 0;
  }
  const bool dvbs2_only = settings_.dvbs2.multistream();
  const std::vector<fe_delivery_system> attempts =
      delivery_attempts(c.modulation, offered_, dvbs2_only);
  if (attempts.empty()) {
    const std::string needs = dvbs2_only ? "stream_id and the PLS need DVB-S2, which "
                                         : "modulation " + std::to_string(c.modulation) +
                                               " needs a delivery system that ";
    report("SetChannel: " + needs + frontend_path() + " does not offer (it offers " +
           system_list(offered_) + ")");
    return 0;
  }
  // Where the frontend finds the transponder: at its IF, or in the user band.
  uint32_t frequency_khz = lnb->if_khz;
  std::string where = "IF " + std::to_string(lnb->if_khz) + " kHz";
  const UnicableSettings& u = settings_.unicable;
  std::optional<UnicableTuning> unicable;
  if (u.standard != UnicableStandard::none) {
    unicable =
        unicable_tuning(u, lnb->if_khz, lnb->high_band, lnb->voltage == SEC_VOLTAGE_18, error);
    if (!unicable) {
      report("SetChannel: " + error);
      return 0;
    }
    frequency_khz = unicable->frequency_khz;
    where += ", user band " + std::to_string(u.user_band) + " at " + std::to_string(frequency_khz) +
             " kHz";
  }
  // Every value is checked before anything goes to the LNB.
  std::vector<std::vector<dtv_property>> tunings;
  for (fe_delivery_system system : attempts) {
    tunings.push_back(tune_properties(system, c, frequency_khz, settings_.dvbs2, error));
    if (tunings.back().empty()) {
      report("SetChannel: " + error);
      return 0;
    }
  }
  if (unicable) {
    if (!run_sec(unicable_sequence(unicable->command, settings_))) return 0;
    band_taken_ = true;
  } else {
    if (!run_sec(sec_sequence(pending_, *lnb, settings_))) return 0;
    pending_sent_ = true;
  }
  for (size_t i = 0; i < attempts.size(); ++i) {
    dtv_properties list{static_cast<uint32_t>(tunings[i].size()), tunings[i].data()};
    if (calls_.ioctl(frontend_fd_, FE_SET_PROPERTY, &list) != 0) {
      report(frontend_path() + ": FE_SET_PROPERTY (" + system_name(attempts[i]) +
             "): " + error_text(errno));
      continue;
    }
    if (wait_for_lock()) return 1;
  }
  std::string tried;
  for (fe_delivery_system s : attempts)
    tried += (tried.empty() ? "" : " and ") + std::string(system_name(s));
  report("SetChannel: no lock on " + std::to_string(c.frequency) + " kHz (" + where + ") with " +
         tried + " within " + std::to_string(settings_.lock_timeout_ms) + " ms");
  return 0;
}

int Driver::open_filter_device(int32_t pid, const char* what) {
  const std::string path = demux_path();
  const int fd = calls_.open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0)
    report(std::string(what) + "(pid=" + std::to_string(pid) + "): cannot open " + path + ": " +
           error_text(errno));
  return fd;
}

int32_t Driver::add_filter(Filter f, const std::string& name, unsigned long request, void* params,
                           int32_t* filter_number) {
  const bool added = delivery_.add(f, [&](Filter& added_filter) {
    if (calls_.ioctl(added_filter.fd, request, params) != 0) {
      report(name + ": " + (request == DMX_SET_FILTER ? "DMX_SET_FILTER" : "DMX_SET_PES_FILTER") +
             ": " + error_text(errno));
      calls_.close(added_filter.fd);
      return false;
    }
    added_filter.number = next_number_++;
    if (next_number_ <= 0) next_number_ = 1;
    *filter_number = added_filter.number;
    return true;
  });
  return added ? 1 : 0;
}

int32_t Driver::set_filter(int32_t pid, DataCallback callback, int32_t* filter_number) {
  std::lock_guard lock(control_mutex_);
  if (!usable("SetFilter")) return 0;
  if (pid < 0 || pid > kWholeTransponderPid || callback == nullptr || filter_number == nullptr) {
    report("SetFilter(pid=" + std::to_string(pid) + "): expected a PID from 0 to " +
           std::to_string(kWholeTransponderPid) + ", a callback and a filter number");
    return 0;
  }
  const int fd = open_filter_device(pid, "SetFilter");
  if (fd < 0) return 0;
  dmx_pes_filter_params params{};
  params.pid = static_cast<uint16_t>(pid);  // 8192 (0x2000) is the whole transponder
  params.input = DMX_IN_FRONTEND;
  params.output = DMX_OUT_TS_TAP;
  params.pes_type = DMX_PES_OTHER;
  params.flags = DMX_IMMEDIATE_START;
  Filter f;
  f.pid = pid;
  f.callback = callback;
  f.fd = fd;
  return add_filter(f, "SetFilter(pid=" + std::to_string(pid) + ")", DMX_SET_PES_FILTER, &params,
                    filter_number);
}

int32_t Driver::set_section_filter(int32_t pid, const uint8_t* data, const uint8_t* mask,
                                   int32_t length, DataCallback callback, int32_t* filter_number) {
  std::lock_guard lock(control_mutex_);
  if (!usable("SetBitFilter")) return 0;
  const std::string name = "SetBitFilter(pid=" + std::to_string(pid) + ")";
  if (pid < 0 || pid >= kWholeTransponderPid || callback == nullptr || filter_number == nullptr) {
    report(name + ": expected a PID from 0 to " + std::to_string(kWholeTransponderPid - 1) +
           ", a callback and a filter number");
    return 0;
  }
  Filter f;
  std::string error;
  if (!map_section_match(data, mask, length, f.match, error)) {
    report(name + ": " + error);
    return 0;
  }
  const int fd = open_filter_device(pid, "SetBitFilter");
  if (fd < 0) return 0;
  unsigned long size = kSectionBufferSize;
  if (calls_.ioctl_value(fd, DMX_SET_BUFFER_SIZE, size) != 0) {
    report_warning(name + ": DMX_SET_BUFFER_SIZE: " + error_text(errno) + "; the default is used");
  }
  dmx_sct_filter_params params{};
  params.pid = static_cast<uint16_t>(pid);
  params.filter = f.match.kernel;
  params.timeout = 0;
  params.flags = DMX_IMMEDIATE_START;
  f.pid = pid;
  f.callback = callback;
  f.fd = fd;
  f.section = true;
  return add_filter(f, name, DMX_SET_FILTER, &params, filter_number);
}

int32_t Driver::del_filter(int32_t filter_number) {
  std::lock_guard lock(control_mutex_);
  if (!usable("DelFilter")) return 0;
  const bool removed = delivery_.remove(filter_number, [&](const Filter& f) {
    if (calls_.ioctl(f.fd, DMX_STOP, nullptr) != 0) {
      report("DelFilter(" + std::to_string(filter_number) + "): DMX_STOP: " + error_text(errno));
    }
  });
  if (!removed) {
    report("DelFilter(" + std::to_string(filter_number) + "): no such filter");
    return 0;
  }
  return 1;
}

int32_t Driver::signal(int32_t* level, int32_t* quality) {
  std::lock_guard lock(control_mutex_);
  if (!usable("GetSignal") || level == nullptr || quality == nullptr) return 0;
  const SignalReading r = read_signal(calls_, frontend_fd_, last_bits_);
  if (!r.level && !r.quality) return 0;
  *level = r.level.value_or(0);
  *quality = r.quality.value_or(0);
  return 1;
}

int32_t Driver::statistic(int32_t* words) {
  std::lock_guard lock(control_mutex_);
  if (!usable("Statistic") || words == nullptr) return 0;
  const SignalReading r = read_signal(calls_, frontend_fd_, last_bits_);
  if (!r.level && !r.quality) return 0;
  words[0] = static_cast<int32_t>(r.status);
  words[1] = r.quality.value_or(0);
  words[2] = static_cast<int32_t>(std::lround(r.cnr_db.value_or(0.0) * 100.0));
  words[3] = r.level.value_or(0);
  const double ber = r.ber.value_or(0.0) * (r.ber_raw ? 1.0 : 1e9);
  words[4] = static_cast<int32_t>(std::min(std::llround(ber), 2147483647LL));
  return 1;
}

int32_t Driver::signal_ex(float* snr, float* ber) {
  std::lock_guard lock(control_mutex_);
  if (!usable("GetSignalEx") || snr == nullptr || ber == nullptr) return 0;
  const SignalReading r = read_signal(calls_, frontend_fd_, last_bits_);
  if (!r.cnr_db) return 0;
  *snr = static_cast<float>(*r.cnr_db);
  *ber = static_cast<float>(r.ber.value_or(0.0));
  return 1;
}

}  // namespace kldvb
