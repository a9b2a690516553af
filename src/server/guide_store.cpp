#include "server/guide_store.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace tesmira {

namespace {

// What a section's place costs besides its events: its key, its record and
// the map's node around them.
constexpr std::size_t kSlotOverheadBytes = 64 + 4 * sizeof(void*);

bool ended(const EitEvent& e, int64_t now_s) { return guide_event_end(e) <= now_s; }

// The long text, then each item on a line of its own, "name: value".
std::string description(const EitEvent& e) {
  std::string out = e.long_text;
  for (const EitItem& item : e.items) {
    if (!out.empty()) out += '\n';
    out += item.name;
    out += ": ";
    out += item.value;
  }
  return out;
}

void add_category(std::vector<std::string>& categories, std::string_view name) {
  if (name.empty()) return;
  if (std::find(categories.begin(), categories.end(), name) != categories.end()) return;
  categories.emplace_back(name);
}

}  // namespace

std::string guide_channel_id(const GuideServiceKey& key, GuideIdStyle style) {
  std::string id = std::to_string(key.service_id);
  if (style == GuideIdStyle::dotted) {
    id += '.' + std::to_string(key.transport_stream_id) + '.' +
          std::to_string(key.original_network_id) + ".dvb";
  }
  return id;
}

std::size_t guide_event_bytes(const EitEvent& e) {
  std::size_t bytes = sizeof(EitEvent) + e.language.size() + e.title.size() + e.short_text.size() +
                      e.long_text.size() + e.genres.size() * sizeof(Genre);
  for (const EitItem& item : e.items)
    bytes += sizeof(EitItem) + item.name.size() + item.value.size();
  for (const EitRating& r : e.ratings) bytes += sizeof(EitRating) + r.country.size();
  return bytes;
}

int64_t guide_event_end(const EitEvent& e) {
  if (e.duration.fault != GuideTimeFault::none) return e.start.seconds + kGuideOpenEventS;
  return e.start.seconds + e.duration.seconds;
}

GuideStore::Result GuideStore::take(std::span<const uint8_t> section, int64_t now_s) {
  Result result;
  expire(now_s);
  if (section.empty() || !is_eit_table(section[0])) return result;  // stuffing, another table
  result.fault = parse_eit(section, scratch_);
  if (result.fault != SectionFault::none) {
    ++rejected_;
    result.step = Step::rejected;
    return result;
  }
  const TableHeader& h = scratch_.header;
  result.broken_descriptors = scratch_.broken_descriptors;
  if (!h.current || !is_eit_actual(h.table_id)) return result;

  const SlotKey key{.service = {.original_network_id = scratch_.original_network_id,
                                .transport_stream_id = scratch_.transport_stream_id,
                                .service_id = h.extension},
                    .table_id = h.table_id,
                    .section_number = h.section_number};
  const auto held = slots_.find(key);
  if (held != slots_.end() && held->second.version == h.version && held->second.crc == h.crc &&
      now_s < held->second.read_again_s) {
    held->second.seen = ++seen_;
    result.step = Step::repeat;
    result.events = static_cast<int32_t>(held->second.events.size());
    return result;
  }
  drop_sub_table(key, h.version, h.last_section_number);
  // A schedule that now ends at an earlier table: the tables after it are gone.
  if (!is_eit_present_following(h.table_id) && scratch_.last_table_id >= h.table_id) {
    drop_tables_after(key.service, scratch_.last_table_id);
  }

  broken_descriptors_ += scratch_.broken_descriptors;
  Slot& slot = slots_[key];
  bytes_ -= slot.bytes;
  slot.version = h.version;
  slot.crc = h.crc;
  slot.seen = ++seen_;
  fill(slot, scratch_, now_s);
  bytes_ += slot.bytes;
  result.step = Step::taken;
  result.events = static_cast<int32_t>(slot.events.size());
  fit_budget(key);
  return result;
}

void GuideStore::fill(Slot& slot, EitSection& section, int64_t now_s) {
  slot.events.clear();
  slot.read_again_s = INT64_MAX;
  slot.bytes = kSlotOverheadBytes;
  for (EitEvent& e : section.events) {
    if (e.start.fault != GuideTimeFault::none || ended(e, now_s)) continue;
    if (e.start.seconds > now_s + limits_.ahead_s) {
      slot.read_again_s = std::min(slot.read_again_s, e.start.seconds - limits_.ahead_s);
      continue;
    }
    slot.bytes += guide_event_bytes(e);
    next_end_s_ = std::min(next_end_s_, guide_event_end(e));
    slot.events.push_back(std::move(e));
  }
}

void GuideStore::erase(std::map<SlotKey, Slot>::iterator at) {
  bytes_ -= at->second.bytes;
  slots_.erase(at);
}

void GuideStore::drop_sub_table(const SlotKey& key, uint8_t keep_version,
                                uint8_t last_section_number) {
  const SlotKey first{.service = key.service, .table_id = key.table_id, .section_number = 0};
  for (auto at = slots_.lower_bound(first); at != slots_.end() &&
                                            at->first.service == key.service &&
                                            at->first.table_id == key.table_id;) {
    const bool drop =
        at->second.version != keep_version || at->first.section_number > last_section_number;
    if (drop) {
      erase(at++);
    } else {
      ++at;
    }
  }
}

void GuideStore::drop_tables_after(const GuideServiceKey& service, uint8_t last_table_id) {
  if (last_table_id < kEitScheduleActualFirst || last_table_id >= kEitScheduleActualLast) return;
  const SlotKey first{
      .service = service, .table_id = static_cast<uint8_t>(last_table_id + 1), .section_number = 0};
  for (auto at = slots_.lower_bound(first); at != slots_.end() && at->first.service == service &&
                                            at->first.table_id <= kEitScheduleActualLast;) {
    erase(at++);
  }
}

void GuideStore::fit_budget(const SlotKey& keep) {
  while (bytes_ > limits_.budget_bytes) {
    auto oldest = slots_.end();
    for (auto at = slots_.begin(); at != slots_.end(); ++at) {
      if (at->first == keep) continue;
      if (oldest == slots_.end() || at->second.seen < oldest->second.seen) oldest = at;
    }
    if (oldest == slots_.end()) return;
    erase(oldest);
  }
}

void GuideStore::expire(int64_t now_s) {
  if (now_s < next_end_s_) return;
  next_end_s_ = INT64_MAX;
  for (auto& [key, slot] : slots_) {
    const auto gone = std::remove_if(slot.events.begin(), slot.events.end(),
                                     [now_s](const EitEvent& e) { return ended(e, now_s); });
    for (auto at = gone; at != slot.events.end(); ++at) {
      const std::size_t bytes = guide_event_bytes(*at);
      slot.bytes -= bytes;
      bytes_ -= bytes;
    }
    slot.events.erase(gone, slot.events.end());
    for (const EitEvent& e : slot.events) next_end_s_ = std::min(next_end_s_, guide_event_end(e));
  }
}

std::vector<GuideStore::ServiceCount> GuideStore::counts() const {
  std::vector<ServiceCount> out;
  std::vector<uint16_t> ids;
  for (auto at = slots_.begin(); at != slots_.end();) {
    const GuideServiceKey service = at->first.service;
    ids.clear();
    for (; at != slots_.end() && at->first.service == service; ++at) {
      for (const EitEvent& e : at->second.events) ids.push_back(e.event_id);
    }
    std::sort(ids.begin(), ids.end());
    const auto distinct = std::distance(ids.begin(), std::unique(ids.begin(), ids.end()));
    if (distinct > 0) out.push_back({service, static_cast<int32_t>(distinct)});
  }
  return out;
}

std::vector<GuideChannel> GuideStore::channels(std::span<const GuideService> services,
                                               GuideIdStyle style) {
  std::vector<GuideChannel> out;
  out.reserve(services.size());
  for (const GuideService& s : services) out.push_back({guide_channel_id(s.key, style), s.name});
  return out;
}

std::vector<GuideProgramme> GuideStore::programmes(std::span<const GuideService> services,
                                                   int64_t now_s, GuideIdStyle style) {
  expire(now_s);
  std::vector<GuideProgramme> out;
  std::vector<const EitEvent*> events;
  for (const GuideService& s : services) {
    events.clear();
    // The present/following table (0x4E) sorts before the schedule's, so
    // its copy of an event is the one kept.
    const SlotKey first{.service = s.key, .table_id = 0, .section_number = 0};
    for (auto at = slots_.lower_bound(first); at != slots_.end() && at->first.service == s.key;
         ++at) {
      for (const EitEvent& e : at->second.events) events.push_back(&e);
    }
    std::stable_sort(events.begin(), events.end(), [](const EitEvent* a, const EitEvent* b) {
      return a->event_id < b->event_id;
    });
    events.erase(std::unique(events.begin(), events.end(),
                             [](const EitEvent* a, const EitEvent* b) {
                               return a->event_id == b->event_id;
                             }),
                 events.end());
    std::sort(events.begin(), events.end(), [](const EitEvent* a, const EitEvent* b) {
      return a->start.seconds != b->start.seconds ? a->start.seconds < b->start.seconds
                                                  : a->event_id < b->event_id;
    });
    const std::string channel = guide_channel_id(s.key, style);
    for (const EitEvent* e : events) {
      GuideProgramme& p = out.emplace_back();
      p.start_s = e->start.seconds;
      if (e->duration.fault == GuideTimeFault::none)
        p.stop_s = e->start.seconds + e->duration.seconds;
      p.channel = channel;
      p.language = e->language;
      p.title = e->title;
      p.sub_title = e->short_text;
      p.desc = description(*e);
      for (const Genre& g : e->genres) {
        add_category(p.categories, g.broad);
        add_category(p.categories, g.detail);
      }
      for (const EitRating& r : e->ratings) {
        p.ratings.push_back({r.country, std::to_string(r.minimum_age)});
      }
    }
  }
  return out;
}

void GuideStore::clear() {
  slots_.clear();
  bytes_ = 0;
  next_end_s_ = INT64_MAX;
}

}  // namespace tesmira
