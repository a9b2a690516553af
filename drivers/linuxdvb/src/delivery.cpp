#include "linuxdvb/src/delivery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "linuxdvb/src/report.h"

namespace kldvb {

bool Delivery::start(int dvr_fd, std::string dvr_path, std::string demux_path) {
  dvr_fd_ = dvr_fd;
  dvr_path_ = std::move(dvr_path);
  demux_path_ = std::move(demux_path);
  dvr_buffer_.assign(kDvrReadBytes + 2 * kTsPacket, 0);
  dvr_fill_ = 0;
  synced_ = true;
  last_read_error_ = 0;
  stopping_ = false;
  try {
    thread_ = std::thread([this] { deliver(); });
  } catch (const std::system_error& e) {
    report(std::string("cannot start the delivery thread: ") + e.what());
    return false;
  }
  return true;
}

void Delivery::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  stopping_ = false;
}

bool Delivery::add(Filter f, const std::function<bool(Filter&)>& begin) {
  std::lock_guard filters(filters_mutex_);
  if (!begin(f)) return false;
  filters_.push_back(f);
  return true;
}

bool Delivery::remove(int32_t number, const std::function<void(const Filter&)>& end) {
  std::lock_guard filters(filters_mutex_);
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [&](const Filter& f) { return f.number == number; });
  if (it == filters_.end()) return false;
  end(*it);
  // A section filter's fd may sit in the delivery thread's poll: it is closed there,
  // after that poll, so that its number cannot be handed to another file meanwhile.
  if (it->section) {
    closing_fds_.push_back(it->fd);
  } else {
    calls_.close(it->fd);
  }
  filters_.erase(it);
  return true;
}

void Delivery::close_filters() {
  std::lock_guard filters(filters_mutex_);
  for (const Filter& f : filters_) {
    calls_.ioctl(f.fd, DMX_STOP, nullptr);
    calls_.close(f.fd);
  }
  filters_.clear();
  for (int fd : closing_fds_) calls_.close(fd);
  closing_fds_.clear();
}

void Delivery::note_read_error(const std::string& path, int error) {
  if (error == EOVERFLOW) {
    const uint64_t n = ++overflows_;
    report_warning(path + ": overflow, the kernel's buffer was full and data was lost (" +
                   std::to_string(n) + (n == 1 ? " overflow" : " overflows") + " so far)");
    return;
  }
  if (error == EAGAIN || error == EINTR) return;
  // One line per run of the same fault, not one per poll.
  if (error != last_read_error_) report(path + ": read: " + error_text(error));
  last_read_error_ = error;
}

void Delivery::deliver() {
  std::vector<pollfd> fds;
  std::vector<int32_t> owners;  // 0 for the dvr, else the section filter's number
  while (!stopping_) {
    fds.clear();
    owners.clear();
    fds.push_back({dvr_fd_, POLLIN, 0});
    owners.push_back(0);
    {
      std::lock_guard filters(filters_mutex_);
      for (int fd : closing_fds_) calls_.close(fd);
      closing_fds_.clear();
      for (const Filter& f : filters_) {
        if (!f.section) continue;
        fds.push_back({f.fd, POLLIN, 0});
        owners.push_back(f.number);
      }
    }
    const int n = calls_.poll(fds.data(), fds.size(), kPollTimeoutMs);
    if (n < 0) {
      if (errno != EINTR) {
        note_read_error("poll", errno);
        calls_.sleep_ms(kPollTimeoutMs);
      }
      continue;
    }
    bool fault = false;
    for (size_t i = 0; i < fds.size() && n > 0; ++i) {
      if ((fds[i].revents & (POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
      const bool ok = owners[i] == 0 ? read_dvr(fds[i].fd) : read_sections(owners[i], fds[i].fd);
      fault |= !ok;
    }
    if (fault) calls_.sleep_ms(kFaultPauseMs);
  }
}

bool Delivery::read_dvr(int fd) {
  const ssize_t got = calls_.read(fd, dvr_buffer_.data() + dvr_fill_, kDvrReadBytes);
  if (got <= 0) {
    const int error = got == 0 ? ENODEV : errno;
    // After an overflow the kernel starts its buffer afresh: a kept fragment is stale.
    if (error == EOVERFLOW) dvr_fill_ = 0;
    note_read_error(dvr_path_, error);
    return error == EOVERFLOW || error == EAGAIN || error == EINTR;
  }
  last_read_error_ = 0;
  const size_t have = dvr_fill_ + static_cast<size_t>(got);
  uint8_t* buf = dvr_buffer_.data();
  PacketRuns runs;
  {
    std::lock_guard filters(filters_mutex_);
    auto route = [&](uint16_t pid, std::vector<DataCallback>& targets) {
      for (const Filter& f : filters_) {
        if (!f.section && (f.pid == pid || f.pid == kWholeTransponderPid)) {
          targets.push_back(f.callback);
        }
      }
    };
    auto hand_over = [](const uint8_t* data, size_t size,
                        const std::vector<DataCallback>& targets) {
      // The callbacks take the driver's own buffer, which stays unchanged during the call.
      for (DataCallback cb : targets) cb(const_cast<uint8_t*>(data), static_cast<int32_t>(size));
    };
    runs = split_packet_runs(buf, have, synced_, route, hand_over);
  }
  if (runs.skipped > 0) {
    report_warning(dvr_path_ + ": out of packet sync, " + std::to_string(runs.skipped) +
                   " bytes skipped");
  }
  std::memmove(buf, buf + runs.consumed, have - runs.consumed);
  dvr_fill_ = have - runs.consumed;
  return true;
}

bool Delivery::read_sections(int32_t number, int fd) {
  uint8_t buf[2 * 4096];
  const ssize_t got = calls_.read(fd, buf, sizeof buf);
  if (got <= 0) {
    const int error = got == 0 ? ENODEV : errno;
    note_read_error(demux_path_ + " (filter " + std::to_string(number) + ")", error);
    return error == EOVERFLOW || error == EAGAIN || error == EINTR;
  }
  last_read_error_ = 0;
  std::lock_guard filters(filters_mutex_);
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [&](const Filter& f) { return f.number == number; });
  if (it == filters_.end()) return true;  // removed since the poll
  const Filter& f = *it;
  const size_t rest =
      split_sections(buf, static_cast<size_t>(got), [&](const uint8_t* s, size_t n) {
        if (length_bytes_match(f.match, s))
          f.callback(const_cast<uint8_t*>(s), static_cast<int32_t>(n));
      });
  if (rest > 0) {
    report_warning(demux_path_ + " (filter " + std::to_string(number) +
                   "): " + std::to_string(rest) + " bytes of a cut section dropped");
  }
  return true;
}

}  // namespace kldvb
