/*
 * Builds the guide document as one string. The entry point writes the prologue, the channels and
 * then the programmes, handing each programme to a helper that either appends a whole element or
 * declines and leaves the text as it was, which is then counted. Text from outside goes through
 * the escaper, which decodes UTF-8 one sequence at a time and decides per character to escape,
 * drop, replace or copy. Nothing is shared between calls, and the output string is passed down by
 * reference.
 */
#include "server/guide_xmltv.h"

#include <cstdio>

#include "psi/guide_time.h"

namespace tesmira {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point, or 0 when it starts none (a stray continuation byte, an overlong
// form, a value above U+10FFFF, a sequence cut short).
size_t utf8_sequence(std::string_view s, uint32_t& code) {
  // `s` must not be empty, since its first byte is read unchecked; the loop in xml_escaped sees to
  // that.
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = b(0);
  size_t n = 0;
  uint32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // C0 and C1 are no leads here, as they could only begin overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    code = lead & 0x1Fu;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    code = lead & 0x0Fu;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    code = lead & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b(i) & 0x3Fu);
  }
  // `min` catches overlong forms that the lead byte alone does not show: E0 80 80 decodes to 0,
  // below 0x800. The upper bound catches F4 90 80 80, which is 0x110000. Surrogates still pass
  // here with length 3, so that xml_allowed drops them whole.
  return code < min || code > 0x10FFFF ? 0 : n;
}

// XML 1.0's characters, without the C1 controls, which it only discourages
// but which readers take for text in the wrong encoding.
bool xml_allowed(uint32_t code) {
  if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
  if (code >= 0x7F && code <= 0x9F) return false;
  if (code >= 0xD800 && code <= 0xDFFF) return false;
  return code != 0xFFFE && code != 0xFFFF;
}

// `name` is written unescaped, so it must be a plain element name; an empty `lang` writes no
// attribute.
void element(std::string& out, std::string_view name, std::string_view lang,
             std::string_view text) {
  out += "    <";
  out += name;
  if (!lang.empty()) {
    out += " lang=\"";
    out += xml_escaped(lang);
    out += '"';
  }
  out += '>';
  out += xml_escaped(text);
  out += "</";
  out += name;
  out += ">\n";
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool write_programme(std::string& out, const GuideProgramme& p) {
  const std::string start = xmltv_time(p.start_s);
  const std::string stop = p.stop_s ? xmltv_time(*p.stop_s) : "";
  // All grounds for refusal are tested before the first append, so a refused programme leaves no
  // half-written element in `out`. A stop equal to the start is accepted.
  if (start.empty() || (p.stop_s && (stop.empty() || *p.stop_s < p.start_s)) || blank(p.title)) {
    return false;
  }
  out += "  <programme start=\"" + start + '"';
  if (p.stop_s) out += " stop=\"" + stop + '"';
  out += " channel=\"" + xml_escaped(p.channel) + "\">\n";
  // The children follow the sequence that xmltv.dtd lays down (title, sub-title, desc, category,
  // rating); a validating reader refuses another order.
  element(out, "title", p.language, p.title);
  if (!blank(p.sub_title)) element(out, "sub-title", p.language, p.sub_title);
  if (!blank(p.desc)) element(out, "desc", p.language, p.desc);
  for (const std::string& c : p.categories) {
    if (!blank(c)) element(out, "category", "en", c);
  }
  for (const GuideRating& r : p.ratings) {
    out += "    <rating";
    if (!r.system.empty()) out += " system=\"" + xml_escaped(r.system) + '"';
    out += ">\n      <value>" + xml_escaped(r.value) + "</value>\n    </rating>\n";
  }
  out += "  </programme>\n";
  return true;
}

}  // namespace

std::string xmltv_time(int64_t unix_s) {
  // Years 0 to 9999: days -719528 (0000-01-01) to 2932896 (9999-12-31).
  constexpr int64_t kFirstDay = -719528;
  constexpr int64_t kLastDay = 2932896;
  int64_t day = unix_s / kSecondsPerDay;
  int64_t second = unix_s % kSecondsPerDay;
  // Division truncates towards zero, so times before 1970 need a step back: -1 gives day 0 and
  // second -1, corrected to day -1 and the last second of that day.
  if (second < 0) {
    second += kSecondsPerDay;
    --day;
  }
  // Tested before the date is worked out, which keeps the year to the four digits the format has
  // room for.
  if (day < kFirstDay || day > kLastDay) return "";
  const CivilDate d = civil_date(day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d +0000", d.year, d.month, d.day,
                static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                static_cast<int>(second % 60));
  return text;
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t code = 0;
    const size_t n = utf8_sequence(text, code);
    // Only one byte is skipped, so decoding resumes at the next possible lead: E2 82 41 gives two
    // replacement characters and then "A".
    if (n == 0) {
      out += kReplacement;
      text.remove_prefix(1);
      continue;
    }
    switch (code) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // A forbidden character adds nothing, yet its whole sequence is still consumed below.
        if (xml_allowed(code)) out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

XmltvDocument xmltv_document(std::span<const GuideChannel> channels,
                             std::span<const GuideProgramme> programmes) {
  XmltvDocument doc;
  std::string& out = doc.text;
  out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
      "<tv generator-info-name=\"tesmira\">\n";
  for (const GuideChannel& c : channels) {
    out += "  <channel id=\"" + xml_escaped(c.id) + "\">\n";
    element(out, "display-name", "", c.display_name);
    out += "  </channel>\n";
  }
  for (const GuideProgramme& p : programmes) {
    if (!write_programme(out, p)) ++doc.left_out;
  }
  out += "</tv>\n";
  return doc;
}

}  // namespace tesmira
