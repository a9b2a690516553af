#include "psi/table_collector.h"

#include <algorithm>

namespace tesmira {

bool TableProgress::same_table(const Marks& m, const TableHeader& h) {
  return m.valid && m.version == h.version && m.last_section_number == h.last_section_number &&
         m.extension == h.extension;
}

TableProgress::Taken TableProgress::take(const TableHeader& h) {
  Taken taken;
  if (!h.current) return taken;
  const std::size_t n = h.section_number;
  if (same_table(current_, h) && current_.have[n] && current_.crc[n] == h.crc) {
    taken.step = TableStep::repeat;
    return taken;
  }
  // A section that differs from the one taken under the same number means a
  // changed table: start it over.
  if (!same_table(pending_, h) || (pending_.have[n] && pending_.crc[n] != h.crc)) {
    pending_ = Marks{};
    pending_.valid = true;
    pending_.extension = h.extension;
    pending_.version = h.version;
    pending_.last_section_number = h.last_section_number;
    taken.restarted = true;
  }
  if (!pending_.have[n]) {
    pending_.have[n] = true;
    pending_.crc[n] = h.crc;
    taken.fresh = true;
  }
  if (pending_.have.count() != static_cast<std::size_t>(h.last_section_number) + 1) {
    taken.step = TableStep::gathering;
    return taken;
  }
  current_ = pending_;
  pending_.valid = false;
  taken.step = TableStep::complete;
  return taken;
}

void TableProgress::reset() {
  current_ = Marks{};
  pending_ = Marks{};
}

TableCollector::Entry* TableCollector::entry(const TableKey& key, bool create) {
  const auto found = std::find_if(tables_.begin(), tables_.end(),
                                  [&key](const Entry& e) { return e.current.key == key; });
  if (found != tables_.end()) return &*found;
  if (!create || tables_.size() >= static_cast<std::size_t>(kCollectedTables)) return nullptr;
  Entry& e = tables_.emplace_back();
  e.current.key = key;
  e.pending.key = key;
  return &e;
}

TableCollector::Result TableCollector::take(int32_t pid, std::span<const uint8_t> section) {
  Result result;
  TableHeader h;
  result.fault = read_section_header(section, kAnyTable, 0, h);
  if (result.fault != SectionFault::none) return result;
  result.key = TableKey{.pid = pid, .table_id = h.table_id, .extension = h.extension};
  if (!h.current) return result;
  Entry* e = entry(result.key, true);
  if (e == nullptr) {
    result.step = TableStep::no_room;
    return result;
  }
  const TableProgress::Taken taken = e->progress.take(h);
  result.step = taken.step;
  if (taken.restarted) {
    e->pending.version = h.version;
    e->pending.sections.assign(static_cast<std::size_t>(h.last_section_number) + 1, {});
  }
  if (taken.fresh) e->pending.sections[h.section_number].assign(section.begin(), section.end());
  if (taken.step == TableStep::complete) {
    std::swap(e->current.sections, e->pending.sections);
    e->current.version = e->pending.version;
    e->pending.sections.clear();
  }
  return result;
}

const CollectedTable* TableCollector::find(const TableKey& key) const {
  const auto found = std::find_if(tables_.begin(), tables_.end(), [&key](const Entry& e) {
    return e.current.key == key && e.progress.has_table();
  });
  return found == tables_.end() ? nullptr : &found->current;
}

void TableCollector::forget(int32_t pid) {
  std::erase_if(tables_, [pid](const Entry& e) { return e.current.key.pid == pid; });
}

}  // namespace tesmira
