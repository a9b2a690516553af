/*
 * Checks how content_genre turns a DVB content byte into a broad genre and a detail. One table
 * pairs bytes with the expected texts, and a single loop looks each byte up and compares both
 * parts. An empty string stands for a part that the byte does not give.
 */
#include "psi/guide_genre.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tesmira {
namespace {

// The high nibble of the byte picks the broad genre and the low one the detail within it: 0x14 is
// Movie/Drama, then Comedy.
struct Case {
  uint8_t nibbles;
  Genre genre;
};

TEST(GuideGenre, ContentNibblesToCategories) {
  // Most groups are tried at their last named detail and at the value just after it, where only
  // the broad text may remain: 0x33 is a talk show, 0x34 only Show/Game show. Moving the end of a
  // group means changing such a pair.
  const std::vector<Case> cases = {
      {0x00, {"", ""}},  // undefined content
      {0x10, {"Movie/Drama", ""}},
      {0x11, {"Movie/Drama", "Detective/thriller"}},
      {0x14, {"Movie/Drama", "Comedy"}},
      {0x18, {"Movie/Drama", "Adult movie/drama"}},
      {0x19, {"Movie/Drama", ""}},  // reserved
      {0x1F, {"Movie/Drama", ""}},  // user defined
      {0x20, {"News/Current affairs", ""}},
      {0x21, {"News/Current affairs", "News/weather report"}},
      {0x23, {"News/Current affairs", "Documentary"}},
      {0x24, {"News/Current affairs", "Discussion/interview/debate"}},
      {0x25, {"News/Current affairs", ""}},
      {0x33, {"Show/Game show", "Talk show"}},
      {0x34, {"Show/Game show", ""}},
      {0x41, {"Sports", "Special events (Olympic Games, World Cup, etc.)"}},
      {0x4B, {"Sports", "Martial sports"}},
      {0x4C, {"Sports", ""}},
      {0x51, {"Children's/Youth programmes", "Pre-school children's programmes"}},
      {0x55, {"Children's/Youth programmes", "Cartoons/puppets"}},
      {0x56, {"Children's/Youth programmes", ""}},
      {0x60, {"Music/Ballet/Dance", ""}},
      {0x62, {"Music/Ballet/Dance", "Serious music/classical music"}},
      {0x64, {"Music/Ballet/Dance", "Jazz"}},
      {0x66, {"Music/Ballet/Dance", "Ballet"}},
      {0x67, {"Music/Ballet/Dance", ""}},
      {0x76, {"Arts/Culture (without music)", "Film/cinema"}},
      {0x7B, {"Arts/Culture (without music)", "Fashion"}},
      {0x7C, {"Arts/Culture (without music)", ""}},
      {0x83, {"Social/Political issues/Economics", "Remarkable people"}},
      {0x84, {"Social/Political issues/Economics", ""}},
      {0x91, {"Education/Science/Factual topics", "Nature/animals/environment"}},
      {0x97, {"Education/Science/Factual topics", "Languages"}},
      {0x98, {"Education/Science/Factual topics", ""}},
      {0xA5, {"Leisure hobbies", "Cooking"}},
      {0xA7, {"Leisure hobbies", "Gardening"}},
      {0xA8, {"Leisure hobbies", ""}},
      // Special characteristics: no broad genre, and 0 is one of them.
      {0xB0, {"", "Original language"}},
      {0xB3, {"", "Live broadcast"}},
      {0xB5, {"", "Local or regional"}},
      {0xB6, {"", ""}},
      {0xBF, {"", ""}},
      // Reserved and user-defined first nibbles.
      {0xC0, {"", ""}},
      {0xE7, {"", ""}},
      {0xF0, {"", ""}},
      {0xFF, {"", ""}},
  };
  for (const Case& c : cases) {
    // Cast to int because a uint8_t would be streamed as a character. The trace is decimal, so
    // 0x14 shows as 20.
    SCOPED_TRACE(static_cast<int>(c.nibbles));
    const Genre g = content_genre(c.nibbles);
    // Compared one by one, so that a failure tells which part is wrong.
    EXPECT_EQ(g.broad, c.genre.broad);
    EXPECT_EQ(g.detail, c.genre.detail);
  }
}

}  // namespace
}  // namespace tesmira
