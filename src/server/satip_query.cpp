/*
 * Reads the query of a SAT>IP request into a SatipQuery, writes its parts back as text and works
 * out the PID set a request leads to. read_satip_query splits the text at '&', looks the name up
 * in kNames and hands its index and the decoded value to read_parameter, which picks the reader
 * for it. The word tables serve both directions, so reading and writing share one spelling. PID
 * lists come out of the reader sorted and without repeats, and satip_apply_pids depends on that.
 * Nothing is kept between calls.
 */
#include "server/satip_query.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "server/request_text.h"

namespace tesmira {

namespace {

// A rate is its fraction's digits run together and compared as a number: 3/4 is 34, 9/10 is 910.
constexpr std::array<uint32_t, 9> kCodeRates = {12, 23, 34, 35, 45, 56, 78, 89, 910};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value with its %XX escapes decoded; false for a broken escape.
bool decode_value(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the '%'. "%41" has size 3, so i + 2 = 2 passes and yields 4 * 16
    // + 1 = 65, 'A'; "%4" is refused.
    if (i + 2 >= text.size()) return false;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own step skips the '%'.
    i += 2;
  }
  return true;
}

// MHz with up to three decimals, as kHz within (0, kSatipMaxFrequency_kHz].
bool read_frequency(std::string_view text, int64_t& kHz) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // "11778." is refused, while "11778" without a dot is a whole number of MHz.
  if (dot != std::string_view::npos && fraction.empty()) return false;
  // Trailing zeros beyond the kHz say nothing more ("11778.000000").
  while (fraction.size() > 3 && fraction.back() == '0') fraction.remove_suffix(1);
  uint32_t mhz = 0;
  uint32_t part = 0;
  if (whole.size() > 5 || !text_read_decimal(whole, mhz)) return false;
  if (fraction.size() > 3 || (!fraction.empty() && !text_read_decimal(fraction, part))) {
    return false;
  }
  // Scales the fraction by its digit count: in "11778.5" the 5 becomes 500, giving 11778500 kHz,
  // and in "11778.05" it becomes 50.
  for (size_t n = fraction.size(); n < 3; ++n) part *= 10;
  kHz = static_cast<int64_t>(mhz) * 1000 + part;
  // Zero is refused because a frequency of 0 means "not given" in SatipTuning. Five digits and a
  // fraction can still pass the top: 99999.5 gives 99999500 and is refused.
  return kHz > 0 && kHz <= kSatipMaxFrequency_kHz;
}

// "0.35", "0.25", "0.20" (or "0.2") as hundredths.
bool read_rolloff(std::string_view text, uint32_t& hundredths) {
  if (text == "0.35") {
    hundredths = 35;
  } else if (text == "0.25") {
    hundredths = 25;
  } else if (text == "0.20" || text == "0.2") {
    hundredths = 20;
  } else {
    return false;
  }
  return true;
}

bool read_pid(std::string_view text, uint16_t& pid) {
  uint32_t value = 0;
  if (!text_read_decimal(text, value) || value > kSatipMaxPid) return false;
  pid = static_cast<uint16_t>(value);
  return true;
}

// A comma-separated list of PIDs, sorted and without repeats; at least one.
bool read_pid_list(std::string_view text, std::vector<uint16_t>& pids) {
  pids.clear();
  if (text.empty()) return false;
  size_t at = 0;
  while (true) {
    const size_t comma = text.find(',', at);
    uint16_t pid = 0;
    if (!read_pid(text.substr(at, comma == std::string_view::npos ? comma : comma - at), pid)) {
      return false;
    }
    pids.push_back(pid);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  // std::unique drops only neighbouring repeats, so the sort must come first: "17,0,17" becomes
  // 0,17,17 and then 0,17.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return true;
}

// "none" gives the empty set and "all" sets the flag with the list left empty. An empty value is
// not another way to say none: read_pid_list refuses it.
bool read_pids(std::string_view text, SatipPids& pids) {
  pids = SatipPids{};
  if (text_equals_ignoring_case(text, "all")) {
    pids.all = true;
    return true;
  }
  if (text_equals_ignoring_case(text, "none")) return true;
  return read_pid_list(text, pids.list);
}

template <typename Word>
struct WordOf {
  std::string_view text;
  Word word;
};

// Case is ignored, and out is left untouched when no word matches.
template <typename Word, size_t N>
bool read_word(std::string_view text, const std::array<WordOf<Word>, N>& words, Word& out) {
  for (const auto& w : words) {
    if (text_equals_ignoring_case(text, w.text)) {
      out = w.word;
      return true;
    }
  }
  return false;
}

// A word's text; empty for unset.
template <typename Word, size_t N>
std::string_view text_of(const std::array<WordOf<Word>, N>& words, Word word) {
  for (const auto& w : words) {
    if (w.word == word) return w.text;
  }
  // The tables have no entry for unset, so it ends up here.
  return "";
}

constexpr std::array<WordOf<SatipPolarisation>, 4> kPolarisations = {{
    {"h", SatipPolarisation::horizontal},
    {"v", SatipPolarisation::vertical},
    {"l", SatipPolarisation::left},
    {"r", SatipPolarisation::right},
}};
constexpr std::array<WordOf<SatipSystem>, 2> kSystems = {{
    {"dvbs", SatipSystem::dvbs},
    {"dvbs2", SatipSystem::dvbs2},
}};
constexpr std::array<WordOf<SatipModulation>, 2> kModulations = {{
    {"qpsk", SatipModulation::qpsk},
    {"8psk", SatipModulation::psk8},
}};
constexpr std::array<WordOf<SatipPilots>, 2> kPilots = {{
    {"on", SatipPilots::on},
    {"off", SatipPilots::off},
}};

// The parameters known, in the order of their bits in the "seen" mask.
constexpr std::array<std::string_view, 13> kNames = {"src",  "fe",      "freq",   "pol", "ro",
                                                     "msys", "mtype",   "plts",   "sr",  "fec",
                                                     "pids", "addpids", "delpids"};

// Reads one known parameter's value into the query; false when it is bad.
bool read_parameter(size_t index, std::string_view value, SatipQuery& q) {
  SatipTuning& t = q.tuning;
  uint32_t n = 0;
  // The case numbers are positions in kNames, so the two must change together. Cases 0 to 9 belong
  // to the tuning, 10 to 12 to the PIDs; read_satip_query relies on that split as well.
  switch (index) {
    case 0:
      // 0 stands for "not given" in SatipTuning, so it cannot be accepted as a value.
      if (!text_read_decimal(value, n) || n < 1 || n > 255) return false;
      t.src = n;
      return true;
    case 1:
      if (!text_read_decimal(value, n) || n < 1 || n > 65535) return false;
      t.fe = n;
      return true;
    case 2:
      return read_frequency(value, t.frequency_kHz);
    case 3:
      return read_word(value, kPolarisations, t.polarisation);
    case 4:
      return read_rolloff(value, t.rolloff_hundredths);
    case 5:
      return read_word(value, kSystems, t.system);
    case 6:
      return read_word(value, kModulations, t.modulation);
    case 7:
      return read_word(value, kPilots, t.pilots);
    case 8:
      if (!text_read_decimal(value, n) || n < kSatipMinSymbolRate_kSym ||
          n > kSatipMaxSymbolRate_kSym) {
        return false;
      }
      t.symbol_rate_kSym = n;
      return true;
    case 9:
      if (!text_read_decimal(value, n) ||
          std::find(kCodeRates.begin(), kCodeRates.end(), n) == kCodeRates.end()) {
        return false;
      }
      t.fec = n;
      return true;
    case 10:
      // The flag tells "pids=none" from a query without pids; both leave the list empty.
      q.has_pids = true;
      return read_pids(value, q.pids);
    case 11:
      return read_pid_list(value, q.addpids);
    default:
      return read_pid_list(value, q.delpids);
  }
}

}  // namespace

// Stops at the first bad parameter, so after a false result out may hold the values read before it
// and should not be used.
bool read_satip_query(std::string_view query, SatipQuery& out, std::string& bad_parameter) {
  out = SatipQuery{};
  bad_parameter.clear();
  uint32_t seen = 0;
  std::string value;
  size_t at = 0;
  // After the last item at becomes size + 1, which ends the loop. An empty query makes one pass
  // with an empty item and succeeds with nothing set.
  while (at <= query.size()) {
    const size_t amp = query.find('&', at);
    const std::string_view item =
        query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    at = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const auto known = std::find_if(kNames.begin(), kNames.end(), [&](std::string_view k) {
      return text_equals_ignoring_case(k, name);
    });
    // Unknown names are skipped before their value is decoded, so a broken escape there does not
    // fail the query.
    if (known == kNames.end()) continue;
    const auto index = static_cast<size_t>(known - kNames.begin());
    const std::string_view raw =
        eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    // Names match without regard to case, so "pol=h&POL=v" sets bit 3 twice and is refused.
    const bool twice = (seen & (1u << index)) != 0;
    seen |= 1u << index;
    if (twice || eq == std::string_view::npos || raw.empty() || !decode_value(raw, value) ||
        !read_parameter(index, value, out)) {
      bad_parameter = std::string(*known);
      return false;
    }
    // Indexes below 10 are the tuning parameters; the three PID lists do not count as tuning.
    if (index < 10) out.has_tuning = true;
  }
  // Modulation 8PSK exists only in DVB-S2.
  if (out.tuning.modulation == SatipModulation::psk8 && out.tuning.system == SatipSystem::dvbs) {
    bad_parameter = "mtype";
    return false;
  }
  // A new list and changes to the old one are not asked together.
  if (out.has_pids && (!out.addpids.empty() || !out.delpids.empty())) {
    // At least one of the two lists is filled here, so an empty addpids means delpids is the one
    // to name.
    bad_parameter = out.addpids.empty() ? "delpids" : "addpids";
    return false;
  }
  return true;
}

// The checks run in the order freq, pol, sr, and the first gap is reported. The name doubles as
// the result: it stays empty when nothing is missing.
bool satip_tuning_complete(const SatipTuning& tuning, std::string& missing) {
  missing.clear();
  if (tuning.frequency_kHz == 0) {
    missing = "freq";
  } else if (tuning.polarisation == SatipPolarisation::unset) {
    missing = "pol";
  } else if (tuning.symbol_rate_kSym == 0) {
    missing = "sr";
  }
  return missing.empty();
}

SatipTuning satip_with_defaults(SatipTuning tuning) {
  if (tuning.src == 0) tuning.src = 1;
  if (tuning.system == SatipSystem::unset) tuning.system = SatipSystem::dvbs;
  return tuning;
}

SatipPids satip_apply_pids(const SatipPids& current, const SatipQuery& query) {
  // A full list replaces the current set. For a query that read_satip_query accepted, addpids and
  // delpids are then empty and the steps below change nothing.
  SatipPids pids = query.has_pids ? query.pids : current;
  if (pids.all) return pids;
  std::vector<uint16_t> merged;
  // Both set operations need sorted input and keep the order. With 0,16 current, addpids=17 and
  // delpids=16, merged is 0,16,17 and the result 0,17. Removal comes last, so a PID in both lists
  // ends up removed.
  std::set_union(pids.list.begin(), pids.list.end(), query.addpids.begin(), query.addpids.end(),
                 std::back_inserter(merged));
  pids.list.clear();
  std::set_difference(merged.begin(), merged.end(), query.delpids.begin(), query.delpids.end(),
                      std::back_inserter(pids.list));
  return pids;
}

std::string_view satip_polarisation_text(SatipPolarisation p) { return text_of(kPolarisations, p); }

std::string_view satip_system_text(SatipSystem s) { return text_of(kSystems, s); }

std::string_view satip_modulation_text(SatipModulation m) { return text_of(kModulations, m); }

std::string_view satip_pilots_text(SatipPilots p) { return text_of(kPilots, p); }

std::string satip_frequency_text(int64_t frequency_kHz) {
  std::string text = std::to_string(frequency_kHz / 1000);
  const auto part = static_cast<int>(frequency_kHz % 1000);
  if (part != 0) {
    char fraction[8];
    // Padding to three digits keeps the place value: 50 kHz is ".050" and, with its end zero
    // dropped, ".05". As part is not 0, a nonzero digit stops the trimming below.
    std::snprintf(fraction, sizeof fraction, ".%03d", part);
    std::string f(fraction);
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return text;
}

std::string satip_rolloff_text(uint32_t hundredths) {
  if (hundredths == 0) return "";
  char text[8];
  // Two digits are always written, so 20 gives "0.20" and not "0.2".
  std::snprintf(text, sizeof text, "0.%02u", static_cast<unsigned>(hundredths % 100));
  return text;
}

std::string satip_pids_text(const SatipPids& pids) {
  // The flag is tested before the list, because a set of all may have an empty list and would
  // otherwise read "none".
  if (pids.all) return "all";
  if (pids.list.empty()) return "none";
  std::string text;
  for (const uint16_t pid : pids.list) {
    if (!text.empty()) text.push_back(',');
    text += std::to_string(pid);
  }
  return text;
}

}  // namespace tesmira
