// Gathers the sections of a table, which may span up to 256 of them, so that
// nothing is used before every section of one version has arrived: a new
// version, or a section that differs from the one taken under its number,
// starts the table over, and the last whole version stays the table until
// the next one is whole.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

#include "psi/section.h"

namespace tesmira {

// Distinct tables (PID, table id, table id extension) a TableCollector keeps
// at most.
inline constexpr int32_t kCollectedTables = 64;

// What one section did to its table.
enum class TableStep : uint8_t {
  ignored,    // a table yet to apply (current_next_indicator clear)
  repeat,     // a section of the table already complete, unchanged
  gathering,  // taken; its table is not complete yet
  complete,   // it completed a table
  no_room,    // a table past the kCollectedTables a collector keeps: not taken
};

// The versions and section numbers of one table, without its contents: the
// caller keeps what it takes from each section. Pure: no program-wide state,
// no lock of its own, no allocation; one thread at a time.
class TableProgress {
 public:
  struct Taken {
    TableStep step = TableStep::ignored;
    bool restarted = false;  // the table being gathered started over with this section:
                             // forget what was taken for it
    bool fresh = false;      // the section is new to the table being gathered: take it
  };

  // One sound section of the table (read_section_header accepted it).
  Taken take(const TableHeader& header);

  // A whole version has been gathered.
  bool has_table() const { return current_.valid; }
  void reset();

 private:
  struct Marks {
    bool valid = false;
    uint16_t extension = 0;
    uint8_t version = 0;
    uint8_t last_section_number = 0;
    std::bitset<256> have;            // section numbers received
    std::array<uint32_t, 256> crc{};  // their CRCs
  };
  static bool same_table(const Marks& m, const TableHeader& h);

  Marks current_;
  Marks pending_;
};

// Which table a section belongs to.
struct TableKey {
  int32_t pid = 0;
  uint8_t table_id = 0;
  uint16_t extension = 0;
  bool operator==(const TableKey&) const = default;
};

// The last whole version of one table: its sections in number order.
struct CollectedTable {
  TableKey key;
  uint8_t version = 0;
  std::vector<std::vector<uint8_t>> sections;  // section_number 0 to last_section_number
};

// The tables of several PIDs, each gathered whole, sections and all.
// Pure: no program-wide state, no lock of its own; one thread at a time. It
// allocates as tables arrive, at most kCollectedTables of them with
// 256 sections of kMaxSectionBytes each.
class TableCollector {
 public:
  struct Result {
    TableStep step = TableStep::ignored;
    SectionFault fault = SectionFault::none;  // not none: the section was not taken
    TableKey key;                             // meaningful once the header was read
  };

  // Takes one whole long-form section (as the assembler hands it out) that
  // came on `pid`; its frame is checked with read_section_header, taking any
  // table id of at most kPsiMaxSectionLength.
  Result take(int32_t pid, std::span<const uint8_t> section);

  // The last whole version of a table; null before there is one.
  const CollectedTable* find(const TableKey& key) const;

  // Forgets every table of `pid`, as when its filter goes; reset() all of them.
  void forget(int32_t pid);
  void reset() { tables_.clear(); }

 private:
  struct Entry {
    TableProgress progress;
    CollectedTable pending;
    CollectedTable current;
  };
  Entry* entry(const TableKey& key, bool create);

  std::vector<Entry> tables_;
};

}  // namespace tesmira
