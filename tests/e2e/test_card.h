// A test card made with ffmpeg for the tests that play a real programme
// through the simulated receiver.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace tesmira::e2e {

// The full path of `program` on PATH, or "".
std::string find_program(const std::string& program);

// The lines, each followed by a line feed.
std::string joined(const std::vector<std::string>& lines);

// Four seconds of a test card, MPEG-2 video and MPEG audio in a transport
// stream of one service, number kTestCardService (ffmpeg's first): video on
// PID 256, which carries the PCR, audio on 257, the program map on 4096, the
// service description on 17. Every frame is a key frame with its sequence
// header, so a player that joins the live stream at any point decodes from
// its first whole frame on.
//
// With `radio`, a second service (number 2) follows in the same stream, a
// tone alone: its map on 4097, its audio, which carries its PCR, on 258.
class TestCard {
 public:
  explicit TestCard(bool radio = false);
  const std::string& problem() const { return problem_; }  // "" once made
  std::string path() const { return dir_.file("card.ts"); }

 private:
  TempDir dir_;
  std::string problem_;
};

inline constexpr int kTestCardService = 1;

// The simulated sky's transponder that plays `file`, tuned by kTunedDefaultSky.
std::string test_card_transponder(const std::string& file);

// The names that the simulated receiver's service description table gives
// the programmes (its transponder key sdt = 1), in the order of the PAT, as
// UTF-8: in the broadcast, ISO/IEC 8859-7, the default table (ISO/IEC 6937)
// and UTF-8.
struct SdtName {
  std::string_view service;
  std::string_view provider;
};
inline constexpr std::array<SdtName, 3> kSdtNames{{
    {"Δοκιμή 1", "Télé"},
    {"Chaîne 2", "Ελληνικά"},
    {"Rádio Ψ", "Télé"},
}};

// The default sky's transponder with the generator's three programmes (1 to
// 3: maps on 4096 to 4098, counter streams on 256 to 258; the third a radio
// service) and the SDT, tuned by kTunedDefaultSky.
inline const std::string kNamedProgrammesTransponder =
    "[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\nfec = 3/4\n"
    "programs = 3\nsdt = 1\n";

// The same with the event information table (its transponder key eit = 1) on PID 18.
inline const std::string kGuideTransponder = kNamedProgrammesTransponder + "eit = 1\n";

// The events that table carries, decoded to UTF-8 (in the broadcast: Greek in
// ISO/IEC 8859-7, French in the default table, ISO/IEC 6937). Times count
// from the UTC hour in which the simulator locked the transponder (guide_hour
// of that moment); every programme's first event runs then. The first
// programme's events are also in its schedule, the fourth only there.
struct GuideText {
  std::string_view language;    // of the short event descriptor, ISO 639-2
  std::string_view title;       // the short event descriptor's name
  std::string_view short_text;  // its text ("" none)
  std::string_view long_text;   // the extended event descriptors' text, joined ("" none)
};
struct GuideGenre {
  uint8_t content;          // the content descriptor's nibbles
  std::string_view broad;   // that genre in English ("" none)
  std::string_view detail;  // ("" none)
};
struct GuideRating {
  std::string_view country;  // of the parental rating ("" none)
  int minimum_age;           // its rating + 3
};
struct GuideSlot {
  int service;
  int event_id;
  int64_t start_s;  // after the hour of the lock
  int64_t duration_s;
};
struct GuideEvent {
  GuideSlot slot;
  GuideText text;
  GuideGenre genre;
  GuideRating rating;
};
inline constexpr int64_t kHour = 3600;
inline constexpr int64_t kMinute = 60;
inline constexpr std::array<GuideEvent, 8> kGuideEvents{{
    {{1, 0x0101, 0, 2 * kHour},
     {"ell", "Ειδήσεις", "Τα νέα", "Le journal, puis la météo."},
     {0x20, "News/Current affairs", ""},
     {"GRC", 8}},
    {{1, 0x0102, 2 * kHour, 30 * kMinute},
     {"fra", "Météo", "Le temps de demain", ""},
     {0x21, "News/Current affairs", "News/weather report"},
     {"", 0}},
    {{1, 0x0103, 2 * kHour + 30 * kMinute, kHour + 30 * kMinute},
     {"fra", "Noël à l'Opéra", "Une comédie", ""},
     {0x14, "Movie/Drama", "Comedy"},
     {"FRA", 12}},
    {{1, 0x0104, 96 * kHour, kHour},
     {"ell", "Τέλος", "", ""},
     {0x23, "News/Current affairs", "Documentary"},
     {"", 0}},
    {{2, 0x0201, 0, 3 * kHour},
     {"fra", "Ça tourne", "Courts & \"longs\" <métrages>", ""},
     {0x76, "Arts/Culture (without music)", "Film/cinema"},
     {"", 0}},
    {{2, 0x0202, 3 * kHour, kHour + 15 * kMinute + 30},
     {"ell", "Μουσική", "Λαϊκά", ""},
     {0x60, "Music/Ballet/Dance", ""},
     {"", 0}},
    {{3, 0x0301, 0, 2 * kHour + 45 * kMinute},
     {"fra", "Jazz & Café", "En direct", ""},
     {0x64, "Music/Ballet/Dance", "Jazz"},
     {"", 0}},
    {{3, 0x0302, 2 * kHour + 45 * kMinute, 3 * kHour + 15 * kMinute},
     {"ell", "Νύχτα", "Κλασική", ""},
     {0x62, "Music/Ballet/Dance", "Serious music/classical music"},
     {"", 0}},
}};
// The first event's extended event descriptor also has one item: "Avec", "Zoé".

// The UTC hour in which `unix_seconds` falls, as Unix seconds.
inline int64_t guide_hour(int64_t unix_seconds) { return unix_seconds - unix_seconds % kHour; }

}  // namespace tesmira::e2e
