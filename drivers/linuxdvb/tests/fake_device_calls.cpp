// The test build's device seam: the fake card, with the script named by
// KELVANE_LINUXDVB_FAKE read at the first device call.
#include <cstdio>
#include <cstdlib>

#include "common/keyvalue.h"
#include "linuxdvb/src/device.h"
#include "linuxdvb/tests/fake_card.h"

namespace kldvb {

const DeviceCalls& device_calls() {
  static const bool loaded = [] {
    fake::Script script;
    if (const char* path = std::getenv(fake::kScriptVariable)) {
      std::string text;
      std::string error = keyvalue::read_file(path, text);
      if (error.empty()) error = fake::parse_script(text, path, script);
      if (!error.empty()) std::fprintf(stderr, "fake card: %s\n", error.c_str());
    }
    fake::reset(script);
    return true;
  }();
  (void)loaded;
  return fake::table();
}

}  // namespace kldvb
