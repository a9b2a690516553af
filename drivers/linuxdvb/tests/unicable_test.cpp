#include "linuxdvb/src/unicable.h"

#include <gtest/gtest.h>

namespace kldvb {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kI = UnicableStandard::en50494;
constexpr auto kII = UnicableStandard::en50607;

UnicableSettings band(UnicableStandard s, int user_band, int mhz, int position = 0,
                      std::optional<uint8_t> pin = std::nullopt) {
  return {s, user_band, mhz, position, pin};
}

// Worked examples, computed by hand from the standards' formulas. Bank = position * 4 +
// horizontal * 2 + high band.
//
// Unicable I: T = round((IF + UB) / 4) - 350 (MHz), D1 = UB << 5 | bank << 2 | T >> 8,
// D2 = T & FF; the frontend tunes to (T + 350) * 4 - IF.
// Unicable II: T = round(IF) - 100, D1 = UB << 3 | T >> 8, D2 = T & FF, D3 = bank; the
// frontend tunes to UB.
TEST(LinuxDvbUnicable, ChannelCommandBytes) {
  struct Case {
    const char* name;
    UnicableSettings u;
    uint32_t if_khz;
    bool high_band, horizontal;
    Bytes command;
    int word;
    uint32_t frequency_khz;
  } cases[] = {
      // 11778 V on the high band: IF 1178. (1178 + 1210) / 4 = 597, T = 247 = 0F7;
      // bank 1; D1 = 0 | 1 << 2 | 0 = 04. Tuned at 597 * 4 - 1178 = 1210 MHz.
      {"I: lowest user band", band(kI, 0, 1210), 1178000, true, false,
       Bytes{0xE0, 0x10, 0x5A, 0x04, 0xF7}, 247, 1210000},
      // 10743 H on the low band: IF 993. (993 + 2096) / 4 = 772.25, T = 772 - 350 = 422
      // = 1A6; bank B, H, low = 6; D1 = 7 << 5 | 6 << 2 | 1 = E0 | 18 | 01 = F9. The
      // PIN variant 5C, PIN 2A last. Tuned at 772 * 4 - 993 = 2095 MHz.
      {"I: highest user band, position B, PIN", band(kI, 7, 2096, 1, 0x2A), 993000, false, true,
       Bytes{0xE0, 0x10, 0x5C, 0xF9, 0xA6, 0x2A}, 422, 2095000},
      // IF 1472.5: (1472.5 + 1516) / 4 = 747.125, T = 397 = 18D; bank H low = 2; D1 =
      // 3 << 5 | 2 << 2 | 1 = 69. Tuned at 747 * 4 - 1472.5 = 1515.5 MHz.
      {"I: rounded down", band(kI, 3, 1516), 1472500, false, true,
       Bytes{0xE0, 0x10, 0x5A, 0x69, 0x8D}, 397, 1515500},
      // (1690 + 1400) / 4 = 772.5 rounds up: T = 423 = 1A7; D1 = 1 << 5 | 1 = 21.
      // Tuned at 773 * 4 - 1690 = 1402 MHz.
      {"I: half a step rounds up", band(kI, 1, 1400), 1690000, false, false,
       Bytes{0xE0, 0x10, 0x5A, 0x21, 0xA7}, 423, 1402000},
      // The tuning word's limits: (454 + 950) / 4 = 351, T = 1; (3342 + 2150) / 4 = 1373,
      // T = 1023 = 3FF.
      {"I: tuning word 1", band(kI, 0, 950), 454000, false, false,
       Bytes{0xE0, 0x10, 0x5A, 0x00, 0x01}, 1, 950000},
      {"I: tuning word 1023", band(kI, 0, 2150), 3342000, false, false,
       Bytes{0xE0, 0x10, 0x5A, 0x03, 0xFF}, 1023, 2150000},
      // IF 1178: T = 1078 = 436; D1 = 0 | 4 = 04, D2 = 36, D3 = bank 1.
      {"II: lowest user band", band(kII, 0, 1210), 1178000, true, false,
       Bytes{0x70, 0x04, 0x36, 0x01}, 1078, 1210000},
      // IF 993: T = 893 = 37D; D1 = 31 << 3 | 3 = F8 | 03 = FB; D3 = 63 << 2 | 2 = FE.
      // The PIN variant 71, PIN FF last.
      {"II: highest user band and position, PIN", band(kII, 31, 2100, 63, 0xFF), 993000, false,
       true, Bytes{0x71, 0xFB, 0x7D, 0xFE, 0xFF}, 893, 2100000},
      // IF 1472.5 rounds to 1473: T = 1373 = 55D; D1 = 5 << 3 | 5 = 2D; D3 = B, H = 6.
      {"II: rounded", band(kII, 5, 1400, 1), 1472500, false, true, Bytes{0x70, 0x2D, 0x5D, 0x06},
       1373, 1400000},
      // The tuning word's limits: IF 110 gives T = 10, IF 2147 T = 2047 = 7FF.
      {"II: tuning word 10", band(kII, 0, 1210), 110000, false, false,
       Bytes{0x70, 0x00, 0x0A, 0x00}, 10, 1210000},
      {"II: tuning word 2047", band(kII, 0, 1210), 2147000, false, false,
       Bytes{0x70, 0x07, 0xFF, 0x00}, 2047, 1210000},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto t = unicable_tuning(c.u, c.if_khz, c.high_band, c.horizontal, error);
    ASSERT_TRUE(t) << c.name << ": " << error;
    EXPECT_EQ(t->command, c.command) << c.name;
    EXPECT_EQ(t->tuning_word, c.word) << c.name;
    EXPECT_EQ(t->frequency_khz, c.frequency_khz) << c.name;
  }
}

TEST(LinuxDvbUnicable, TransponderOutsideTheTuningWordIsRefused) {
  struct Case {
    UnicableSettings u;
    uint32_t if_khz;
    const char* error;
  } cases[] = {
      // (450 + 950) / 4 = 350: T = 0, the word that switches the band off.
      {band(kI, 0, 950), 450000,
       "the transponder at IF 450000 kHz does not fit user band 0 at 950 MHz (unicable = "
       "en50494): its tuning word 0 is outside 1 to 1023"},
      // (3346 + 2150) / 4 = 1374: T = 1024.
      {band(kI, 2, 2150), 3346000,
       "the transponder at IF 3346000 kHz does not fit user band 2 at 2150 MHz (unicable = "
       "en50494): its tuning word 1024 is outside 1 to 1023"},
      // IF 109: T = 9, a special value; IF 2148 (inside an LNB's usual 950 to 2150): T = 2048.
      {band(kII, 4, 1210), 109000,
       "the transponder at IF 109000 kHz does not fit user band 4 at 1210 MHz (unicable = "
       "en50607): its tuning word 9 is outside 10 to 2047"},
      {band(kII, 4, 1210), 2148000,
       "the transponder at IF 2148000 kHz does not fit user band 4 at 1210 MHz (unicable = "
       "en50607): its tuning word 2048 is outside 10 to 2047"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(unicable_tuning(c.u, c.if_khz, false, false, error)) << c.if_khz;
    EXPECT_EQ(error, c.error);
  }
}

TEST(LinuxDvbUnicable, PowerOffIsTheChannelCommandWithWordAndBankZero) {
  struct Case {
    UnicableSettings u;
    Bytes command;
  } cases[] = {
      {band(kI, 0, 1210), {0xE0, 0x10, 0x5A, 0x00, 0x00}},
      // D1 = 7 << 5 = E0, whatever the position; the PIN variant.
      {band(kI, 7, 2096, 1, 0x2A), {0xE0, 0x10, 0x5C, 0xE0, 0x00, 0x2A}},
      {band(kII, 0, 1210), {0x70, 0x00, 0x00, 0x00}},
      // D1 = 31 << 3 = F8.
      {band(kII, 31, 2100, 63, 0xFF), {0x71, 0xF8, 0x00, 0x00, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(unicable_power_off(c.u), c.command);
}

}  // namespace
}  // namespace kldvb
