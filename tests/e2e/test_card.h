// A test card made with ffmpeg for the tests that play a real programme
// through the simulated receiver.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace tesmira::e2e {

// The full path of `program` on PATH, or "".
std::string find_program(const std::string& program);

// The lines, each followed by a line feed.
std::string joined(const std::vector<std::string>& lines);

// Four seconds of a test card, MPEG-2 video and MPEG audio in a transport
// stream of one service, number kTestCardService (ffmpeg's first): video on
// PID 256, which carries the PCR, audio on 257, the program map on 4096, the
// service description on 17. Every frame is a key frame with its sequence
// header, so a player that joins the live stream at any point decodes from
// its first whole frame on.
//
// With `radio`, a second service (number 2) follows in the same stream, a
// tone alone: its map on 4097, its audio, which carries its PCR, on 258.
class TestCard {
 public:
  explicit TestCard(bool radio = false);
  const std::string& problem() const { return problem_; }  // "" once made
  std::string path() const { return dir_.file("card.ts"); }

 private:
  TempDir dir_;
  std::string problem_;
};

inline constexpr int kTestCardService = 1;

// The simulated sky's transponder that plays `file`, tuned by kTunedDefaultSky.
std::string test_card_transponder(const std::string& file);

// The names that the simulated receiver's service description table gives
// the programmes (its transponder key sdt = 1), in the order of the PAT, as
// UTF-8: in the broadcast, ISO/IEC 8859-7, the default table (ISO/IEC 6937)
// and UTF-8.
struct SdtName {
  std::string_view service;
  std::string_view provider;
};
inline constexpr std::array<SdtName, 3> kSdtNames{{
    {"Δοκιμή 1", "Télé"},
    {"Chaîne 2", "Ελληνικά"},
    {"Rádio Ψ", "Télé"},
}};

// The default sky's transponder with the generator's three programmes (1 to
// 3: maps on 4096 to 4098, counter streams on 256 to 258; the third a radio
// service) and the SDT, tuned by kTunedDefaultSky.
inline const std::string kNamedProgrammesTransponder =
    "[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\nfec = 3/4\n"
    "programs = 3\nsdt = 1\n";

}  // namespace tesmira::e2e
