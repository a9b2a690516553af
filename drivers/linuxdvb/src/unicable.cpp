#include "linuxdvb/src/unicable.h"

namespace kldvb {

namespace {

// EN 50494: the tuning word counts 4 MHz steps from 1400 MHz.
constexpr int64_t kEn50494StepKhz = 4000;
constexpr int64_t kEn50494Offset = 350;
constexpr int kEn50494WordMin = 1;     // 0 (with bank 0) switches the user band off
constexpr int kEn50494WordMax = 1023;  // 10 bits
// EN 50607: the tuning word counts 1 MHz steps from 100 MHz.
constexpr int64_t kEn50607StepKhz = 1000;
constexpr int64_t kEn50607Offset = 100;
constexpr int kEn50607WordMin = 10;    // 0 to 9 are special values
constexpr int kEn50607WordMax = 2047;  // 11 bits

constexpr uint8_t kEn50494Framing = 0xE0;  // command from the master, no reply wanted
constexpr uint8_t kEn50494Address = 0x10;  // any LNB, switcher or SMATV
constexpr uint8_t kEn50494Change = 0x5A;
constexpr uint8_t kEn50494ChangePin = 0x5C;
constexpr uint8_t kEn50607Change = 0x70;
constexpr uint8_t kEn50607ChangePin = 0x71;

uint8_t bank(const UnicableSettings& u, bool high_band, bool horizontal) {
  return static_cast<uint8_t>((u.position << 2) | (horizontal ? 2 : 0) | (high_band ? 1 : 0));
}

std::vector<uint8_t> command(const UnicableSettings& u, int word, uint8_t bank_bits) {
  std::vector<uint8_t> out;
  if (u.standard == UnicableStandard::en50494) {
    out = {kEn50494Framing, kEn50494Address, u.pin ? kEn50494ChangePin : kEn50494Change,
           static_cast<uint8_t>((u.user_band << 5) | ((bank_bits & 7) << 2) | (word >> 8)),
           static_cast<uint8_t>(word & 0xFF)};
  } else {
    out = {u.pin ? kEn50607ChangePin : kEn50607Change,
           static_cast<uint8_t>((u.user_band << 3) | (word >> 8)),
           static_cast<uint8_t>(word & 0xFF), bank_bits};
  }
  if (u.pin) out.push_back(*u.pin);
  return out;
}

}  // namespace

const char* unicable_name(UnicableStandard s) {
  switch (s) {
    case UnicableStandard::en50494:
      return "en50494";
    case UnicableStandard::en50607:
      return "en50607";
    case UnicableStandard::none:
      break;
  }
  return "none";
}

std::optional<UnicableTuning> unicable_tuning(const UnicableSettings& u, uint32_t if_khz,
                                              bool high_band, bool horizontal, std::string& error) {
  const int64_t band_khz = int64_t{u.frequency_mhz} * 1000;
  int64_t word = 0;
  int64_t low = 0;
  int64_t high = 0;
  UnicableTuning t;
  if (u.standard == UnicableStandard::en50494) {
    // Rounded to the nearest step.
    word = (int64_t{if_khz} + band_khz + kEn50494StepKhz / 2) / kEn50494StepKhz - kEn50494Offset;
    low = kEn50494WordMin;
    high = kEn50494WordMax;
    t.frequency_khz =
        static_cast<uint32_t>((word + kEn50494Offset) * kEn50494StepKhz - int64_t{if_khz});
  } else {
    word = (int64_t{if_khz} + kEn50607StepKhz / 2) / kEn50607StepKhz - kEn50607Offset;
    low = kEn50607WordMin;
    high = kEn50607WordMax;
    t.frequency_khz = static_cast<uint32_t>(band_khz);
  }
  if (word < low || word > high) {
    error = "the transponder at IF " + std::to_string(if_khz) + " kHz does not fit user band " +
            std::to_string(u.user_band) + " at " + std::to_string(u.frequency_mhz) +
            " MHz (unicable = " + unicable_name(u.standard) + "): its tuning word " +
            std::to_string(word) + " is outside " + std::to_string(low) + " to " +
            std::to_string(high);
    return std::nullopt;
  }
  t.tuning_word = static_cast<int>(word);
  t.command = command(u, t.tuning_word, bank(u, high_band, horizontal));
  return t;
}

std::vector<uint8_t> unicable_power_off(const UnicableSettings& u) { return command(u, 0, 0); }

}  // namespace kldvb
