// The guide's pieces on the simulated receiver's own event table: its times
// read back, its texts through the DVB text decoder, its genres, and the
// XMLTV document of the whole card, all as the e2e tests' test card lists
// them (test_card.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "psi/dvb_text.h"
#include "psi/guide_genre.h"
#include "psi/guide_time.h"
#include "server/guide_store.h"
#include "server/guide_xmltv.h"
#include "server/xmltv_validator.h"
#include "sim/src/event_table.h"
#include "test_card.h"

namespace tesmira {
namespace {

using e2e::kGuideEvents;

// One event of the table as the guide reads it.
struct ReadEvent {
  int service = 0;
  int event_id = 0;
  GuideTime start;
  GuideTime duration;
  std::string language;
  std::string title;
  std::string short_text;
  std::string long_text;
  Genre genre;
  std::string rating_country;
  int minimum_age = 0;
};

std::span<const uint8_t> field(const uint8_t* p, size_t n) { return {p, n}; }

// The event of each section (one a section, as the simulator writes them),
// its descriptors read by their tags.
std::vector<ReadEvent> read_events(const std::vector<std::array<uint8_t, 188>>& packets) {
  std::vector<ReadEvent> out;
  for (const auto& packet : packets) {
    const uint8_t* s = packet.data() + 5;
    const size_t end = 3 + (((s[1] & 0x0F) << 8) | s[2]) - 4;
    if (end < 14 + 12) continue;
    const uint8_t* e = s + 14;
    ReadEvent r;
    r.service = (s[3] << 8) | s[4];
    r.event_id = (e[0] << 8) | e[1];
    r.start = guide_start(std::span<const uint8_t, kGuideStartBytes>(e + 2, kGuideStartBytes));
    r.duration =
        guide_duration(std::span<const uint8_t, kGuideDurationBytes>(e + 7, kGuideDurationBytes));
    const size_t loop_end = 14 + 12 + (((e[10] & 0x0F) << 8) | e[11]);
    EXPECT_EQ(loop_end, end);
    std::map<int, std::string> parts;  // the extended text by descriptor number
    for (size_t d = 26; d + 2 <= loop_end; d += 2 + s[d + 1]) {
      const uint8_t* x = s + d + 2;
      switch (s[d]) {
        case 0x4D: {
          r.language.assign(x, x + 3);
          r.title = decode_dvb_text(field(x + 4, x[3]));
          r.short_text = decode_dvb_text(field(x + 5 + x[3], x[4 + x[3]]));
          break;
        }
        case 0x4E: {
          const uint8_t* text = x + 5 + x[4];  // after the items: its length, then the text
          parts[x[0] >> 4] = decode_dvb_text(field(text + 1, text[0]));
          break;
        }
        case 0x54:
          r.genre = content_genre(x[0]);
          break;
        case 0x55:
          r.rating_country.assign(x, x + 3);
          r.minimum_age = x[3] + 3;
          break;
        default:
          ADD_FAILURE() << "descriptor " << static_cast<int>(s[d]);
      }
    }
    for (const auto& [number, text] : parts) r.long_text += text;
    out.push_back(r);
  }
  return out;
}

// Lock times that put the events across a day, a year and a leap day.
struct LockCase {
  const char* name;
  int64_t now;
};
const std::vector<LockCase> kLocks = {
    {"new year's eve", 1798759800},                       // 2026-12-31 23:30:00
    {"leap day", 1709244600},                             // 2024-02-29 22:10:00
    {"a morning", 1767254400 + 9 * 3600 + 59 * 60 + 59},  // 2026-01-01 09:59:59
};

TEST(GuideCard, TheSimulatorsEventsReadAsTheTestCardListsThem) {
  for (const LockCase& lock : kLocks) {
    SCOPED_TRACE(lock.name);
    const int64_t hour = e2e::guide_hour(lock.now);
    const std::vector<ReadEvent> read = read_events(ksim::eit_packets(1, 1, 1, 3, lock.now));
    ASSERT_EQ(read.size(), kGuideEvents.size() + 2) << "the schedule repeats two of them";
    for (const e2e::GuideEvent& want : kGuideEvents) {
      SCOPED_TRACE(want.slot.event_id);
      const auto n = std::count_if(read.begin(), read.end(), [&](const ReadEvent& r) {
        return r.service == want.slot.service && r.event_id == want.slot.event_id;
      });
      // The first programme's present and following are in its schedule too.
      EXPECT_EQ(n, want.slot.service == 1 && want.slot.event_id <= 0x0102 ? 2 : 1);
      for (const ReadEvent& r : read) {
        if (r.service != want.slot.service || r.event_id != want.slot.event_id) continue;
        EXPECT_EQ(r.start.fault, GuideTimeFault::none);
        EXPECT_EQ(r.start.seconds, hour + want.slot.start_s);
        EXPECT_EQ(r.duration.seconds, want.slot.duration_s);
        EXPECT_EQ(r.language, want.text.language);
        EXPECT_EQ(r.title, want.text.title);
        EXPECT_EQ(r.short_text, want.text.short_text);
        EXPECT_EQ(r.long_text, want.text.long_text);
        EXPECT_EQ(r.genre, (Genre{want.genre.broad, want.genre.detail}));
        EXPECT_EQ(r.rating_country, want.rating.country);
        EXPECT_EQ(r.minimum_age, want.rating.country.empty() ? 0 : want.rating.minimum_age);
      }
    }
  }
}

// The whole card as a guide: a channel per programme (named as its SDT
// names it), a programme per event, validated.
TEST(GuideCard, TheCardsGuideIsAValidXmltvDocument) {
  const LockCase& lock = kLocks[0];
  const std::vector<ReadEvent> read = read_events(ksim::eit_packets(1, 1, 1, 3, lock.now));
  std::vector<GuideChannel> channels;
  for (size_t i = 0; i < e2e::kSdtNames.size(); ++i) {
    channels.push_back(
        {std::to_string(i + 1) + ".1.1.dvb", std::string(e2e::kSdtNames[i].service)});
  }
  std::vector<GuideProgramme> programmes;
  std::map<std::pair<int, int>, bool> listed;
  for (const ReadEvent& r : read) {
    if (listed[{r.service, r.event_id}]) continue;
    listed[{r.service, r.event_id}] = true;
    GuideProgramme p;
    p.start_s = r.start.seconds;
    p.stop_s = r.start.seconds + r.duration.seconds;
    p.channel = std::to_string(r.service) + ".1.1.dvb";
    p.title = r.title;
    p.sub_title = r.short_text;
    p.desc = r.long_text;
    p.categories = {std::string(r.genre.broad), std::string(r.genre.detail)};
    if (!r.rating_country.empty()) p.ratings = {{r.rating_country, std::to_string(r.minimum_age)}};
    programmes.push_back(p);
  }
  const XmltvDocument doc = xmltv_document(channels, programmes);
  EXPECT_EQ(doc.left_out, 0u);
  // Lock at 23:30 on new year's eve: the following event of the first
  // programme starts at one in the morning of the new year.
  EXPECT_NE(doc.text.find("<programme start=\"20270101010000 +0000\" stop=\"20270101013000 "
                          "+0000\" channel=\"1.1.1.dvb\">\n    <title>Météo</title>\n"
                          "    <sub-title>Le temps de demain</sub-title>\n"),
            std::string::npos)
      << doc.text;
  EXPECT_NE(doc.text.find("<sub-title>Courts &amp; &quot;longs&quot; &lt;métrages&gt;</sub-title>"),
            std::string::npos);
  EXPECT_NE(doc.text.find("<desc>Le journal, puis la météo.</desc>"), std::string::npos);

  const std::string tool = xmltv_validator();
  if (tool.empty()) GTEST_SKIP() << "tv_validate_file (Debian's xmltv-util) is not installed";
  std::string said;
  EXPECT_EQ(validate_xmltv(tool, doc.text, said), 0) << said << doc.text;
}

// The card's table through the EIT reader and the guide store, as the
// program holds it: every event once, with its times and texts, as the
// test card lists them, and the document validated.
TEST(GuideCard, TheStoreOfTheCardsTableMakesItsGuide) {
  for (const LockCase& lock : kLocks) {
    SCOPED_TRACE(lock.name);
    const int64_t hour = e2e::guide_hour(lock.now);
    GuideStore store;
    for (const auto& packet : ksim::eit_packets(1, 1, 1, 3, lock.now)) {
      const std::span<const uint8_t> s(packet.data() + 5,
                                       3 + (((packet[6] & 0x0F) << 8) | packet[7]));
      const GuideStore::Result r = store.take(s, lock.now);
      ASSERT_NE(r.step, GuideStore::Step::rejected) << section_fault_text(r.fault);
      EXPECT_EQ(r.broken_descriptors, 0);
    }
    std::vector<GuideService> services;
    for (size_t i = 0; i < e2e::kSdtNames.size(); ++i) {
      services.push_back({{.original_network_id = 1,
                           .transport_stream_id = 1,
                           .service_id = static_cast<uint16_t>(i + 1)},
                          std::string(e2e::kSdtNames[i].service)});
    }
    const std::vector<GuideStore::ServiceCount> counts = store.counts();
    ASSERT_EQ(counts.size(), 3U);
    EXPECT_EQ(counts[0].events, 4);
    EXPECT_EQ(counts[1].events, 2);
    EXPECT_EQ(counts[2].events, 2);

    const std::vector<GuideProgramme> programmes =
        store.programmes(services, lock.now, GuideIdStyle::dotted);
    ASSERT_EQ(programmes.size(), kGuideEvents.size());
    for (size_t i = 0; i < kGuideEvents.size(); ++i) {
      const e2e::GuideEvent& want = kGuideEvents[i];
      const GuideProgramme& p = programmes[i];
      SCOPED_TRACE(want.slot.event_id);
      EXPECT_EQ(p.channel, std::to_string(want.slot.service) + ".1.1.dvb");
      EXPECT_EQ(p.start_s, hour + want.slot.start_s);
      EXPECT_EQ(p.stop_s, hour + want.slot.start_s + want.slot.duration_s);
      EXPECT_EQ(p.language, want.text.language);
      EXPECT_EQ(p.title, want.text.title);
      EXPECT_EQ(p.sub_title, want.text.short_text);
      const std::string items = want.slot.event_id == 0x0101 ? "\nAvec: Zoé" : "";
      EXPECT_EQ(p.desc, std::string(want.text.long_text) + items);
      std::vector<std::string> categories = {std::string(want.genre.broad)};
      if (!want.genre.detail.empty()) categories.emplace_back(want.genre.detail);
      EXPECT_EQ(p.categories, categories);
      if (want.rating.country.empty()) {
        EXPECT_TRUE(p.ratings.empty());
      } else {
        ASSERT_EQ(p.ratings.size(), 1U);
        EXPECT_EQ(p.ratings[0].system, want.rating.country);
        EXPECT_EQ(p.ratings[0].value, std::to_string(want.rating.minimum_age));
      }
    }

    const XmltvDocument doc =
        xmltv_document(GuideStore::channels(services, GuideIdStyle::dotted), programmes);
    EXPECT_EQ(doc.left_out, 0u);
    const std::string tool = xmltv_validator();
    if (tool.empty()) continue;  // the test above says it is missing
    std::string said;
    EXPECT_EQ(validate_xmltv(tool, doc.text, said), 0) << said << doc.text;
  }
}

}  // namespace
}  // namespace tesmira
