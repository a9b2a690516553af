#include "linuxdvb/src/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "common/keyvalue.h"
#include "linuxdvb/src/kernel_api.h"
#include "linuxdvb/src/multistream.h"

namespace kldvb {

namespace {

// Where each key was set and to what, for the checks that look at several keys.
struct Seen {
  int line = 0;
  std::string value;
};

struct Parse {
  Settings& out;
  std::map<std::string, Seen, std::less<>> seen;
  bool unicable = false;  // a unicable line was read, "none" included
  std::optional<uint32_t> pls_code;
  bool pls_root = false;
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string integer_range(int64_t min, int64_t max) {
  return "expected an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

// Reads an integer from `min` to `max`; "" or what is allowed.
template <typename T>
std::string integer(std::string_view value, int64_t min, int64_t max, T& out) {
  return keyvalue::read_integer(value, min, max, out).empty() ? "" : integer_range(min, max);
}

struct Word {
  std::string_view name;
  uint32_t value;
};

// Reads one of `words` (in any case); "" or `allowed`.
template <size_t N>
std::string word(std::string_view value, const Word (&words)[N], const char* allowed,
                 uint32_t& out) {
  const std::string v = lower(value);
  for (const Word& w : words) {
    if (w.name == v) {
      out = w.value;
      return {};
    }
  }
  return allowed;
}

std::string flag(std::string_view value, bool& out) {
  if (value == "0" || value == "1") {
    out = value == "1";
    return {};
  }
  return "expected 0 or 1";
}

using Handler = std::string (*)(std::string_view value, Parse& p);

struct Key {
  std::string_view name;
  Handler read;
};

// Device numbers stop at 255, as the kernel's device numbering does.
constexpr Key kKeys[] = {
    {"adapter", [](auto v, Parse& p) { return integer(v, 0, 255, p.out.adapter); }},
    {"frontend", [](auto v, Parse& p) { return integer(v, 0, 255, p.out.frontend); }},
    {"demux", [](auto v, Parse& p) { return integer(v, 0, 255, p.out.demux); }},
    {"pause_after_voltage_ms",
     [](auto v, Parse& p) { return integer(v, 0, 1000, p.out.pause_after_voltage_ms); }},
    {"pause_after_command_ms",
     [](auto v, Parse& p) { return integer(v, 0, 1000, p.out.pause_after_command_ms); }},
    {"pause_after_burst_ms",
     [](auto v, Parse& p) { return integer(v, 0, 1000, p.out.pause_after_burst_ms); }},
    {"lock_timeout_ms",
     [](auto v, Parse& p) { return integer(v, 0, 60000, p.out.lock_timeout_ms); }},
    {"buffer_size", [](auto v, Parse& p) { return integer(v, 65536, 1 << 30, p.out.buffer_size); }},
    {"unicable",
     [](auto v, Parse& p) {
       static constexpr Word kWords[] = {
           {"none", static_cast<uint32_t>(UnicableStandard::none)},
           {"en50494", static_cast<uint32_t>(UnicableStandard::en50494)},
           {"en50607", static_cast<uint32_t>(UnicableStandard::en50607)}};
       uint32_t s = 0;
       std::string error =
           word(v, kWords, "expected none, en50494 (unicable I) or en50607 (unicable II, JESS)", s);
       p.out.unicable.standard = static_cast<UnicableStandard>(s);
       p.unicable = error.empty();
       return error;
     }},
    // The limits of the larger standard; each standard's own are checked at the end.
    {"unicable_user_band",
     [](auto v, Parse& p) {
       return integer(v, 0, kEn50607UserBands - 1, p.out.unicable.user_band);
     }},
    {"unicable_frequency_mhz",
     [](auto v, Parse& p) {
       return integer(v, kUserBandMinMhz, kUserBandMaxMhz, p.out.unicable.frequency_mhz);
     }},
    {"unicable_position",
     [](auto v, Parse& p) {
       const std::string w = lower(v);
       if (w == "a" || w == "b") {
         p.out.unicable.position = w == "a" ? 0 : 1;
         return std::string();
       }
       return integer(v, 0, kEn50607Positions - 1, p.out.unicable.position).empty()
                  ? std::string()
                  : "expected A, B or a position from 0 to " +
                        std::to_string(kEn50607Positions - 1);
     }},
    {"unicable_pin",
     [](auto v, Parse& p) {
       uint8_t pin = 0;
       std::string error = integer(v, 0, 255, pin);
       if (error.empty()) p.out.unicable.pin = pin;
       return error;
     }},
    {"stream_id",
     [](auto v, Parse& p) {
       uint8_t isi = 0;
       std::string error = integer(v, 0, 255, isi);
       if (error.empty()) p.out.dvbs2.stream_id = isi;
       return error;
     }},
    {"pls_mode",
     [](auto v, Parse& p) {
       static constexpr Word kWords[] = {{"root", 1}, {"gold", 0}};
       uint32_t root = 0;
       std::string error = word(v, kWords, "expected root or gold", root);
       p.pls_root = root == 1;
       return error;
     }},
    // The limits of either mode; each mode's own are checked at the end.
    {"pls_code",
     [](auto v, Parse& p) {
       uint32_t code = 0;
       std::string error = integer(v, 0, kRootCodeMax, code);
       if (error.empty()) p.pls_code = code;
       return error;
     }},
    {"rolloff",
     [](auto v, Parse& p) {
       if constexpr (kHaveNarrowRolloffs) {
         static constexpr Word kWords[] = {
             {"auto", ROLLOFF_AUTO}, {"35", ROLLOFF_35}, {"25", ROLLOFF_25}, {"20", ROLLOFF_20},
             {"15", kRolloff15},     {"10", kRolloff10}, {"5", kRolloff5}};
         return word(v, kWords, "expected auto, 35, 25, 20, 15, 10 or 5", p.out.dvbs2.rolloff);
       } else {
         static constexpr Word kWords[] = {
             {"auto", ROLLOFF_AUTO}, {"35", ROLLOFF_35}, {"25", ROLLOFF_25}, {"20", ROLLOFF_20}};
         return word(v, kWords,
                     "expected auto, 35, 25 or 20 (the kernel headers this driver was built "
                     "with have no 15, 10 or 5)",
                     p.out.dvbs2.rolloff);
       }
     }},
    {"pilot",
     [](auto v, Parse& p) {
       static constexpr Word kWords[] = {
           {"auto", PILOT_AUTO}, {"on", PILOT_ON}, {"off", PILOT_OFF}};
       return word(v, kWords, "expected auto, on or off", p.out.dvbs2.pilot);
     }},
    {"high_lnb_voltage", [](auto v, Parse& p) { return flag(v, p.out.high_lnb_voltage); }},
    {"keep_lnb_power", [](auto v, Parse& p) { return flag(v, p.out.keep_lnb_power); }},
};

// "<name>:<line>: <key> = <value>: <what>" for a key that was read.
std::string fault(const std::string& name, const Parse& p, std::string_view key,
                  const std::string& what) {
  const Seen& s = p.seen.find(key)->second;
  return keyvalue::where(name, s.line) + std::string(key) + " = " + s.value + ": " + what;
}

// The checks that need the whole file: each standard's and each mode's own limits, and
// keys that need another.
std::string check_together(const std::string& name, Parse& p) {
  const auto has = [&](std::string_view key) { return p.seen.count(key) != 0; };
  UnicableSettings& u = p.out.unicable;
  constexpr std::string_view kUnicableKeys[] = {"unicable_user_band", "unicable_frequency_mhz",
                                                "unicable_position", "unicable_pin"};
  if (!p.unicable) {
    for (std::string_view key : kUnicableKeys) {
      if (has(key)) return fault(name, p, key, "needs unicable = en50494 or en50607");
    }
  } else if (u.standard != UnicableStandard::none) {
    std::string missing;
    for (std::string_view key : {kUnicableKeys[0], kUnicableKeys[1]}) {
      if (!has(key)) missing += (missing.empty() ? "" : " and ") + std::string(key);
    }
    if (!missing.empty()) return fault(name, p, "unicable", "needs " + missing);
    const std::string with = std::string(" with unicable = ") + unicable_name(u.standard);
    if (u.standard == UnicableStandard::en50494) {
      if (u.user_band >= kEn50494UserBands) {
        return fault(name, p, "unicable_user_band", integer_range(0, kEn50494UserBands - 1) + with);
      }
      if (u.position >= kEn50494Positions) {
        return fault(name, p, "unicable_position", "expected A or B" + with);
      }
    }
  }
  if (has("pls_mode") && !p.pls_code) return fault(name, p, "pls_mode", "needs pls_code");
  if (p.pls_code) {
    if (p.pls_root) {
      p.out.dvbs2.pls_gold = gold_from_root(*p.pls_code);
      if (!p.out.dvbs2.pls_gold) {
        return fault(name, p, "pls_code", integer_range(1, kRootCodeMax) + " with pls_mode = root");
      }
    } else {
      if (*p.pls_code > kGoldCodeMax) {
        return fault(name, p, "pls_code", integer_range(0, kGoldCodeMax) + " with pls_mode = gold");
      }
      p.out.dvbs2.pls_gold = p.pls_code;
    }
    if (!kHaveScramblingIndex && !p.out.dvbs2.stream_id) {
      return fault(name, p, "pls_code",
                   "needs stream_id: with the kernel headers this driver was built with, the "
                   "scrambling code goes only with the input stream");
    }
  }
  return {};
}

}  // namespace

std::string parse_settings(std::string_view text, const std::string& name, Settings& out) {
  Parse p{out, {}, false, std::nullopt, false};
  std::string error =
      keyvalue::read_lines(text, name, {}, [&](const keyvalue::Line& line) -> std::string {
        const std::string where = keyvalue::where(name, line.number);
        const auto found = std::find_if(std::begin(kKeys), std::end(kKeys),
                                        [&](const Key& k) { return k.name == line.key; });
        if (found == std::end(kKeys)) {
          return where + "unknown key \"" + std::string(line.key) + "\"";
        }
        p.seen[std::string(line.key)] = {line.number, std::string(line.value)};
        const std::string allowed = found->read(line.value, p);
        if (allowed.empty()) return {};
        return where + std::string(line.key) + " = " + std::string(line.value) + ": " + allowed;
      });
  if (!error.empty()) return error;
  return check_together(name, p);
}

std::vector<std::string_view> setting_keys() {
  std::vector<std::string_view> out;
  for (const Key& k : kKeys) out.push_back(k.name);
  return out;
}

std::string load_settings(Settings& out) {
  out = Settings{};
  const char* path = std::getenv(kSettingsVariable);
  if (path == nullptr || *path == '\0') return {};
  std::string text;
  if (std::string error = keyvalue::read_file(path, text); !error.empty()) return error;
  return parse_settings(text, path, out);
}

}  // namespace kldvb
