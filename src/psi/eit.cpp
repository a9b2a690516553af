/*
 * Turns one section's bytes into its events. parse_eit checks the table id and the frame, then
 * walks the event loop: an event's fixed fields first, then its own descriptor bytes, which
 * read_descriptors hands to a reader chosen by tag. A fault in the frame or in an event's size
 * ends the parse, while an unsound descriptor only adds to a count and the walk goes on. The parts
 * of a long text are gathered by number and joined after the event's last descriptor, so they may
 * arrive in any order.
 */
#include "psi/eit.h"

#include <algorithm>
#include <array>
#include <optional>

#include "psi/descriptors.h"
#include "psi/dvb_text.h"

namespace tesmira {

namespace {

// The fields after section_length up to the event loop (service_id, the
// version byte, the two section numbers, transport_stream_id,
// original_network_id, segment_last_section_number, last_table_id) and the CRC.
constexpr int32_t kEitFixedLength = 11 + kSectionCrcBytes;
// event_id, start_time, duration, running_status, free_CA_mode and the
// descriptor loop's length.
constexpr std::size_t kEventEntryBytes = 12;
constexpr std::size_t kLanguageBytes = 3;
constexpr std::size_t kContentEntryBytes = 2;
// Three country letters, then the rating byte.
constexpr std::size_t kRatingEntryBytes = 4;
constexpr uint8_t kLeastAgeRating = 0x01;
constexpr uint8_t kMostAgeRating = 0x0F;
// descriptor_number is four bits: up to 16 parts of a long text.
constexpr std::size_t kExtendedParts = 16;

std::string decoded(std::span<const uint8_t> text) { return decode_dvb_text(text); }

// Three letters, folded to `lower` case or upper; "" for anything else.
std::string code_of(std::span<const uint8_t> bytes, bool lower) {
  std::string out;
  for (const uint8_t b : bytes) {
    const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (!letter) return {};
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61) and leaves 'a' alone; this holds for
    // letters only, hence the test before it.
    const auto c = static_cast<char>(b | 0x20);  // lower case
    out.push_back(lower ? c : static_cast<char>(c - ('a' - 'A')));
  }
  return out;
}

// One part of a long text as the extended event descriptor carries it.
struct ExtendedPart {
  std::string text;
  std::vector<EitItem> items;
};

// The extended event descriptors of one event, gathered by number.
struct ExtendedParts {
  std::optional<std::array<uint8_t, kLanguageBytes>> language;  // of the first one read
  std::array<std::optional<ExtendedPart>, kExtendedParts> parts;
};

// The reads are checked once, after the last and before `e` is touched, so a false return leaves
// the event as it was and a later short event can still fill it.
bool read_short_event(std::span<const uint8_t> data, EitEvent& e) {
  SectionReader r(data);
  const std::span<const uint8_t> language = r.bytes(kLanguageBytes);
  const std::span<const uint8_t> name = r.bytes(r.u8());
  const std::span<const uint8_t> text = r.bytes(r.u8());
  if (r.failed()) return false;
  e.language = code_of(language, true);
  e.title = decoded(name);
  e.short_text = decoded(text);
  return true;
}

// The part is built in full before `parts` changes: a false return claims neither the language nor
// a slot.
bool read_extended_event(std::span<const uint8_t> data, ExtendedParts& parts) {
  SectionReader r(data);
  const uint8_t numbers = r.u8();
  const std::span<const uint8_t> language = r.bytes(kLanguageBytes);
  // The items get a reader of their own, so a bad item length cannot run on into the text that
  // follows them.
  SectionReader items(r.bytes(r.u8()));
  const std::span<const uint8_t> text = r.bytes(r.u8());
  if (r.failed()) return false;
  ExtendedPart part;
  while (items.remaining() > 0) {
    const std::span<const uint8_t> name = items.bytes(items.u8());
    const std::span<const uint8_t> value = items.bytes(items.u8());
    if (items.failed()) return false;
    part.items.push_back({decoded(name), decoded(value)});
  }
  part.text = decoded(text);
  std::array<uint8_t, kLanguageBytes> code{};
  std::copy(language.begin(), language.end(), code.begin());
  // A long text in a second language is passed over: the first one's parts
  // make the text.
  if (!parts.language) parts.language = code;
  if (*parts.language != code) return true;
  // The high four bits are the part's own number: 0x13 goes to slot 1. The shift leaves 0 to 15,
  // so the index always fits; a part sent again does not replace the first.
  auto& slot = parts.parts[numbers >> 4];
  if (!slot) slot = std::move(part);
  return true;
}

// The size is checked before the first entry, so a false return has added no genres. Only the
// first byte of each entry is read.
bool read_content(std::span<const uint8_t> data, EitEvent& e) {
  if (data.size() % kContentEntryBytes != 0) return false;
  for (std::size_t at = 0; at < data.size(); at += kContentEntryBytes) {
    const Genre genre = content_genre(data[at]);
    // An entry such as 0x00 or 0xF0 names nothing and is passed over without counting as broken.
    if (!genre.broad.empty() || !genre.detail.empty()) e.genres.push_back(genre);
  }
  return true;
}

// For example 'F' 'R' 'A' 0x09 gives country "FRA" and minimum age 12. A rating of 0x00 or above
// 0x0F skips its entry, not the whole descriptor.
bool read_parental_rating(std::span<const uint8_t> data, EitEvent& e) {
  if (data.size() % kRatingEntryBytes != 0) return false;
  for (std::size_t at = 0; at < data.size(); at += kRatingEntryBytes) {
    const uint8_t rating = data[at + kLanguageBytes];
    if (rating < kLeastAgeRating || rating > kMostAgeRating) continue;
    e.ratings.push_back(
        {code_of(data.subspan(at, kLanguageBytes), false), rating + kParentalAgeOffset});
  }
  return true;
}

// The descriptors of one event; the count of those left out.
int32_t read_descriptors(std::span<const uint8_t> loop_bytes, EitEvent& e) {
  int32_t broken = 0;
  bool have_short = false;
  ExtendedParts extended;
  DescriptorIterator loop(loop_bytes);
  Descriptor d;
  while (loop.next(d)) {
    bool sound = true;
    switch (d.tag) {
      case kShortEventDescriptorTag:
        if (have_short) break;  // another language's: the first one is the event's
        sound = read_short_event(d.data, e);
        // Set only on success, so a broken first short event does not shut out the next one.
        have_short = sound;
        break;
      case kExtendedEventDescriptorTag:
        sound = read_extended_event(d.data, extended);
        break;
      case kContentDescriptorTag:
        sound = read_content(d.data, e);
        break;
      case kParentalRatingDescriptorTag:
        sound = read_parental_rating(d.data, e);
        break;
      default:
        break;
    }
    if (!sound) ++broken;
  }
  // The descriptor that was cut short counts once; those read before it stay in the event.
  if (loop.overrun()) ++broken;
  // Slot order is number order. A missing part is skipped and the texts on both sides of it are
  // joined directly.
  for (std::optional<ExtendedPart>& part : extended.parts) {
    if (!part) continue;
    e.long_text += part->text;
    for (EitItem& item : part->items) e.items.push_back(std::move(item));
  }
  return broken;
}

}  // namespace

bool is_eit_table(uint8_t table_id) {
  return table_id >= kEitPresentFollowingActual && table_id <= kEitScheduleOtherLast;
}

// Two tests, because 0x4F, the other stream's present/following table, lies between 0x4E and 0x50.
bool is_eit_actual(uint8_t table_id) {
  return table_id == kEitPresentFollowingActual ||
         (table_id >= kEitScheduleActualFirst && table_id <= kEitScheduleActualLast);
}

bool is_eit_present_following(uint8_t table_id) {
  return table_id == kEitPresentFollowingActual || table_id == kEitPresentFollowingOther;
}

SectionFault parse_eit(std::span<const uint8_t> section, EitSection& out) {
  out = EitSection{};
  // The table id is tested here, as the header is then read with kAnyTable. An empty section has
  // no first byte to test and goes on to read_section_header.
  if (!section.empty() && !is_eit_table(section[0])) return SectionFault::wrong_table;
  const SectionFault fault = read_section_header(section, kAnyTable, kEitFixedLength, out.header,
                                                 kPrivateMaxSectionLength);
  if (fault != SectionFault::none) return fault;
  SectionReader body(section_body(section));
  out.transport_stream_id = body.u16();
  out.original_network_id = body.u16();
  out.segment_last_section_number = body.u8();
  out.last_table_id = body.u8();
  while (body.remaining() > 0) {
    // Checked before the event is added, so leftover bytes too few for the fixed fields never make
    // an event.
    if (body.remaining() < kEventEntryBytes) return SectionFault::loop_overrun;
    EitEvent& e = out.events.emplace_back();
    e.event_id = body.u16();
    const std::span<const uint8_t> start = body.bytes(kGuideStartBytes);
    const std::span<const uint8_t> duration = body.bytes(kGuideDurationBytes);
    e.start = guide_start(start.first<kGuideStartBytes>());
    e.duration = guide_duration(duration.first<kGuideDurationBytes>());
    // Three bits of status, one of free_CA_mode and twelve of length share these two bytes: 0x9020
    // gives running status 4, free_ca true and a loop of 32 bytes.
    const uint16_t status = body.u16();
    e.running_status = static_cast<uint8_t>(status >> 13);
    e.free_ca = (status & 0x1000) != 0;
    const std::size_t loop_length = status & 0x0FFFU;
    if (loop_length > body.remaining()) return SectionFault::loop_overrun;
    // Taking exactly loop_length bytes puts `body` at the next event, however the descriptors
    // inside turn out.
    out.broken_descriptors += read_descriptors(body.bytes(loop_length), e);
  }
  return SectionFault::none;
}

}  // namespace tesmira
