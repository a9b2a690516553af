#include "sim/src/filters.h"

#include <algorithm>
#include <utility>

namespace ksim {

int32_t FilterTable::add(const std::shared_ptr<Filter>& f) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (static_cast<int>(filters_.size()) >= max_ || next_number_ == INT32_MAX) return 0;
  f->number = next_number_++;
  filters_.push_back(f);
  installed_.push_back(f);
  ++version_;
  return f->number;
}

bool FilterTable::remove(int32_t number) {
  std::unique_lock<std::mutex> hold(mutex_);
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [&](const auto& f) { return f->number == number; });
  if (it == filters_.end()) return false;
  std::shared_ptr<Filter> f = *it;
  filters_.erase(it);
  ++version_;
  f->removed = true;
  const auto self = std::this_thread::get_id();
  idle_.wait(hold, [&] { return !f->busy || f->busy_thread == self; });
  return true;
}

bool FilterTable::snapshot(int lane, int lanes, uint64_t& version,
                           std::vector<std::shared_ptr<Filter>>& out) {
  if (version_.load() == version) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  version = version_.load();
  out.clear();
  for (const auto& f : filters_) {
    if (lane_of(f->number, lanes) == lane) out.push_back(f);
  }
  return true;
}

std::vector<std::shared_ptr<Filter>> FilterTable::take_installed() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::exchange(installed_, {});
}

bool FilterTable::call(Filter& f, uint8_t* data, int32_t count) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (f.removed) return false;
    f.busy = true;
    f.busy_thread = std::this_thread::get_id();
  }
  f.callback(data, count);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    f.busy = false;
  }
  idle_.notify_all();
  return true;
}

}  // namespace ksim
