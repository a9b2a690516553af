// The service description table (SDT, actual transport stream) that the
// simulated sky broadcasts: a service descriptor per programme, whose names
// are written in three of the character sets of DVB text, so that a receiver
// has something other than ASCII to decode.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/src/ts_file.h"

namespace ksim {

inline constexpr int kSdtPid = 0x11;
inline constexpr uint8_t kSdtTableId = 0x42;
inline constexpr uint8_t kServiceDescriptorTag = 0x48;
inline constexpr uint8_t kDigitalTelevision = 0x01;  // service types
inline constexpr uint8_t kDigitalRadio = 0x02;
// The table names this many programmes; those after them have no entry.
inline constexpr size_t kNamedServices = 3;
// The original network of the generator's transport stream, and of a file's
// whose SDT does not say.
inline constexpr int kDefaultNetwork = 1;

struct ServiceEntry {
  int service_id = 0;
  uint8_t type = kDigitalTelevision;
  // What the event information table carries for the service.
  bool eit_schedule = false;
  bool eit_present_following = false;
};

// The descriptors of the entry at `position` (0 first): the service
// descriptor with that position's provider and service names, for the second
// a private data specifier descriptor before it. Pure; any thread.
std::vector<uint8_t> service_descriptors(size_t position, uint8_t type);

// One packet (PID 0x11, unit start, pointer field 0, continuity counter 0)
// that holds the whole section: version 0, section 0 of 0, an entry for each
// of the first kNamedServices `services` with service_descriptors() of its
// position, running, not scrambled, with its EIT flags. Pure; any thread.
std::array<uint8_t, kPacketSize> sdt_packet(int transport_stream_id, int original_network_id,
                                            const std::vector<ServiceEntry>& services);

// The SDT packet for a file: its services are the programmes of the file's
// first PAT, in that order, a radio service where the programme's map lists
// no video; its transport stream and network are those of the file's first
// PAT and SDT. Returns "" on success, else why the file has none. Pure.
std::string file_sdt_packet(const TsFile& file, std::array<uint8_t, kPacketSize>& out);

}  // namespace ksim
