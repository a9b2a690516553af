/*
 * Checks the XMLTV guide writer from the small pieces up: text escaping and UTC times as tables of
 * input and expected output, then whole documents. One document is compared as exact text, and
 * another is handed to Debian's validator, which is an outside judge of the same function. An
 * empty time string stands for a second the format cannot hold, and the document test expects a
 * programme with such a stop to be left out and counted. Both larger documents take their channels
 * from one helper, so their programmes must use its ids.
 */
#include "server/guide_xmltv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/xmltv_validator.h"

namespace tesmira {
namespace {

// The texts are std::string, not const char*, because one case holds a NUL byte in its middle,
// where a C string would end.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
};

TEST(GuideXmltv, TextIsEscapedAndKeptInUtf8) {
  // The UTF-8 form of U+FFFD, expected once for each byte that belongs to no well-formed
  // character, not once for each broken sequence: E2 82 before "<" gives two of them, and the
  // overlong E0 80 AF three. Characters that are encoded but have no place in XML, such as
  // controls, are dropped without a mark instead, and so is the surrogate ED A0 80.
  const std::string fffd = "\xEF\xBF\xBD";
  // Literals are split after a hex escape because the escape takes in every hex digit that
  // follows: "\x01b" would be one character, not two. Cases with a count, such as 11 or 3, give
  // the length in bytes, needed where the text holds a NUL.
  const std::vector<EscapeCase> cases = {
      {"plain", "Météo", "Météo"},
      {"the five", "a & b <c> \"d\" 'e'", "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
      {"an entity is text", "&amp;", "&amp;amp;"},
      {"Greek", "Ελληνικά", "Ελληνικά"},
      {"four bytes", "\xF0\x9D\x84\x9E clef", "\xF0\x9D\x84\x9E clef"},
      {"tab, line feed, carriage return kept", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"C0 controls left out",
       std::string("a\x01"
                   "b\x08"
                   "c\x0B"
                   "d\x0C"
                   "e\x1F"
                   "f",
                   11),
       "abcdef"},
      {"NUL left out", std::string("a\0b", 3), "ab"},
      {"DEL and C1 controls left out",
       "a\x7F"
       "b\xC2\x86"
       "c\xC2\x8A"
       "d\xC2\x9F",
       "abcd"},
      {"first letter after C1",
       "\xC2\xA0"
       "x",
       "\xC2\xA0"
       "x"},
      {"surrogate left out",
       "a\xED\xA0\x80"
       "b",
       "ab"},
      {"U+FFFE and U+FFFF left out",
       "a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF",
       "ab"},
      {"U+FFFD kept", fffd, fffd},
      {"stray byte",
       "a\xFF"
       "b",
       "a" + fffd + "b"},
      {"continuation alone", "\x80", fffd},
      {"cut short at the end", "ab\xC3", "ab" + fffd},
      {"cut short before ASCII",
       "\xE2\x82"
       "<",
       fffd + fffd + "&lt;"},
      {"overlong", "\xC0\xAF", fffd + fffd},
      {"overlong three", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"empty", "", ""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml_escaped(c.text), c.escaped);
  }
}

TEST(GuideXmltv, TimesInUtc) {
  // Four digits of year bound the range, from year 0000 to 9999, and one second beyond either end
  // gives an empty string. Times before 1970 need rounding down to the day: -1 is 23:59:59 of the
  // day before, not a negative second of day 0. The two INT64 limits must come out empty as well,
  // without overflow on the way.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "19700101000000 +0000"},
      {1709210096, "20240229123456 +0000"},  // a leap day
      {1709251200, "20240301000000 +0000"},
      {1798761599, "20261231235959 +0000"},
      {1798761600, "20270101000000 +0000"},
      {-1, "19691231235959 +0000"},
      {-3506716800, "18581117000000 +0000"},
      {-62167219200, "00000101000000 +0000"},  // the first second written
      {253402300799, "99991231235959 +0000"},  // the last
      {-62167219201, ""},
      {253402300800, ""},
      {INT64_MAX, ""},
      {INT64_MIN, ""},
  };
  for (const auto& [unix_s, text] : cases) {
    SCOPED_TRACE(unix_s);
    EXPECT_EQ(xmltv_time(unix_s), text);
  }
}

// The second name holds quotes, an ampersand and angle brackets, so that escaping is tested in a
// channel as well as in a programme. The dotted form of the ids matters to the validator.
std::vector<GuideChannel> channels() {
  return {{"1.1.1.dvb", "Δοκιμή 1"}, {"1.1.2.dvb", "Chaîne \"2\" & <co>"}};
}

TEST(GuideXmltv, TheWholeDocument) {
  // Of these six, numbers 0, 1 and 5 are written, and 2, 3 and 4 are left out.
  std::vector<GuideProgramme> programmes(6);
  // The empty category in the middle yields no element, so two are expected from three. The
  // language "el" goes to title, sub-title and description, while categories are marked "en"
  // whatever the programme's language.
  programmes[0] = {1798761600,
                   1798761600 + 7200,
                   "1.1.1.dvb",
                   "el",
                   "Ειδήσεις",
                   "Τα νέα",
                   "Le journal, puis la météo.",
                   {"News/Current affairs", "", "News/weather report"},
                   {{"GRC", "8"}}};
  programmes[1].start_s = 1798761600;  // no stop, no texts
  programmes[1].channel = "1.1.2.dvb";
  programmes[1].title = "Jazz & Café";
  // A blank sub-title only loses its own element; a blank title, below, costs the whole programme.
  programmes[1].sub_title = " ";
  // A rating without a system keeps its value and is written without the attribute.
  programmes[1].ratings = {{"", "12"}};
  // Each later programme is a copy of number 1 with one field changed, so that field alone decides
  // whether it is written.
  programmes[2] = programmes[1];  // a stop before its start
  programmes[2].stop_s = programmes[2].start_s - 1;
  programmes[3] = programmes[1];  // a blank title
  programmes[3].title = " \t";
  programmes[4] = programmes[1];  // a time the format cannot write
  // One second past the last that xmltv_time() writes. The programme is dropped, not written as if
  // it had no stop.
  programmes[4].stop_s = int64_t{253402300800};
  programmes[5] = programmes[1];  // a stop equal to the start
  // The boundary of the stop rule: zero length is kept, one second less is not.
  programmes[5].stop_s = programmes[5].start_s;
  const std::vector<GuideChannel> c = channels();
  const XmltvDocument doc = xmltv_document(c, programmes);
  EXPECT_EQ(doc.left_out, 3u);
  EXPECT_EQ(doc.text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
            "<tv generator-info-name=\"tesmira\">\n"
            "  <channel id=\"1.1.1.dvb\">\n"
            "    <display-name>Δοκιμή 1</display-name>\n"
            "  </channel>\n"
            "  <channel id=\"1.1.2.dvb\">\n"
            "    <display-name>Chaîne &quot;2&quot; &amp; &lt;co&gt;</display-name>\n"
            "  </channel>\n"
            "  <programme start=\"20270101000000 +0000\" stop=\"20270101020000 +0000\" "
            "channel=\"1.1.1.dvb\">\n"
            "    <title lang=\"el\">Ειδήσεις</title>\n"
            "    <sub-title lang=\"el\">Τα νέα</sub-title>\n"
            "    <desc lang=\"el\">Le journal, puis la météo.</desc>\n"
            "    <category lang=\"en\">News/Current affairs</category>\n"
            "    <category lang=\"en\">News/weather report</category>\n"
            "    <rating system=\"GRC\">\n"
            "      <value>8</value>\n"
            "    </rating>\n"
            "  </programme>\n"
            "  <programme start=\"20270101000000 +0000\" channel=\"1.1.2.dvb\">\n"
            "    <title>Jazz &amp; Café</title>\n"
            "    <rating>\n"
            "      <value>12</value>\n"
            "    </rating>\n"
            "  </programme>\n"
            "  <programme start=\"20270101000000 +0000\" stop=\"20270101000000 +0000\" "
            "channel=\"1.1.2.dvb\">\n"
            "    <title>Jazz &amp; Café</title>\n"
            "    <rating>\n"
            "      <value>12</value>\n"
            "    </rating>\n"
            "  </programme>\n"
            "</tv>\n");
}

TEST(GuideXmltv, NothingToListIsStillADocument) {
  const XmltvDocument doc = xmltv_document({}, {});
  EXPECT_EQ(doc.left_out, 0u);
  EXPECT_EQ(doc.text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
            "<tv generator-info-name=\"tesmira\">\n"
            "</tv>\n");
}

TEST(GuideXmltv, DebiansValidatorAcceptsTheDocument) {
  const std::string tool = xmltv_validator();
  // An empty path means there is no tool to run, so the test is skipped rather than failed on
  // hosts without it.
  if (tool.empty()) GTEST_SKIP() << "tv_validate_file (Debian's xmltv-util) is not installed";
  // Every text the decoder may give: Greek, accents, the characters XML
  // escapes, controls to be left out, a broken byte; every channel with a
  // programme, as the validator wants.
  std::vector<GuideProgramme> programmes(3);
  programmes[0] = {1798761600,
                   1798761600 + 7200,
                   "1.1.1.dvb",
                   "ell",
                   "Ειδήσεις\x01",
                   "Τα νέα \xC2\x8A<b>",
                   "Le journal, puis la météo. 'x' & \"y\"",
                   {"News/Current affairs", "News/weather report"},
                   {{"GRC", "8"}}};
  programmes[1] = {1798761600 + 7200,
                   1798761600 + 9000,
                   "1.1.1.dvb",
                   "fra",
                   "Noël à l'Opéra",
                   "",
                   "",
                   {"Movie/Drama"},
                   {}};
  programmes[2] = {1798761600, std::nullopt, "1.1.2.dvb", "", "Jazz & Café \xFF", "", "", {}, {}};
  const std::vector<GuideChannel> c = channels();
  const XmltvDocument doc = xmltv_document(c, programmes);
  // Stops here if a programme was dropped, since the validator would then judge less than this
  // test means to show.
  ASSERT_EQ(doc.left_out, 0u);
  std::string said;
  EXPECT_EQ(validate_xmltv(tool, doc.text, said), 0) << said << doc.text;
  EXPECT_NE(said.find("Validated ok."), std::string::npos) << said;

  // The validator does judge: a channel id that is no dotted name fails.
  std::vector<GuideChannel> undotted = c;
  // The id changes in the channel and in its only programme together. Changing one alone would
  // leave a programme pointing at no listed channel, and the failure could then come from that
  // instead of the id's form.
  undotted[1].id = "2";
  programmes[2].channel = "2";
  said.clear();
  EXPECT_NE(validate_xmltv(tool, xmltv_document(undotted, programmes).text, said), 0) << said;
  EXPECT_NE(said.find("Invalid channel-id '2'"), std::string::npos) << said;
}

}  // namespace
}  // namespace tesmira
