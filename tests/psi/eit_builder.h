// Builds EIT sections and their descriptors for the guide's tests, with the
// program's own section writer (psi_builder.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "intake/psi_builder.h"

namespace tesmira::test {

// A start field: Modified Julian Date, then hours, minutes, seconds in BCD.
inline std::array<uint8_t, 5> start_field(int64_t unix_s) {
  // Division and remainder truncate toward zero, so unix_s must not be negative: an earlier time
  // would give negative digits.
  const int64_t day = unix_s / 86400;
  const int64_t t = unix_s % 86400;
  const auto bcd = [](int64_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
  // 40587 is the MJD of 1970-01-01. For 1798833600 (2027-01-01 20:00:00) day is 20819 and the MJD
  // 61406, so the field is EF DE 20 00 00.
  const auto mjd = static_cast<uint16_t>(day + 40587);
  return {static_cast<uint8_t>(mjd >> 8), static_cast<uint8_t>(mjd & 0xFF), bcd(t / 3600),
          bcd(t / 60 % 60), bcd(t % 60)};
}

inline std::array<uint8_t, 3> duration_field(int64_t s) {
  const auto bcd = [](int64_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
  // Hours are not carried into days, so they may pass 23, but two BCD digits end at 99: 100 hours
  // would give 0xA0.
  return {bcd(s / 3600), bcd(s / 60 % 60), bcd(s % 60)};
}

// Copies the characters unconverted, so DVB table selectors and accent codes must already be in
// the text.
inline Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A short event descriptor (0x4D): language, title, text.
inline Bytes short_event(std::string_view language, const Bytes& title, const Bytes& text) {
  // The language has no length byte of its own, so it must be exactly three characters. With the
  // two length bytes that leaves 250 for title and text together in a descriptor's 255.
  Bytes d = text_bytes(language);
  d.push_back(static_cast<uint8_t>(title.size()));
  d.insert(d.end(), title.begin(), title.end());
  d.push_back(static_cast<uint8_t>(text.size()));
  d.insert(d.end(), text.begin(), text.end());
  return descriptor(0x4D, d);
}

// An extended event descriptor (0x4E): part `number` of `last`, its items
// (description, item) and its text.
inline Bytes extended_event(int number, int last, std::string_view language,
                            const std::vector<std::pair<Bytes, Bytes>>& items, const Bytes& text) {
  // Both numbers share one byte, four bits each: part 1 of 2 gives 0x12.
  Bytes d = {static_cast<uint8_t>(number << 4 | last)};
  const Bytes code = text_bytes(language);
  d.insert(d.end(), code.begin(), code.end());
  // The items are gathered apart because their total length is written before them.
  Bytes loop;
  for (const auto& [name, value] : items) {
    loop.push_back(static_cast<uint8_t>(name.size()));
    loop.insert(loop.end(), name.begin(), name.end());
    loop.push_back(static_cast<uint8_t>(value.size()));
    loop.insert(loop.end(), value.begin(), value.end());
  }
  d.push_back(static_cast<uint8_t>(loop.size()));
  d.insert(d.end(), loop.begin(), loop.end());
  d.push_back(static_cast<uint8_t>(text.size()));
  d.insert(d.end(), text.begin(), text.end());
  return descriptor(0x4E, d);
}

struct EitEventFields {
  int event_id = 1;
  int64_t start_s = 0;
  int64_t duration_s = 3600;
  int running_status = 1;
  bool free_ca = false;
  Bytes descriptors{};  // the loop, whole
  bool undefined_start = false;
  bool undefined_duration = false;
};

// The table ids are independent: a test for another table sets both table_id and last_table_id.
struct EitFields {
  int table_id = 0x4E;
  int service_id = 1;
  int version = 0;
  bool current = true;
  int section_number = 0;
  int last_section_number = 0;
  int ts_id = 1;
  int network_id = 1;
  int segment_last_section_number = 0;
  int last_table_id = 0x4E;
  std::vector<EitEventFields> events{};
};

inline Bytes eit_section(const EitFields& f) {
  const TableHeader h = table_header(f.table_id, f.service_id, f.version, f.current,
                                     f.section_number, f.last_section_number);
  return write_section(h, [&f](SectionWriter& w) {
    w.u16(static_cast<uint32_t>(f.ts_id));
    w.u16(static_cast<uint32_t>(f.network_id));
    w.u8(static_cast<uint32_t>(f.segment_last_section_number));
    w.u8(static_cast<uint32_t>(f.last_table_id));
    for (const EitEventFields& e : f.events) {
      // Each entry takes 12 bytes before its descriptors: id 2, start 5, duration 3, flags and
      // length 2.
      w.u16(static_cast<uint32_t>(e.event_id));
      const std::array<uint8_t, 5> start =
          e.undefined_start ? std::array<uint8_t, 5>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}
                            : start_field(e.start_s);
      const std::array<uint8_t, 3> duration = e.undefined_duration
                                                  ? std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF}
                                                  : duration_field(e.duration_s);
      w.bytes(start);
      w.bytes(duration);
      // Status takes the top three bits, free_ca the next, and the loop length the low 12, so
      // descriptors must stay below 4096 bytes. Status 4 with free_ca and no descriptors gives
      // 0x9000.
      w.u16(static_cast<uint32_t>(e.running_status & 7) << 13 | (e.free_ca ? 1U << 12 : 0U) |
            static_cast<uint32_t>(e.descriptors.size()));
      w.bytes(e.descriptors);
    }
  });
}

// Two loops one after the other.
inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace tesmira::test
