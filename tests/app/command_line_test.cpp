#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tesmira {
namespace {

struct ArgsCase {
  std::vector<std::string_view> args;
  CommandLineRequest request;
};

TEST(CommandLine, OnlyHelpAndVersionAreAnswered) {
  const ArgsCase cases[] = {
      {{}, CommandLineRequest::run},
      {{"--help"}, CommandLineRequest::help},
      {{"--version"}, CommandLineRequest::version},
      {{"-h", "help", "--HELP", "-v", "tesmira.ini"}, CommandLineRequest::run},
      {{"anything", "--version", "--help"}, CommandLineRequest::version},
      {{"--help=1", "--versions"}, CommandLineRequest::run},
  };
  for (const ArgsCase& c : cases) {
    EXPECT_EQ(read_command_line(c.args), c.request) << c.args.size();
  }
}

TEST(CommandLine, HelpNamesTheSettingsFileTheDocsAndTheVersion) {
  const std::string help = help_text("/opt/doc");
  const std::string banner = "tesmira " TESMIRA_VERSION;
  for (const char* part :
       {banner.c_str(), "tesmira.ini", "man tesmira", "/opt/doc/README.md", "/opt/doc/examples/"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(version_text(), "tesmira " TESMIRA_VERSION "\n");
}

}  // namespace
}  // namespace tesmira
