#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "settings/known_keys.h"

namespace tesmira {
namespace {

struct Entry {
  std::string key;
  std::string text;  // what the entry says before the next heading
};

// The "### `key`" entries of the settings page, in their order there.
std::vector<Entry> settings_page_entries() {
  std::ifstream file(std::string(SOURCE_DIR) + "/docs/settings.md");
  std::vector<Entry> entries;
  bool code = false;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("```", 0) == 0) code = !code;
    if (code) continue;
    if (line.rfind('#', 0) == 0) {
      const std::string prefix = "### `";
      if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + 1 && line.back() == '`') {
        entries.push_back({line.substr(prefix.size(), line.size() - prefix.size() - 1), ""});
        continue;
      }
      if (!entries.empty()) break;  // the keys end with their section
      continue;
    }
    if (!entries.empty()) entries.back().text += line + "\n";
  }
  return entries;
}

TEST(SettingsPage, DescribesEveryKeyTheProgramLooksUp) {
  const std::vector<Entry> entries = settings_page_entries();
  ASSERT_FALSE(entries.empty()) << "no \"### `key`\" entries in docs/settings.md";
  std::vector<std::string> documented;
  for (const Entry& e : entries) {
    documented.push_back(e.key);
    EXPECT_TRUE(is_known_key(e.key))
        << "docs/settings.md describes \"" << e.key << "\", which the program never looks up";
    EXPECT_NE(e.text.find("Default "), std::string::npos)
        << "the entry of \"" << e.key << "\" names no default";
  }
  std::vector<std::string> known;
  for (std::string_view key : known_keys()) {
    known.emplace_back(key);
    EXPECT_NE(std::find(documented.begin(), documented.end(), key), documented.end())
        << "docs/settings.md lacks an entry \"### `" << key << "`\"";
  }
  // The page lists them in the order a start-up first reads them.
  EXPECT_EQ(documented, known);
}

}  // namespace
}  // namespace tesmira
