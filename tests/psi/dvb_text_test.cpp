/*
 * Checks decode_dvb_text(), which turns the bytes of a DVB text field into UTF-8. Most tests are
 * tables of fields and expected strings run through one helper: leading bytes select the character
 * table, undecodable input becomes U+FFFD, and control codes vanish or become a line break. Where
 * iconv.h is available, two more tests sweep the upper half of the single-byte tables and compare
 * the result with the C library's converter, a source independent of the handwritten cases.
 */
#include "psi/dvb_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if __has_include(<iconv.h>)
#include <iconv.h>
// Without the header the comparisons with the C library are compiled out, and the handwritten
// cases still run.
#define TESMIRA_HAVE_ICONV 1
#endif

namespace tesmira {
namespace {

using Bytes = std::vector<uint8_t>;

// Lets a selector byte be put before a literal, as in Bytes{0x15} + "text". A literal converted to
// string_view ends at its first zero byte, so fields that contain 0x00 are written as byte lists
// instead.
Bytes operator+(Bytes a, std::string_view text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}

Bytes text_of(std::string_view text) { return Bytes{} + text; }

struct Case {
  const char* what;
  Bytes field;
  std::string utf8;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string got = decode_dvb_text(c.field);
    EXPECT_EQ(got, c.utf8) << c.what;
    // The decoder promises at most this many UTF-8 bytes for each field byte. For an empty field
    // both sides are 0.
    EXPECT_LE(got.size(), kDvbTextUtf8PerByte * c.field.size()) << c.what;
  }
}

// In the default table an accent byte comes before its letter: 0xC2 'e' gives é. A pair without a
// precomposed character gives the letter and then a combining mark. An accent with nothing to sit
// on gives U+FFFD and the next byte is decoded afresh, so 0xC2 0xC8 'u' gives U+FFFD and ü.
TEST(DvbText, DefaultTable) {
  // Some literals are split after a \x escape because the escape takes in every hex digit that
  // follows: "\xC1a" would be read as one escape.
  expect_cases({
      {"empty", {}, ""},
      {"ASCII", text_of("BBC One HD"), "BBC One HD"},
      {"the euro sign at 0xA4", text_of("5 \xA4"), "5 €"},
      {"the currency sign at 0xA8", {0xA8}, "¤"},
      {"the figure's own places", {0xD0, 0xE2, 0xE0, 0xFB, 0xFF}, "\u2015\u0110\u2126ß\u00AD"},
      {"an acute before e", {0xC2, 'e'}, "é"},
      {"a diaeresis in a word", text_of("M\xC8unchen"), "München"},
      {"a caron and a grave",
       text_of("\xCF"
               "Cesk\xC1"
               "a"),
       "Českà"},
      {"a stroke letter and two acutes", {0xE8, 0xC2, 'o', 'd', 0xC2, 'z'}, "Łódź"},
      {"a cedilla, a ring, an ogonek, a double acute, a dot",
       {0xCB, 'c', 0xCA, 'a', 0xCE, 'e', 0xCD, 'o', 0xC7, 'Z'},
       "çåęőŻ"},
      {"a tilde, a circumflex, a macron, a breve",
       {0xC4, 'n', 0xC3, 'o', 0xC5, 'a', 0xC6, 'g'},
       "ñôāğ"},
      {"an accent before a space: the spacing accent", {0xC8, ' ', 0xCF, ' '}, "¨ˇ"},
      {"no precomposed character: letter and combining accent", {0xC8, 'q'}, "q\u0308"},
      {"an accent on a letter of the upper half", {0xC2, 0xE1}, "Æ\u0301"},
      {"an accent at the end", {'a', 0xC2}, "a\uFFFD"},
      {"an accent before a line break", {0xC2, 0x8A, 'e'}, "\uFFFD\ne"},
      {"an accent before an accent", {0xC2, 0xC8, 'u'}, "\uFFFDü"},
      {"undefined places",
       {0xA6, 'x', 0xE5, 0xC9, 'a', 0xCC, 0xC0},
       "\uFFFDx\uFFFD\uFFFDa\uFFFD\uFFFD"},
  });
}

// A one-byte selector n stands for part n + 4 of ISO 8859, so 0x01 is part 5 and 0x0B is part 15.
// The form 0x10 0x00 n names part n directly, which also reaches parts 1, 2 and 16.
TEST(DvbText, SingleByteTables) {
  expect_cases({
      {"8859-5 Cyrillic (0x01)", {0x01, 0xC0, 0xDE, 0xE1, 0xE1, 0xD8, 0xEF}, "Россия"},
      {"8859-7 Greek (0x03)", {0x03, 0xC5, 0xEB, 0xEB, 0xDC, 0xE4, 0xE1, ' ', '1'}, "Ελλάδα 1"},
      {"8859-7 undefined place", {0x03, 0xAE, 'a'}, "\uFFFDa"},
      {"8859-8 Hebrew (0x04)", {0x04, 0xF9, 0xEC, 0xE5, 0xED}, "שלום"},
      {"8859-9 Turkish (0x05)", {0x05, 0xDD, 's', 't', 0xDE}, "İstŞ"},
      {"8859-11 Thai (0x07)", {0x07, 0xE4, 0xB7, 0xC2}, "ไทย"},
      {"8859-15 euro (0x0B)", {0x0B, 0xA4, 0xBC}, "€Œ"},
      {"8859-2 by three bytes", {0x10, 0x00, 0x02, 0xA3, 0xF3, 'd', 0xBC}, "Łódź"},
      {"8859-1 by three bytes", {0x10, 0x00, 0x01, 0xE9, 0xFF}, "éÿ"},
      {"8859-16 by three bytes", {0x10, 0x00, 0x10, 0xAA, 0xDE}, "ȘȚ"},
  });
}

// UCS-2 units have their high byte first, and 0xD83D 0xDE00 joins into U+1F600. A lone surrogate
// costs one U+FFFD and the unit after it is still decoded. In UTF-8 a valid start cut short gives
// a single U+FFFD (0xE2 0x82), whereas bytes that can form no valid sequence give one each (0xED
// 0xA0 0x80 gives three).
TEST(DvbText, WideTables) {
  expect_cases({
      {"UCS-2", {0x11, 0x04, 0x1F, 0x04, 0x40, 0x00, '!'}, "Пр!"},
      {"UCS-2 of odd size", {0x11, 0x00, 'A', 0x04}, "A\uFFFD"},
      {"UCS-2 surrogate pair", {0x11, 0xD8, 0x3D, 0xDE, 0x00}, "😀"},
      {"UCS-2 lone low surrogate", {0x11, 0xDC, 0x00, 0x00, 'A'}, "\uFFFDA"},
      {"UCS-2 high surrogate at the end", {0x11, 0x00, 'A', 0xD8, 0x3D}, "A\uFFFD"},
      {"UCS-2 high surrogate before a letter", {0x11, 0xD8, 0x3D, 0x00, 'A'}, "\uFFFDA"},
      {"UTF-8", Bytes{0x15} + "Café ☕ 😀", "Café ☕ 😀"},
      {"UTF-8 with a stray lead byte", {0x15, 'a', 0xC3, 'b'}, "a\uFFFDb"},
      {"UTF-8 cut short", {0x15, 'a', 0xE2, 0x82}, "a\uFFFD"},
      {"UTF-8 overlong", {0x15, 0xC0, 0xAF}, "\uFFFD\uFFFD"},
      {"UTF-8 surrogate", {0x15, 0xED, 0xA0, 0x80}, "\uFFFD\uFFFD\uFFFD"},
      {"UTF-8 above U+10FFFF", {0x15, 0xF4, 0x90, 0x80, 0x80, 'z'}, "\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"UTF-8 lone continuation", {0x15, 0x80, 'z'}, "\uFFFDz"},
  });
}

// A selector with no text after it gives an empty string. When the table is unknown or not
// decoded, ASCII is kept and a run of other bytes shrinks to one U+FFFD: 0xD6 0xD0 0xCE 0xC4 gives
// one, not four. After 0x1F the next byte belongs to the selector and is not text.
TEST(DvbText, BrokenSelectors) {
  expect_cases({
      {"one-byte selector alone", {0x01}, ""},
      {"UCS-2 selector alone", {0x11}, ""},
      {"UTF-8 selector alone", {0x15}, ""},
      {"three-byte selector alone", {0x10}, ""},
      {"three-byte selector cut after one", {0x10, 0x00}, ""},
      {"three-byte selector with nothing after", {0x10, 0x00, 0x05}, ""},
      {"encoding type id alone", {0x1F}, ""},
      {"encoding type id and its byte", {0x1F, 0x01}, ""},
      {"three bytes, unknown part 12", {0x10, 0x00, 0x0C, 'A', 0xE9, 0xE9}, "A\uFFFD"},
      {"three bytes, part 0", {0x10, 0x00, 0x00, 'A'}, "A"},
      {"three bytes, part 17", {0x10, 0x00, 0x11, 0xC0, 'b'}, "\uFFFDb"},
      {"three bytes, first byte not 0", {0x10, 0x01, 0x05, 'x'}, "x"},
      {"reserved 0x08", {0x08, 'a', 0xE9}, "a\uFFFD"},
      {"reserved 0x00", {0x00, 'a'}, "a"},
      {"a table not decoded: its ASCII kept",
       {0x13, 'C', 'C', 'T', 'V', ' ', 0xD6, 0xD0, 0xCE, 0xC4, '4'},
       "CCTV \uFFFD4"},
      {"encoding type id with text", {0x1F, 0x05, 'X', 0x90, 0x86}, "X\uFFFD"},
  });
}

// In single-byte tables 0x86 and 0x87 are dropped and 0x8A is a line break. The wide tables carry
// these codes at U+E086, U+E087 and U+E08A, in UTF-8 0xEE 0x82 0x8A for the last; there U+008A
// itself is dropped and breaks no line.
TEST(DvbText, ControlCodes) {
  expect_cases({
      {"default: emphasis dropped, line break",
       text_of("a\x86"
               "b\x87"
               "c\x8A"
               "d"),
       "abc\nd"},
      {"default: other control codes dropped",
       text_of("a\x0A"
               "b\x1F\x7F\x80\x9F"
               "c"),
       "abc"},
      {"8859-7: emphasis and line break", {0x03, 'A', 0x86, 0xE1, 0x87, 0x8A, 'B'}, "Aα\nB"},
      {"three bytes: line break", {0x10, 0x00, 0x05, 'A', 0x8A, 'B', 0x1B}, "A\nB"},
      {"UCS-2: the two-byte forms",
       {0x11, 0xE0, 0x86, 0x00, 'A', 0xE0, 0x87, 0xE0, 0x8A, 0x00, 'B', 0xE0, 0x90, 0x00, 0x8A},
       "A\nB"},
      {"UTF-8: the two-byte forms",
       {0x15, 0xEE, 0x82, 0x86, 'A', 0xEE, 0x82, 0x87, 0xEE, 0x82, 0x8A, 'B', 0xC2, 0x8A, 0x09},
       "A\nB"},
  });
}

TEST(DvbText, ReadsNothingBeyondItsField) {
  // Each field is followed by a byte that would change its text if it were read.
  struct Cut {
    const char* what;
    Bytes buffer;
    std::string utf8;  // of all but the last byte
  };
  const std::vector<Cut> cuts = {
      {"an accent", {'a', 0xC2, 'e'}, "a\uFFFD"},
      {"UCS-2 of odd size", {0x11, 0x00, 'A', 0x04, 0x1F}, "A\uFFFD"},
      {"a high surrogate", {0x11, 0xD8, 0x3D, 0xDE, 0x00}, "\uFFFD\uFFFD"},
      {"UTF-8", {0x15, 0xC3, 0xA9}, "\uFFFD"},
      {"the three-byte selector", {0x10, 0x00, 0x07}, ""},
  };
  for (const Cut& c : cuts) {
    // The extra byte stays in the buffer just behind the span, so reading too far shows as a
    // different string: the accent case would end in é instead of U+FFFD.
    const std::span<const uint8_t> field(c.buffer.data(), c.buffer.size() - 1);
    EXPECT_EQ(decode_dvb_text(field), c.utf8) << c.what;
  }
}

#ifdef TESMIRA_HAVE_ICONV

// `bytes` converted from `from` to UTF-8 by the C library, or nothing where it
// refuses them.
std::optional<std::string> system_utf8(const char* from, const Bytes& bytes) {
  const iconv_t cd = iconv_open("UTF-8", from);
  // iconv_open() reports failure as -1 cast to iconv_t, not as a null pointer.
  if (reinterpret_cast<intptr_t>(cd) == -1) return std::nullopt;
  // iconv() takes a pointer to non-const input, hence the copy.
  Bytes in = bytes;
  std::string out(16 * bytes.size() + 16, '\0');
  char* in_at = reinterpret_cast<char*>(in.data());
  std::size_t in_left = in.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  // iconv() counts out_left down as it writes, so the difference is the length of the result.
  out.resize(out.size() - out_left);
  return out;
}

// Every upper-half byte of every part, through each selector that reaches it,
// against the C library's tables.
TEST(DvbText, LatinTablesAgreeWithTheSystemConverter) {
  // A missing converter also yields nothing, which the loop below would take for an undefined
  // byte, so a conversion known to exist is tried first.
  ASSERT_TRUE(system_utf8("ISO-8859-7", {0xE1}).has_value()) << "the C library lacks ISO-8859-7";
  for (int part = 1; part <= 16; ++part) {
    // ISO 8859 has no part 12.
    if (part == 12) continue;
    std::vector<Bytes> selectors = {{0x10, 0x00, static_cast<uint8_t>(part)}};
    // Parts 5 to 15 also have a one-byte selector, the part number less 4, so each of their bytes
    // is checked through both forms.
    if (part >= 5 && part <= 15) selectors.push_back({static_cast<uint8_t>(part - 4)});
    const std::string name = "ISO-8859-" + std::to_string(part);
    for (int b = 0xA0; b <= 0xFF; ++b) {
      const std::optional<std::string> system =
          system_utf8(name.c_str(), {static_cast<uint8_t>(b)});
      for (Bytes field : selectors) {
        field.push_back(static_cast<uint8_t>(b));
        // A byte the C library refuses is an undefined place and must decode to U+FFFD.
        EXPECT_EQ(decode_dvb_text(field), system.value_or("\uFFFD"))
            << name << " byte 0x" << std::hex << b << " selector 0x" << int{field[0]};
      }
    }
  }
}

// The default table's single bytes and its accents on the letters of ASCII
// against the C library's ISO/IEC 6937, which knows the pairs of that
// standard's repertoire (a subset of Unicode's compositions). The figure of
// the default table differs from it in three places.
TEST(DvbText, DefaultTableAgreesWithTheSystemConverter) {
  ASSERT_TRUE(system_utf8("ISO_6937", {0xC2, 'e'}).has_value()) << "the C library lacks ISO_6937";
  for (int b = 0xA0; b <= 0xFF; ++b) {
    // These are the places of the accents, which need a letter after them; the loop over pairs
    // below covers them.
    if (b >= 0xC0 && b <= 0xCF) continue;
    const std::string got = decode_dvb_text(Bytes{static_cast<uint8_t>(b)});
    if (b == 0xA4) {
      EXPECT_EQ(got, "€");  // not in ISO/IEC 6937
    } else if (b == 0xD0) {
      EXPECT_EQ(got, "\u2015");  // the C library: U+2014
    } else if (b == 0xE2) {
      EXPECT_EQ(got, "\u0110");  // the C library: U+00D0
    } else {
      EXPECT_EQ(got, system_utf8("ISO_6937", {static_cast<uint8_t>(b)}).value_or("\uFFFD"))
          << "byte 0x" << std::hex << b;
    }
  }
  int pairs = 0;
  for (int accent = 0xC1; accent <= 0xCF; ++accent) {
    // Starts after the space, since an accent before a space gives the spacing accent and has its
    // own case in DefaultTable.
    for (int letter = 0x21; letter < 0x7F; ++letter) {
      const Bytes field = {static_cast<uint8_t>(accent), static_cast<uint8_t>(letter)};
      const std::optional<std::string> system = system_utf8("ISO_6937", field);
      // Pairs outside the converter's repertoire are skipped, as the decoder may still compose
      // them or add a combining mark.
      if (!system) continue;
      ++pairs;
      EXPECT_EQ(decode_dvb_text(field), *system)
          << "accent 0x" << std::hex << accent << " letter " << static_cast<char>(letter);
    }
  }
  // Guards against a loop that passes because the converter refused nearly every pair.
  EXPECT_GT(pairs, 100);
}

#endif

}  // namespace
}  // namespace tesmira
