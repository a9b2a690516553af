/*
 * Builds a one-packet SDT, either from a given list of services or from the programmes found in a
 * file. file_sdt_packet() collects the services from the file's PAT and maps and passes them to
 * sdt_packet(), which takes the descriptors by position from service_descriptors() and has the
 * section closed and packed by the helpers of psi.h. Nothing is kept between calls but the
 * constant table of names.
 */
#include "sim/src/service_table.h"

#include <cstring>

#include "sim/src/psi.h"

namespace ksim {

namespace {

// Bytes of an SDT before its service loop, of a service entry before its descriptors.
constexpr int kSdtFixed = 11;
constexpr int kServiceFixed = 5;
constexpr uint8_t kPrivateDataSpecifierTag = 0x5F;
constexpr uint8_t kRunning = 4;  // running_status

using Bytes = std::vector<uint8_t>;

// The names by position. DVB text: without a selector byte the default table
// (ISO/IEC 6937, a diacritic as a non-spacing byte before its letter), 0x03
// ISO/IEC 8859-7, 0x15 UTF-8.
struct Names {
  Bytes provider;
  Bytes service;
};
const std::array<Names, kNamedServices>& names() {
  static const std::array<Names, kNamedServices> table{{
      // "Télé", "Δοκιμή 1"
      {{'T', 0xC2, 'e', 'l', 0xC2, 'e'}, {0x03, 0xC4, 0xEF, 0xEA, 0xE9, 0xEC, 0xDE, ' ', '1'}},
      // "Ελληνικά", "Chaîne 2"
      {{0x03, 0xC5, 0xEB, 0xEB, 0xE7, 0xED, 0xE9, 0xEA, 0xDC},
       {'C', 'h', 'a', 0xC3, 'i', 'n', 'e', ' ', '2'}},
      // "Télé", "Rádio Ψ"
      {{'T', 0xC2, 'e', 'l', 0xC2, 'e'}, {0x15, 'R', 0xC3, 0xA1, 'd', 'i', 'o', ' ', 0xCE, 0xA8}},
  }};
  return table;
}

bool is_video(int stream_type) {
  switch (stream_type) {
    case 0x01:  // MPEG-1 video
    case 0x02:  // MPEG-2 video
    case 0x10:  // MPEG-4 part 2
    case 0x1B:  // H.264
    case 0x24:  // H.265
      return true;
    default:
      return false;
  }
}

// Whether the map section `s` of `size` bytes lists a video stream.
bool lists_video(const uint8_t* s, int size) {
  // Stops ahead of the CRC, which would otherwise be read as another entry.
  const int loop_end = size - kCrcBytes;
  for (int es = kPmtFixed + (get16(s + 10) & 0x0FFF); es + 5 <= loop_end;
       es += 5 + (get16(s + es + 3) & 0x0FFF)) {
    if (is_video(s[es])) return true;
  }
  return false;
}

}  // namespace

// The position indexes the table of names unchecked, so it must be below kNamedServices.
std::vector<uint8_t> service_descriptors(size_t position, uint8_t type) {
  const Names& n = names()[position];
  Bytes out;
  if (position == 1) out = {kPrivateDataSpecifierTag, 4, 0x00, 0x00, 0x00, 0x01};
  out.push_back(kServiceDescriptorTag);
  // Counts the type byte, the two name lengths and the names: for position 0 that is 3 + 6 + 9 =
  // 18.
  out.push_back(static_cast<uint8_t>(3 + n.provider.size() + n.service.size()));
  out.push_back(type);
  out.push_back(static_cast<uint8_t>(n.provider.size()));
  out.insert(out.end(), n.provider.begin(), n.provider.end());
  out.push_back(static_cast<uint8_t>(n.service.size()));
  out.insert(out.end(), n.service.begin(), n.service.end());
  return out;
}

std::array<uint8_t, kPacketSize> sdt_packet(int transport_stream_id, int original_network_id,
                                            const std::vector<ServiceEntry>& services) {
  std::array<uint8_t, kPacketSize> section{};
  uint8_t* s = section.data();
  s[0] = kSdtTableId;
  put16(s + 3, transport_stream_id);
  s[5] = 0xC1;  // version 0, current
  s[6] = 0;
  s[7] = 0;
  put16(s + 8, original_network_id);
  s[10] = 0xFF;
  size_t at = kSdtFixed;
  // With the present names the three entries take 25, 34 and 26 bytes, so the section is 11 + 85 +
  // 4 = 100 bytes of the 183 that fit a packet. Longer names or more entries must keep within
  // that.
  for (size_t i = 0; i < services.size() && i < kNamedServices; ++i) {
    const Bytes d = service_descriptors(i, services[i].type);
    put16(s + at, services[i].service_id);
    // reserved_future_use, EIT_schedule_flag, EIT_present_following_flag
    s[at + 2] = static_cast<uint8_t>(0xFC | (services[i].eit_schedule ? 2 : 0) |
                                     (services[i].eit_present_following ? 1 : 0));
    // The running status fills the top three bits and the descriptor length the low 12; the bit
    // between them stays 0 for "not scrambled". 18 bytes of descriptor body make 20 in all, hence
    // 0x8014.
    put16(s + at + 3, (kRunning << 13) | static_cast<int>(d.size()));
    std::memcpy(s + at + kServiceFixed, d.data(), d.size());
    at += kServiceFixed + d.size();
  }
  const size_t size = finish_section(s, at, kDvbSectionFlags);
  std::array<uint8_t, kPacketSize> packet{};
  section_packet(kSdtPid, s, size, packet.data());
  return packet;
}

std::string file_sdt_packet(const TsFile& file, std::array<uint8_t, kPacketSize>& out) {
  const uint8_t* pat = nullptr;
  int pat_size = 0;
  int network = -1;
  bool has_sdt = false;
  for (size_t i = 0; i < file.packets; ++i) {
    const uint8_t* p = &file.bytes[i * kPacketSize];
    int size = 0;
    // A PAT that is not whole in its packet leaves pat null, so the next one is tried.
    if (packet_pid(p) == 0 && pat == nullptr) {
      pat = whole_section(p, kPatTableId, kPatFixed, size);
      pat_size = size;
    } else if (packet_pid(p) == kSdtPid) {
      // Any packet on the PID counts here, even one whose section runs over several packets; the
      // network, though, is read from a section that fits in one, else the default is used.
      has_sdt = true;
      const uint8_t* s = whole_section(p, kSdtTableId, kSdtFixed, size);
      if (network < 0 && s != nullptr) network = get16(s + 8);
    }
  }
  if (pat == nullptr) return "the file has no PAT in one packet";
  if (!has_sdt) return "the file has no SDT packets (PID 17) to carry the table";
  std::vector<ServiceEntry> services;
  for (int at = kPatFixed; at + 4 <= pat_size - kCrcBytes; at += 4) {
    const int program = get16(pat + at);
    if (program == 0) continue;
    const int pmt_pid = get16(pat + at + 2) & 0x1FFF;
    // Starts as radio and stays so when no whole map of the programme turns up.
    ServiceEntry e{program, kDigitalRadio};
    for (size_t i = 0; i < file.packets; ++i) {
      const uint8_t* p = &file.bytes[i * kPacketSize];
      int size = 0;
      const uint8_t* s =
          packet_pid(p) == pmt_pid ? whole_section(p, kPmtTableId, kPmtFixed, size) : nullptr;
      // Programmes may share a map PID, so the number inside the section decides. The first map
      // that matches settles the type.
      if (s == nullptr || get16(s + 3) != program) continue;
      if (lists_video(s, size)) e.type = kDigitalTelevision;
      break;
    }
    services.push_back(e);
  }
  out = sdt_packet(get16(pat + 3), network < 0 ? kDefaultNetwork : network, services);
  return {};
}

}  // namespace ksim
