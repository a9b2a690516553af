// The EIT reader and the programme guide's store on sections of any bytes.
// The input is records (fuzz_blocks.h), one section each: control bit 1
// seals it (sets the syntax indicator, section_length from its size and a
// correct CRC, so that the mutator's sections get past the frame), bit 2
// makes it an EIT table (0x4E plus the control byte's high nibble), bit 4
// lets an hour pass first and bit 8 clears the store first. Checks that a
// section read holds no more events than its bytes can, every text valid
// UTF-8 within its field's bound; that the store keeps within its byte
// budget, lists only events that have not ended and start within its
// horizon, each event of a service once and as many as it counts, is not
// changed by a rejected section, and holds nothing once every event ended.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_blocks.h"
#include "fuzz_quiet.h"
#include "fuzz_sections.h"
#include "psi/eit.h"
#include "psi/section.h"
#include "server/guide_store.h"

namespace {

using tesmira::EitEvent;
using tesmira::EitSection;
using tesmira::GuideStore;
using tesmira::SectionFault;

constexpr uint8_t kSeal = 1;
constexpr uint8_t kMakeEit = 2;
constexpr uint8_t kHourPasses = 4;
constexpr uint8_t kClear = 8;

constexpr int64_t kStart = 1798761600;  // 2027-01-01 00:00:00 UTC
constexpr std::size_t kBudget = std::size_t{1} << 20;
// The section's bytes past the header and the fixed fields that an event
// entry takes at least.
constexpr std::size_t kEventBytes = 12;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    std::size_t n = 0;
    uint32_t cp = 0;
    uint32_t least = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1, cp = b & 0x1FU, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, cp = b & 0x0FU, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, cp = b & 0x07U, least = 0x10000;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3FU);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// A text of a field of at most `field` bytes, decoded.
void check_text(const std::string& s, std::size_t field) {
  check(valid_utf8(s));
  check(s.size() <= 3 * field);
}

void check_section(const EitSection& eit, std::size_t size) {
  check(eit.events.size() * kEventBytes <= size);
  check(eit.broken_descriptors >= 0);
  for (const EitEvent& e : eit.events) {
    check(e.language.empty() || e.language.size() == 3);
    check_text(e.title, 255);
    check_text(e.short_text, 255);
    check_text(e.long_text, 16 * 255);
    for (const tesmira::EitItem& item : e.items) {
      check_text(item.name, 255);
      check_text(item.value, 255);
    }
    for (const tesmira::EitRating& r : e.ratings) {
      check(r.minimum_age >= 4 && r.minimum_age <= 18);
      check(r.country.empty() || r.country.size() == 3);
    }
    check(e.running_status <= 7);
  }
}

struct Listed {
  int64_t start = 0;
  std::string channel;
  std::string title;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> listed(const std::vector<tesmira::GuideProgramme>& programmes) {
  std::vector<Listed> out;
  for (const tesmira::GuideProgramme& p : programmes)
    out.push_back({p.start_s, p.channel, p.title});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tesmira::fuzz::quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  GuideStore store({.ahead_s = tesmira::kGuideAheadS, .budget_bytes = kBudget});
  std::set<tesmira::GuideServiceKey> seen;
  int64_t now = kStart;
  EitSection eit;
  tesmira::fuzz::BlockReader blocks(data, size);
  tesmira::fuzz::Block block;
  while (blocks.next(block)) {
    const std::vector<uint8_t> section = tesmira::fuzz::record_section(
        block, (block.control & kSeal) != 0,
        (block.control & kMakeEit) != 0
            ? std::optional<uint8_t>(tesmira::kEitPresentFollowingActual + (block.control >> 4))
            : std::nullopt);
    if ((block.control & kHourPasses) != 0) now += 3600;
    if ((block.control & kClear) != 0) store.clear();

    if (tesmira::parse_eit(section, eit) == SectionFault::none) {
      check_section(eit, section.size());
      seen.insert({eit.original_network_id, eit.transport_stream_id, eit.header.extension});
    }

    std::vector<tesmira::GuideService> services;
    for (const tesmira::GuideServiceKey& key : seen) services.push_back({key, "s"});
    store.expire(now);
    const std::vector<Listed> before = listed(store.programmes(services, now));
    const GuideStore::Result r = store.take(section, now);
    check(store.bytes() <= kBudget);
    const std::vector<tesmira::GuideProgramme> after = store.programmes(services, now);
    if (r.step == GuideStore::Step::rejected) {
      check(r.fault != SectionFault::none);
      check(listed(after) == before);
    }
    if (r.step == GuideStore::Step::repeat) check(listed(after) == before);

    // The counts name as many events as are listed, each of them not ended
    // and starting within the horizon.
    std::size_t counted = 0;
    for (const GuideStore::ServiceCount& c : store.counts()) {
      check(c.events > 0);
      counted += static_cast<std::size_t>(c.events);
    }
    check(after.size() == counted);
    for (const tesmira::GuideProgramme& p : after) {
      check(p.start_s <= now + tesmira::kGuideAheadS);
      if (p.stop_s) {
        check(*p.stop_s > now);
      } else {
        check(p.start_s + tesmira::kGuideOpenEventS > now);
      }
    }
  }
  store.expire(now + 200 * 3600 + tesmira::kGuideAheadS);
  check(store.counts().empty());
  return 0;
}
