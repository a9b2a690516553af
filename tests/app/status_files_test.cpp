#include "app/status_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmira {
namespace {

// A replacement whose outcome each test scripts: "" succeeds, anything else
// fails with that reason.
struct Script {
  static inline std::vector<std::string> outcomes;
  static inline size_t next = 0;
  static inline std::vector<std::string> written;

  static bool replace(const std::string& path, std::string_view content, std::string& failure) {
    written.push_back(path + " <- " + std::string(content));
    const std::string outcome = next < outcomes.size() ? outcomes[next] : "";
    ++next;
    failure = outcome;
    return outcome.empty();
  }
};

TEST(StatusFile, AWarningOnlyWhenTheReasonChanges) {
  struct Case {
    const char* name;
    std::vector<std::string> outcomes;
    std::vector<std::string> warnings;  // "" where no line is due
  };
  const std::string missing = "No such file or directory";
  const std::string full = "No space left on device";
  const std::string warn_missing = "Warning: cannot write metrics_file \"/m/t.prom\": " + missing;
  const std::string warn_full = "Warning: cannot write metrics_file \"/m/t.prom\": " + full;
  const Case cases[] = {
      {"good writes say nothing", {"", "", ""}, {"", "", ""}},
      {"a lasting failure once", {missing, missing, missing}, {warn_missing, "", ""}},
      {"a new reason again", {missing, missing, full, full}, {warn_missing, "", warn_full, ""}},
      {"a good write in between", {missing, "", missing}, {warn_missing, "", warn_missing}},
      {"back to an earlier reason",
       {missing, full, missing},
       {warn_missing, warn_full, warn_missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script::outcomes = c.outcomes;
    Script::next = 0;
    StatusFile file{kMetricsFileKey, "/m/t.prom", {}};
    for (size_t i = 0; i < c.outcomes.size(); ++i) {
      const std::optional<std::string> warning =
          write_status_file(file, "tick " + std::to_string(i), Script::replace);
      EXPECT_EQ(warning.value_or(""), c.warnings[i]) << "write " << i;
    }
  }
}

TEST(StatusFile, WithoutAPathNothingIsWritten) {
  Script::outcomes = {"never asked"};
  Script::next = 0;
  Script::written.clear();
  StatusFile file{kStatusFileKey, "", {}};
  EXPECT_FALSE(write_status_file(file, "{}", Script::replace).has_value());
  EXPECT_TRUE(Script::written.empty());
}

TEST(StatusFile, AFailureWithoutAReasonStillSaysSo) {
  StatusFile file{kStatusFileKey, "s.json", {}};
  auto silent = [](const std::string&, std::string_view, std::string& failure) {
    failure.clear();
    return false;
  };
  EXPECT_EQ(write_status_file(file, "{}", silent).value_or(""),
            "Warning: cannot write status_file \"s.json\": unknown error");
  EXPECT_FALSE(write_status_file(file, "{}", silent).has_value());
}

// Run by the service manager, the instance may write only in its own folder:
// a path elsewhere that cannot be written gets a hint naming that folder.
TEST(StatusFile, OutsideTheUnitsFolderTheWarningNamesIt) {
  struct Case {
    std::string path;
    std::string unit_folder;
    std::string hint;  // after the warning's reason
  };
  const Case cases[] = {
      {"/var/lib/tesmira/tesmira.prom", "/run/tesmira/card0/",
       "; the service may write only in /run/tesmira/card0/, such as metrics_file = "
       "/run/tesmira/card0/tesmira.prom"},
      {"card.prom", "/run/tesmira/<card>/",
       "; the service may write only in /run/tesmira/<card>/, such as metrics_file = "
       "/run/tesmira/<card>/card.prom"},
      // Inside the folder, or not run by a service manager: the reason alone.
      {"/run/tesmira/card0/tesmira.prom", "/run/tesmira/card0/", ""},
      {"/var/lib/tesmira/tesmira.prom", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.unit_folder);
    StatusFile file{kMetricsFileKey, c.path, {}};
    auto refused = [](const std::string&, std::string_view, std::string& failure) {
      failure = "Read-only file system";
      return false;
    };
    EXPECT_EQ(
        write_status_file(file, "x", refused, c.unit_folder).value_or(""),
        "Warning: cannot write metrics_file \"" + c.path + "\": Read-only file system" + c.hint);
  }
}

}  // namespace
}  // namespace tesmira
