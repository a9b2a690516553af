/*
 * Looks a content byte up in a fixed table: the high nibble picks the row and the low nibble the
 * finer name within it. Row and name positions are therefore the codes themselves, and moving or
 * inserting an entry changes the meaning of those after it.
 */
#include "psi/guide_genre.h"

#include <array>

namespace tesmira {

namespace {

constexpr size_t kLevels = 16;
using Names = std::array<std::string_view, kLevels>;

// By the first nibble: the broad name, then the finer names by the second.
struct Group {
  // Views of string literals, which last as long as the program, so a Genre can be copied and kept
  // freely.
  std::string_view broad;
  // Names left out at the end of a row are empty views, which is how codes without a finer name
  // give "".
  Names detail;
};

// Built on the first call and shared by later ones; C++ makes that first call sound even when
// threads race to it.
const std::array<Group, 12>& groups() {
  static const std::array<Group, 12> table{{
      {"", {}},  // undefined content
      {"Movie/Drama",
       {"", "Detective/thriller", "Adventure/western/war", "Science fiction/fantasy/horror",
        "Comedy", "Soap/melodrama/folkloric", "Romance",
        "Serious/classical/religious/historical movie/drama", "Adult movie/drama"}},
      {"News/Current affairs",
       {"", "News/weather report", "News magazine", "Documentary", "Discussion/interview/debate"}},
      {"Show/Game show", {"", "Game show/quiz/contest", "Variety show", "Talk show"}},
      {"Sports",
       {"", "Special events (Olympic Games, World Cup, etc.)", "Sports magazines",
        "Football/soccer", "Tennis/squash", "Team sports (excluding football)", "Athletics",
        "Motor sport", "Water sport", "Winter sports", "Equestrian", "Martial sports"}},
      {"Children's/Youth programmes",
       {"", "Pre-school children's programmes", "Entertainment programmes for 6 to 14",
        "Entertainment programmes for 10 to 16", "Informational/educational/school programmes",
        "Cartoons/puppets"}},
      {"Music/Ballet/Dance",
       {"", "Rock/pop", "Serious music/classical music", "Folk/traditional music", "Jazz",
        "Musical/opera", "Ballet"}},
      {"Arts/Culture (without music)",
       {"", "Performing arts", "Fine arts", "Religion", "Popular culture/traditional arts",
        "Literature", "Film/cinema", "Experimental film/video", "Broadcasting/press", "New media",
        "Arts/culture magazines", "Fashion"}},
      {"Social/Political issues/Economics",
       {"", "Magazines/reports/documentary", "Economics/social advisory", "Remarkable people"}},
      {"Education/Science/Factual topics",
       {"", "Nature/animals/environment", "Technology/natural sciences",
        "Medicine/physiology/psychology", "Foreign countries/expeditions",
        "Social/spiritual sciences", "Further education", "Languages"}},
      {"Leisure hobbies",
       {"", "Tourism/travel", "Handicraft", "Motoring", "Fitness and health", "Cooking",
        "Advertisement/shopping", "Gardening"}},
      // Special characteristics: each a property of the programme, none a genre of its own.
      {"",
       {"Original language", "Black and white", "Unpublished", "Live broadcast",
        "Plano-stereoscopic", "Local or regional"}},
  }};
  return table;
}

}  // namespace

// For example 0x43 is row 4, name 3: "Sports" and "Football/soccer". 0xB3 gives no broad name and
// "Live broadcast".
Genre content_genre(uint8_t nibbles) {
  const size_t level_1 = nibbles >> 4;
  const size_t level_2 = nibbles & 0x0F;
  // First nibbles 0xC to 0xF have no row. The second needs no such test, since each row holds all
  // 16 names.
  if (level_1 >= groups().size()) return {};
  const Group& g = groups()[level_1];
  return {g.broad, g.detail[level_2]};
}

}  // namespace tesmira
