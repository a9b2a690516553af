#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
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

// One warning per ignored argument, shown safely, and a count past the first eight.
TEST(CommandLine, EachIgnoredArgumentGetsAWarning) {
  const std::string tail =
      "\" ignored: tesmira answers only --help and --version, and reads tesmira.ini in its "
      "working directory.";
  EXPECT_TRUE(ignored_argument_lines({}).empty());
  EXPECT_EQ(ignored_argument_lines({"-h", "--config"}),
            (std::vector<std::string>{"Argument \"-h" + tail, "Argument \"--config" + tail}));
  EXPECT_EQ(ignored_argument_lines({"\x1b[2J\xff"}),
            (std::vector<std::string>{"Argument \"\\x1B[2J\\xFF" + tail}));
  const std::vector<std::string_view> ten(10, "x");
  const std::vector<std::string> lines = ignored_argument_lines(ten);
  ASSERT_EQ(lines.size(), kIgnoredArgumentLines + 1);
  EXPECT_EQ(lines[kIgnoredArgumentLines - 1], "Argument \"x" + tail);
  EXPECT_EQ(lines.back(), "2 more arguments ignored.");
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
