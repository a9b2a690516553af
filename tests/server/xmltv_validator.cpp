/*
 * Finds the XMLTV validator by searching the directories of PATH, and runs it as a child process
 * on a document written to a temporary directory, handing back its exit code and output.
 */
#include "server/xmltv_validator.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "harness.h"

namespace tesmira {

std::string xmltv_validator() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir;
    candidate += "/tv_validate_file";
    // An empty PATH entry is skipped; it would otherwise name /tv_validate_file in the root
    // directory.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int validate_xmltv(const std::string& tool, const std::string& document, std::string& said) {
  const e2e::TempDir dir;
  dir.write("guide.xml", document);
  e2e::Process p;
  // The package's own copy of xmltv.dtd, unless the caller names another.
  const char* supplement = std::getenv("XMLTV_SUPPLEMENT");
  if (!p.start({tool, dir.file("guide.xml")}, dir.path(),
               {{"XMLTV_SUPPLEMENT", supplement != nullptr ? supplement : "/usr/share/xmltv"}})) {
    said = "cannot start " + tool;
    return -1;
  }
  const std::optional<int> code = p.wait_exit(std::chrono::seconds(60));
  // Lines are appended to what said already holds, also after a timeout.
  for (const std::string& line : p.messages()) said += line + "\n";
  return code.value_or(-1);
}

}  // namespace tesmira
