// Debian's validator of XMLTV documents (tv_validate_file, of xmltv-util),
// run on a document of the tests.
#pragma once

#include <string>

namespace tesmira {

// The validator's full path on PATH, or "" when it is not installed.
std::string xmltv_validator();

// Runs the validator `tool` on `document`, with the document type of the
// package (never fetched from the network). Its exit code (-1 when it could
// not run or did not end within a minute), its lines in `said`.
int validate_xmltv(const std::string& tool, const std::string& document, std::string& said);

}  // namespace tesmira
