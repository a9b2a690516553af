/*
 * Checks the decoding of the guide's start and duration fields into seconds, and the calendar
 * arithmetic under it. Tables of raw bytes go through guide_start and guide_duration, and each
 * result must match in both fault and seconds. The dates are then compared with the standard's own
 * formulas, day by day.
 */
#include "psi/guide_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tesmira {
namespace {

// Rows that expect a fault leave unix_s out, which makes it 0: a field that fails must not give a
// partial time.
struct StartCase {
  const char* name;
  std::array<uint8_t, kGuideStartBytes> field;
  GuideTimeFault fault;
  int64_t unix_s = 0;
};

TEST(GuideTime, StartFieldsToUnixSeconds) {
  // Undefined means all five bytes are ones. The date FFFF with a real clock is a valid day, and a
  // real date with an all-ones clock is a bad digit. Second 60 is accepted only at 23:59:60, where
  // it equals the next midnight, 1798761600.
  const std::vector<StartCase> cases = {
      // The example of EN 300 468: 93/10/13 12:45:00.
      {"standard's example", {0xC0, 0x79, 0x12, 0x45, 0x00}, GuideTimeFault::none, 750516300},
      {"leap day", {0xEB, 0xD1, 0x12, 0x34, 0x56}, GuideTimeFault::none, 1709210096},
      {"last second before it", {0xEB, 0xD0, 0x23, 0x59, 0x59}, GuideTimeFault::none, 1709164799},
      {"the day after it", {0xEB, 0xD2, 0x00, 0x00, 0x00}, GuideTimeFault::none, 1709251200},
      {"leap day of 2000", {0xC9, 0x93, 0x06, 0x00, 0x00}, GuideTimeFault::none, 951804000},
      {"last second of a year", {0xEF, 0xDD, 0x23, 0x59, 0x59}, GuideTimeFault::none, 1798761599},
      {"new year's midnight", {0xEF, 0xDE, 0x00, 0x00, 0x00}, GuideTimeFault::none, 1798761600},
      {"leap second", {0xEF, 0xDD, 0x23, 0x59, 0x60}, GuideTimeFault::none, 1798761600},
      {"Unix epoch", {0x9E, 0x8B, 0x00, 0x00, 0x00}, GuideTimeFault::none, 0},
      {"MJD 0", {0x00, 0x00, 0x00, 0x00, 0x00}, GuideTimeFault::none, -3506716800},
      {"last MJD", {0xFF, 0xFF, 0x00, 0x00, 0x00}, GuideTimeFault::none, 2155507200},
      {"last MJD, last second",
       {0xFF, 0xFF, 0x23, 0x59, 0x59},
       GuideTimeFault::none,
       2155507200 + 86399},
      {"undefined", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, GuideTimeFault::undefined},
      {"hour digit", {0xEB, 0xD1, 0x1A, 0x00, 0x00}, GuideTimeFault::bad_digit},
      {"minute digit", {0xEB, 0xD1, 0x12, 0xA0, 0x00}, GuideTimeFault::bad_digit},
      {"second digit", {0xEB, 0xD1, 0x12, 0x00, 0x0F}, GuideTimeFault::bad_digit},
      {"all ones but the date", {0xEB, 0xD1, 0xFF, 0xFF, 0xFF}, GuideTimeFault::bad_digit},
      {"hour 24", {0xEB, 0xD1, 0x24, 0x00, 0x00}, GuideTimeFault::bad_clock},
      {"minute 60", {0xEB, 0xD1, 0x12, 0x60, 0x00}, GuideTimeFault::bad_clock},
      {"second 60 before the day's end", {0xEB, 0xD1, 0x12, 0x00, 0x60}, GuideTimeFault::bad_clock},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GuideTime t = guide_start(c.field);
    EXPECT_EQ(t.fault, c.fault) << guide_time_fault_text(t.fault);
    EXPECT_EQ(t.seconds, c.unix_s) << "0 with a fault";
  }
}

struct DurationCase {
  const char* name;
  std::array<uint8_t, kGuideDurationBytes> field;
  GuideTimeFault fault;
  int64_t seconds = 0;
};

TEST(GuideTime, DurationFieldsToSeconds) {
  // Unlike a start, a duration may have more than 23 hours, up to 99, and second 60 is refused
  // even after minute 59.
  const std::vector<DurationCase> cases = {
      {"an hour and a half", {0x01, 0x30, 0x00}, GuideTimeFault::none, 5400},
      {"every field", {0x01, 0x15, 0x30}, GuideTimeFault::none, 4530},
      {"none", {0x00, 0x00, 0x00}, GuideTimeFault::none, 0},
      {"longest",
       {0x99, 0x59, 0x59},
       GuideTimeFault::none,
       int64_t{99} * 3600 + int64_t{59} * 60 + 59},
      {"more than a day", {0x25, 0x00, 0x00}, GuideTimeFault::none, int64_t{25} * 3600},
      {"undefined", {0xFF, 0xFF, 0xFF}, GuideTimeFault::undefined},
      {"hour digit", {0x0A, 0x00, 0x00}, GuideTimeFault::bad_digit},
      {"second digit", {0x00, 0x00, 0xF0}, GuideTimeFault::bad_digit},
      {"minute 60", {0x00, 0x60, 0x00}, GuideTimeFault::bad_clock},
      {"second 60", {0x00, 0x00, 0x60}, GuideTimeFault::bad_clock},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GuideTime t = guide_duration(c.field);
    EXPECT_EQ(t.fault, c.fault) << guide_time_fault_text(t.fault);
    EXPECT_EQ(t.seconds, c.seconds) << "0 with a fault";
  }
}

TEST(GuideTime, EveryFaultIsSaid) {
  EXPECT_EQ(guide_time_fault_text(GuideTimeFault::none), "");
  // The faults are listed by hand, so a new one must be added here to be checked.
  for (GuideTimeFault f :
       {GuideTimeFault::undefined, GuideTimeFault::bad_digit, GuideTimeFault::bad_clock}) {
    EXPECT_FALSE(guide_time_fault_text(f).empty());
  }
}

// The formulas of EN 300 468 (Annex C), which hold from 1900-03-01 to
// 2100-02-28, for every MJD of the 16-bit field from that day on.
TEST(GuideTime, DatesAgreeWithTheStandardsFormulas) {
  // 15079 is 1900-03-01, the first day on which the formulas hold, and the field's last day falls
  // in 2038, well before they end.
  for (int mjd = 15079; mjd <= 0xFFFF; ++mjd) {
    const int y1 = static_cast<int>((mjd - 15078.2) / 365.25);
    const int m1 = static_cast<int>((mjd - 14956.1 - static_cast<int>(y1 * 365.25)) / 30.6001);
    const int d = mjd - 14956 - static_cast<int>(y1 * 365.25) - static_cast<int>(m1 * 30.6001);
    // January and February count as months 13 and 14 of the year before, which m1 gives as 14 and
    // 15. For MJD 61406, y1 is 126, m1 14 and d 1, so k is 1 and the date 2027-01-01.
    const int k = m1 == 14 || m1 == 15 ? 1 : 0;
    const CivilDate want{1900 + y1 + k, m1 - 1 - k * 12, d};
    // An ASSERT stops at the first wrong day instead of reporting up to 50457 of them.
    ASSERT_EQ(mjd_date(mjd), want) << "MJD " << mjd;
  }
  // Days that the loop cannot reach: the start of the MJD count, and the day after 2100-02-28,
  // since 2100 is no leap year.
  EXPECT_EQ(mjd_date(0), (CivilDate{1858, 11, 17}));
  EXPECT_EQ(mjd_date(88128), (CivilDate{2100, 3, 1}));
  // civil_date counts from 1970-01-01 instead, so -1 is the day before. Year 0 exists in this
  // calendar.
  EXPECT_EQ(civil_date(-1), (CivilDate{1969, 12, 31}));
  EXPECT_EQ(civil_date(-719528), (CivilDate{0, 1, 1}));
}

}  // namespace
}  // namespace tesmira
