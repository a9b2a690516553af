#include "app/metrics_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/snapshot_fixture.h"
#include "app/status_readers.h"

namespace tesmira {
namespace {

using test::read_metrics;

TEST(MetricsText, EverySampleOfABusyRun) {
  const std::string text = metrics_text(test::busy_snapshot());
  const test::Metrics m = read_metrics(text);
  ASSERT_EQ(m.error, "") << text;
  const std::map<std::string, std::string> expected = {
      {R"(tesmira_info{version=")" TESMIRA_VERSION R"(",frequency="11778000",polarisation="V/R",)"
       R"(symbol_rate="27500000"})",
       "1"},
      {"tesmira_up", "1"},
      {"tesmira_start_time_seconds", "1717243200.123"},
      {"tesmira_payload_bytes_total", "5000000000"},
      {"tesmira_continuity_errors_total", "3"},
      {"tesmira_sent_bytes_total", "18446744073709551615"},
      {"tesmira_input_dropped_deliveries_total", "2"},
      {"tesmira_input_dropped_bytes_total", "24064"},
      {"tesmira_tuner_reinits_total", "1"},
      {"tesmira_client_connected", "1"},
      {"tesmira_input_buffer_fill_bytes", "12032"},
      {"tesmira_input_buffer_size_bytes", "20000000"},
      {"tesmira_signal_level_percent", "80"},
      {"tesmira_signal_quality_percent", "90"},
      {R"(tesmira_pid_packets_total{pid="0"})", "120"},
      {R"(tesmira_pid_packets_total{pid="256"})", "9000000000"},
      {R"(tesmira_pid_continuity_errors_total{pid="0"})", "0"},
      {R"(tesmira_pid_continuity_errors_total{pid="256"})", "3"},
  };
  EXPECT_EQ(m.samples, expected);
  // Counters say so in their names; nothing else does.
  for (const auto& [name, type] : m.types) {
    EXPECT_EQ(name.rfind("tesmira_", 0), 0U) << name;
    EXPECT_EQ(type == "counter", name.size() > 6 && name.ends_with("_total")) << name;
  }
}

TEST(MetricsText, TheViewersWhenTheirPortIsServed) {
  const std::string text = metrics_text(test::snapshot_with_viewers());
  const test::Metrics m = read_metrics(text);
  ASSERT_EQ(m.error, "") << text;
  const std::map<std::string, std::string> expected = {
      {"tesmira_viewers", "2"},
      {"tesmira_viewers_max", "16"},
      {"tesmira_viewers_served_total", "7"},
      {R"(tesmira_viewers_let_go_total{reason="lag"})", "1"},
      {R"(tesmira_viewers_refused_total{reason="bad_request"})", "1"},
      {R"(tesmira_viewers_refused_total{reason="forbidden"})", "0"},
      {R"(tesmira_viewers_refused_total{reason="not_found"})", "0"},
      {R"(tesmira_viewers_refused_total{reason="method"})", "0"},
      {R"(tesmira_viewers_refused_total{reason="timeout"})", "0"},
      {R"(tesmira_viewers_refused_total{reason="busy"})", "2"},
      {R"(tesmira_viewers_refused_total{reason="too_many"})", "0"},
      {R"(tesmira_viewers_refused_total{reason="not_ready"})", "0"},
      {R"(tesmira_viewers_refused_total{reason="no_memory"})", "0"},
      {R"(tesmira_viewers_refused_total{reason="no_filters"})", "0"},
      {R"(tesmira_viewers_refused_total{reason="no_tables"})", "0"},
      {"tesmira_viewers_sent_bytes_total", "6000000000"},
      {"tesmira_viewer_filters", "2"},
  };
  for (const auto& [sample, value] : expected) EXPECT_EQ(m.value(sample), value) << sample;
  for (const auto& [name, type] : m.types) {
    EXPECT_EQ(type == "counter", name.ends_with("_total")) << name;
  }
  EXPECT_EQ(metrics_text(test::busy_snapshot()).find("tesmira_viewers"), std::string::npos);
}

// What is not known is left out, not shown as 0: no signal gauges without a
// report on this tick, no PID series before a PID is seen, no channel labels
// without a channel.
TEST(MetricsText, WhatIsNotKnownIsLeftOut) {
  const std::string text = metrics_text(test::empty_snapshot());
  const test::Metrics m = read_metrics(text);
  ASSERT_EQ(m.error, "") << text;
  EXPECT_EQ(m.value(R"(tesmira_info{version=")" TESMIRA_VERSION R"(",frequency="",polarisation="",)"
                    R"(symbol_rate=""})"),
            "1");
  EXPECT_EQ(m.value("tesmira_client_connected"), "0");
  EXPECT_EQ(m.value("tesmira_sent_bytes_total"), "0");
  for (const auto& [sample, value] : m.samples) {
    EXPECT_EQ(sample.find("signal"), std::string::npos) << sample;
    EXPECT_EQ(sample.find("pid"), std::string::npos) << sample;
  }
  EXPECT_EQ(text.find("tesmira_pid_"), std::string::npos);
}

// The last write, as the program ends, is told from every other by tesmira_up.
TEST(MetricsText, TheUpGaugeIsZeroOnlyInTheLastWrite) {
  StatusSnapshot s = test::busy_snapshot();
  EXPECT_EQ(read_metrics(metrics_text(s)).value("tesmira_up"), "1");
  s.up = false;
  const test::Metrics m = read_metrics(metrics_text(s));
  ASSERT_EQ(m.error, "");
  EXPECT_EQ(m.value("tesmira_up"), "0");
  EXPECT_EQ(m.types.at("tesmira_up"), "gauge");
}

TEST(MetricsText, SignalGaugesOfEachKindOfReport) {
  struct Case {
    const char* name;
    SignalReading reading;
    std::map<std::string, std::string> gauges;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"level and quality",
       {.has_level_quality = true, .level = 0, .quality = -5},
       {{"tesmira_signal_level_percent", "0"}, {"tesmira_signal_quality_percent", "-5"}}},
      {"snr and ber",
       {.has_snr_ber = true, .snr_db = 12.3F, .ber = 1e-7F},
       {{"tesmira_signal_snr_decibels", "12.3"}, {"tesmira_signal_bit_error_ratio", "1e-07"}}},
      {"not a number and infinite",
       {.has_snr_ber = true, .snr_db = nan, .ber = -inf},
       {{"tesmira_signal_snr_decibels", "NaN"}, {"tesmira_signal_bit_error_ratio", "-Inf"}}},
      {"a report that read nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusSnapshot s = test::empty_snapshot();
    s.signal = c.reading;
    const test::Metrics m = read_metrics(metrics_text(s));
    ASSERT_EQ(m.error, "");
    std::map<std::string, std::string> gauges;
    for (const auto& [sample, value] : m.samples) {
      if (sample.rfind("tesmira_signal_", 0) == 0) gauges[sample] = value;
    }
    EXPECT_EQ(gauges, c.gauges);
  }
}

TEST(MetricsText, LabelValuesAreEscaped) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {TESMIRA_VERSION, TESMIRA_VERSION},
      {R"(a"b)", R"(a\"b)"},
      {R"(C:\dvb)", R"(C:\\dvb)"},
      {"two\nlines", R"(two\nlines)"},
      {"tab\tstays", "tab\tstays"},
      {R"(\"
)",
       R"(\\\"\n)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prometheus_label_value(c.text), c.escaped) << c.text;
  }
}

}  // namespace
}  // namespace tesmira
