#include "app/status_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/snapshot_fixture.h"
#include "app/status_readers.h"

namespace tesmira {
namespace {

using test::Json;

Json parse(const std::string& text) {
  test::JsonParser parser(text);
  std::optional<Json> doc = parser.parse();
  EXPECT_TRUE(doc.has_value()) << parser.error() << "\n" << text;
  return doc.value_or(Json{});
}

TEST(StatusJson, ABusyRun) {
  const std::string text = status_json(test::busy_snapshot());
  EXPECT_EQ(text, R"({
  "version": ")" TESMIRA_VERSION R"(",
  "up": true,
  "written_unix_ms": 1717243265432,
  "started_unix_ms": 1717243200123,
  "channel": {
    "frequency": 11778000,
    "polarisation": "V/R",
    "symbol_rate": 27500000
  },
  "payload_bytes": 5000000000,
  "continuity_errors": 3,
  "sent_bytes": 18446744073709551615,
  "input_buffer": {
    "fill_bytes": 12032,
    "size_bytes": 20000000,
    "dropped_deliveries": 2,
    "dropped_bytes": 24064
  },
  "tuner": {
    "reinits": 1,
    "last_reinit_unix_ms": 1717243230000
  },
  "client": {
    "connected": true,
    "address": "127.0.0.1:40312",
    "since_unix_ms": 1717243201500
  },
  "signal": {
    "level_percent": 80,
    "quality_percent": 90
  },
  "pids": [
    {"pid": 0, "packets": 120, "continuity_errors": 0},
    {"pid": 256, "packets": 9000000000, "continuity_errors": 3}
  ]
}
)");
  parse(text);
}

TEST(StatusJson, TheViewersWhenTheirPortIsServed) {
  const std::string text = status_json(test::snapshot_with_viewers());
  EXPECT_NE(text.find(R"(  "viewers": {
    "now": 2,
    "max": 16,
    "served": 7,
    "let_go_lag": 1,
    "refused": {
      "bad_request": 1,
      "forbidden": 0,
      "not_found": 0,
      "method": 0,
      "timeout": 0,
      "busy": 2,
      "too_many": 0,
      "not_ready": 0,
      "no_memory": 0,
      "no_filters": 0,
      "no_tables": 0
    },
    "sent_bytes": 6000000000,
    "filters": 2,
    "list": [
      {"address": "192.168.1.30:50412", "path": "/", "pids": null, "since_unix_ms": 1717243210000, "sent_bytes": 5000000000, "lag_bytes": 18800},
      {"address": "127.0.0.1:40400", "path": "/pids/0,17,256", "pids": "0,17,256", "since_unix_ms": 1717243260000, "sent_bytes": 1000000, "lag_bytes": 0}
    ]
  },
  "pids": [)"),
            std::string::npos)
      << text;
  const Json doc = parse(text);
  ASSERT_NE(doc.get("viewers"), nullptr);
  // Without the port, no member at all.
  EXPECT_EQ(status_json(test::busy_snapshot()).find("viewers"), std::string::npos);
}

// What is not known is null (or an empty list), never a made-up 0.
TEST(StatusJson, WhatIsNotKnownIsNull) {
  const Json doc = parse(status_json(test::empty_snapshot()));
  ASSERT_EQ(doc.kind, Json::Kind::object);
  for (const char* key : {"channel", "signal"}) {
    ASSERT_NE(doc.get(key), nullptr) << key;
    EXPECT_TRUE(doc.get(key)->is_null()) << key;
  }
  const Json* client = doc.get("client");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->get("connected")->kind, Json::Kind::boolean);
  EXPECT_FALSE(client->get("connected")->boolean);
  EXPECT_TRUE(client->get("address")->is_null());
  EXPECT_TRUE(client->get("since_unix_ms")->is_null());
  EXPECT_TRUE(doc.get("tuner")->get("last_reinit_unix_ms")->is_null());
  // A client served whose address the system could not tell.
  StatusSnapshot s = test::empty_snapshot();
  s.client_connected = true;
  s.client_since_ms = 1717243201500;
  const Json served = parse(status_json(s));
  EXPECT_TRUE(served.get("client")->get("connected")->boolean);
  EXPECT_TRUE(served.get("client")->get("address")->is_null());
  EXPECT_EQ(served.get("client")->get("since_unix_ms")->text, "1717243201500");
  EXPECT_EQ(doc.get("pids")->kind, Json::Kind::array);
  EXPECT_TRUE(doc.get("pids")->items.empty());
}

TEST(StatusJson, SignalOfEachKindOfReport) {
  struct Case {
    const char* name;
    SignalReading reading;
    const char* snr;  // as written; nullptr: no such member
    const char* level;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"level and quality", {.has_level_quality = true, .level = 7, .quality = 0}, nullptr, "7"},
      {"snr and ber", {.has_snr_ber = true, .snr_db = 9.75F, .ber = 2e-5F}, "9.75", nullptr},
      // JSON has no infinity.
      {"infinite snr", {.has_snr_ber = true, .snr_db = inf, .ber = 0}, "null", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusSnapshot s = test::empty_snapshot();
    s.signal = c.reading;
    const Json doc = parse(status_json(s));
    const Json* signal = doc.get("signal");
    ASSERT_NE(signal, nullptr);
    ASSERT_EQ(signal->kind, Json::Kind::object);
    const Json* snr = signal->get("snr_db");
    const Json* level = signal->get("level_percent");
    if (c.snr != nullptr) {
      ASSERT_NE(snr, nullptr);
      EXPECT_EQ(snr->is_null() ? std::string("null") : snr->text, c.snr);
    } else {
      EXPECT_EQ(snr, nullptr);
    }
    if (c.level != nullptr) {
      ASSERT_NE(level, nullptr);
      EXPECT_EQ(level->text, c.level);
    } else {
      EXPECT_EQ(level, nullptr);
    }
  }
}

TEST(JsonString, EscapesAndKeepsUtf8Valid) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "127.0.0.1:40312", R"("127.0.0.1:40312")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"line ends and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other control characters", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"a zero byte", std::string("a\0b", 3), R"("a\u0000b")"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xa1",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xa1\""},
      {"a stray continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"a byte no UTF-8 has", "\xff", R"("\ufffd")"},
      {"a sequence cut short", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"a sequence cut by ASCII", "\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"an overlong form", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"an overlong three bytes", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"a surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = json_string(c.text);
    EXPECT_EQ(json, c.json);
    parse(json);
  }
}

// The reader the tests use is strict where it matters.
TEST(JsonReader, RefusesWhatTheGrammarDoes) {
  for (const char* bad :
       {"", "{", R"({"a": 1,})", "[1 2]", R"({"a" 1})", "01", "1.", "-", "nul", R"("a)", "\"\x01\"",
        R"({"a": 1, "a": 2})", "[1] x", "\"\xff\"", R"("\x")", "NaN", "+1"}) {
    test::JsonParser parser(bad);
    EXPECT_FALSE(parser.parse().has_value()) << bad;
  }
  for (const char* good :
       {"0", "-0.5e+3", "[]", "{}", R"({"a": [true, false, null, "\u00e9"]})", " \t\r\n1 "}) {
    test::JsonParser parser(good);
    EXPECT_TRUE(parser.parse().has_value()) << good << ": " << parser.error();
  }
}

}  // namespace
}  // namespace tesmira
