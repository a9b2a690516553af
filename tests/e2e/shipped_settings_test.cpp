// Every settings file the project ships starts the program without a
// warning: the Windows packages' file and their demo's, the examples and the
// demo's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

namespace fs = std::filesystem;

// The settings that scripts/demo writes: its here-document, as it stands.
std::string demo_settings() {
  std::istringstream script(read_whole_file((fs::path(SOURCE_DIR) / "scripts" / "demo").string()));
  std::string ini;
  bool inside = false;
  for (std::string line; std::getline(script, line);) {
    if (inside && line == "INI") return ini;
    if (inside) ini += line + "\n";
    if (line.find("/tesmira.ini\" <<INI") != std::string::npos) inside = true;
  }
  return "";
}

struct Shipped {
  std::string name;
  std::string ini;
};

void PrintTo(const Shipped& s, std::ostream* os) { *os << s.name; }

std::vector<Shipped> shipped_files() {
  std::vector<Shipped> files = {
      {"windows", read_whole_file((fs::path(SOURCE_DIR) / "windows" / "tesmira.ini").string())},
      {"windows_demo",
       read_whole_file((fs::path(SOURCE_DIR) / "windows" / "demo" / "tesmira.ini").string())},
      {"demo", demo_settings()}};
  std::vector<fs::path> examples;
  for (const fs::directory_entry& e : fs::directory_iterator(EXAMPLES_DIR)) {
    if (fs::exists(e.path() / "tesmira.ini")) examples.push_back(e.path());
  }
  std::sort(examples.begin(), examples.end());
  for (const fs::path& dir : examples) {
    files.push_back(
        {"example_" + dir.filename().string(), read_whole_file((dir / "tesmira.ini").string())});
  }
  return files;
}

// The file line for line, but the values that name a machine's driver and
// address: the simulated receiver and a private loopback port take their
// place, on the lines where they stand.
std::string on_this_machine(const std::string& ini, uint16_t port) {
  std::map<std::string, std::string> values = {
      {"kelvane", sim_driver()}, {"listen_ip", "127.0.0.1"}, {"listen_port", std::to_string(port)}};
  std::istringstream in(ini);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    for (auto it = values.begin(); it != values.end(); ++it) {
      const std::string& key = it->first;
      if (line.rfind(key, 0) == 0 && line.size() > key.size() &&
          (line[key.size()] == ' ' || line[key.size()] == '=')) {
        line = key + " = " + it->second;
        values.erase(it);
        break;
      }
    }
    out += line + "\n";
  }
  for (const auto& [key, value] : values) out.append(key).append(" = ").append(value).append("\n");
  return out;
}

class ShippedSettings : public ::testing::TestWithParam<Shipped> {};

TEST_P(ShippedSettings, StartWithoutAWarning) {
  const Shipped& s = GetParam();
  ASSERT_FALSE(s.ini.empty()) << s.name;
  SimRun run;
  // Its outputs, if any, send to this machine alone.
  run.dir().write("tesmira.ini", outputs_on_loopback(on_this_machine(s.ini, run.port())));
  ASSERT_TRUE(run.start_up()) << testing::PrintToString(run.process().messages());
  for (const std::string& m : run.process().messages()) {
    EXPECT_NE(m.rfind("warning:", 0), 0U) << m;
  }
  EXPECT_EQ(run.stop(), 0);
}

// An example is copied and changed: the comments just above the lines that
// every installation must change (the transponder, the programme) say so.
TEST(ShippedExamples, MarkTheLinesToAdjust) {
  for (const fs::directory_entry& e : fs::directory_iterator(EXAMPLES_DIR)) {
    const fs::path ini = e.path() / "tesmira.ini";
    if (!fs::exists(ini)) continue;
    SCOPED_TRACE(e.path().filename().string());
    std::istringstream in(read_whole_file(ini.string()));
    std::string comments;  // the comment lines just above this one
    bool header_says_so = false;
    int marked = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind('#', 0) == 0) {
        comments += line + "\n";
        if (line.find("\"(adjust)\"") != std::string::npos) header_says_so = true;
        continue;
      }
      const std::string key = line.substr(0, line.find(' '));
      if (key == "tuner" || key == "pids" || key == "service") {
        EXPECT_NE(comments.find("(adjust"), std::string::npos) << line;
        ++marked;
      }
      comments.clear();
    }
    EXPECT_TRUE(header_says_so) << "no line names the mark \"(adjust)\"";
    EXPECT_GE(marked, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedSettings, ::testing::ValuesIn(shipped_files()),
                         [](const ::testing::TestParamInfo<Shipped>& info) {
                           return parameter_name(info.param.name);
                         });

}  // namespace
}  // namespace tesmira::e2e
