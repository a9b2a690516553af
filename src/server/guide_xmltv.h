// The programme guide as an XMLTV document: the channels with their names,
// then their programmes, every text escaped for XML and kept in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmira {

struct GuideChannel {
  std::string id;            // what the programmes name as their channel
  std::string display_name;  // UTF-8
};

struct GuideRating {
  std::string system;  // e.g. the country of a parental rating
  std::string value;
};

// One programme; every text in UTF-8, "" (or empty) where it has none.
struct GuideProgramme {
  int64_t start_s = 0;            // Unix seconds, UTC
  std::optional<int64_t> stop_s;  // none: the duration is not known
  std::string channel;
  std::string language;  // of the title and the texts, as the lang attribute; "" none
  std::string title;
  std::string sub_title;
  std::string desc;
  std::vector<std::string> categories;  // in English
  std::vector<GuideRating> ratings;
};

struct XmltvDocument {
  std::string text;
  // Programmes left out: a time that the format cannot write (before the
  // year 0 or after 9999), a stop before the start, or a title that is
  // empty or blank. A blank sub-title, text or category is not written.
  size_t left_out = 0;
};

// The document: the XML declaration, the document type "xmltv.dtd", then
// <tv generator-info-name="tesmira"> with a <channel> per channel and a
// <programme> per programme, in the order given. Pure; any thread.
XmltvDocument xmltv_document(std::span<const GuideChannel> channels,
                             std::span<const GuideProgramme> programmes);

// An XMLTV time, "YYYYMMDDhhmmss +0000", or "" outside the years 0 to 9999.
// Pure.
std::string xmltv_time(int64_t unix_s);

// `text` as XML character data or attribute value: &, <, >, " and '
// escaped; the characters XML 1.0 forbids (the C0 controls other than tab,
// line feed and carriage return, the surrogates, U+FFFE and U+FFFF) and the
// control characters DEL and C1 (U+007F to U+009F) left out; a byte that starts no valid UTF-8
// sequence replaced by U+FFFD; all else passed through. Pure.
std::string xml_escaped(std::string_view text);

}  // namespace tesmira
