// The event information table (EIT) that the simulated sky broadcasts with
// the generator's programmes: present/following for each, a schedule for the
// first, the titles and texts in two of the character sets of DVB text, so
// that a receiver has a programme guide to read.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/src/ts_file.h"

namespace ksim {

inline constexpr int kEitPid = 0x12;
inline constexpr uint8_t kEitPresentFollowing = 0x4E;  // actual transport stream
inline constexpr uint8_t kEitScheduleFirst = 0x50;     // actual transport stream, days 0 to 3
inline constexpr int64_t kSecondsPerHour = 3600;

// Time and duration fields: 16 bits of Modified Julian Date, then hours,
// minutes and seconds as two BCD digits each (UTC); a duration is the three
// BCD bytes alone. Pure.
std::array<uint8_t, 5> mjd_utc(int64_t unix_seconds);
std::array<uint8_t, 3> bcd_duration(int64_t seconds);

// The packets of the table for `programs` programmes (1 to 3) numbered from
// `first_service`, one section in each (unit start, pointer field 0,
// continuity counter 0), all on PID 0x12: per programme its present and its
// following event (table 0x4E, sections 0 and 1), then the first programme's
// schedule (tables 0x50 and 0x51, one event a section, each in the section
// of its three-hour segment). The events' times count from the UTC hour in
// which `now_unix` falls. Pure; any thread.
std::vector<std::array<uint8_t, kPacketSize>> eit_packets(int transport_stream_id,
                                                          int original_network_id,
                                                          int first_service, int programs,
                                                          int64_t now_unix);

// How many packets eit_packets() makes for `programs` programmes. Pure.
int eit_packet_count(int programs);

}  // namespace ksim
