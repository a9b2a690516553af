// The test build's device seam: the fake card, with the script named by
// KELVANE_LINUXDVB_FAKE read at the first device call.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "device.h"
#include "fake_card.h"

namespace kldvb {

const DeviceCalls& device_calls() {
  static const bool loaded = [] {
    fake::Script script;
    if (const char* path = std::getenv(fake::kScriptVariable)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      const std::string error = in ? fake::parse_script(text.str(), script) : "cannot read";
      if (!error.empty()) std::fprintf(stderr, "fake card: %s: %s\n", path, error.c_str());
    }
    fake::reset(script);
    return true;
  }();
  (void)loaded;
  return fake::table();
}

}  // namespace kldvb
