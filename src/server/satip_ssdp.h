// Discovery of the SAT>IP server on the local network (UPnP device
// architecture 1.1, SSDP): the NOTIFY announcements, the reader of a
// client's M-SEARCH and its answers, and the device description. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesmira {

// Where SSDP messages go.
inline constexpr std::string_view kSsdpAddress = "239.255.255.250";
inline constexpr uint16_t kSsdpPort = 1900;
// How long an announcement holds, in seconds (CACHE-CONTROL max-age).
inline constexpr int kSsdpMaxAge_s = 1800;
// The longest wait an M-SEARCH may ask of its answer (MX), in seconds.
inline constexpr int kSsdpMaxMx_s = 5;

inline constexpr std::string_view kSatipDeviceType = "urn:ses-com:device:SatIPServer:1";

// The server as discovery tells of it.
struct SsdpDevice {
  std::string uuid;        // without "uuid:"
  std::string location;    // the description's URL
  std::string server;      // the SERVER header: "<os>/<version> UPnP/1.1 <product>/<version>"
  uint32_t boot_id = 1;    // BOOTID.UPNP.ORG: grows with every start
  uint32_t config_id = 1;  // CONFIGID.UPNP.ORG: grows when the description changes
  uint32_t device_id = 1;  // DEVICEID.SES.COM: 1 to 255
};

// The three announcements of the root device, in this order:
// upnp:rootdevice, uuid:<uuid>, the SAT>IP device type.
std::vector<std::string> ssdp_alive(const SsdpDevice& device);
std::vector<std::string> ssdp_byebye(const SsdpDevice& device);

// A client's search, read.
struct SsdpSearch {
  std::string st;          // the search target
  int mx = 0;              // seconds the answer may wait: 0 for none, at most kSsdpMaxMx_s
  uint32_t device_id = 0;  // a DEVICEID.SES.COM header's value, 0 when none
};

// Reads a datagram as an M-SEARCH: "M-SEARCH * HTTP/1.1", MAN
// "ssdp:discover" and an ST; an MX where `multicast` (a search sent to the
// group needs one, 1 or more). False for anything else.
bool read_ssdp_search(std::string_view datagram, bool multicast, SsdpSearch& search);

// The answers a search gets: one per announcement it matches (ssdp:all
// matches the three), none when it matches none.
std::vector<std::string> ssdp_answers(const SsdpDevice& device, const SsdpSearch& search);

// What the device description names.
struct SatipDeviceDescription {
  std::string uuid;
  std::string friendly_name;
  std::string manufacturer;
  std::string manufacturer_url;
  std::string model_description;
  std::string model_name;
  std::string model_number;
  std::string model_url;
  std::string serial_number;
  std::string presentation_url;
  uint32_t config_id = 1;
  int frontends = 1;  // DVB-S2 frontends: X_SATIPCAP "DVBS2-<n>"
};

// The device description XML; texts are escaped.
std::string satip_device_description(const SatipDeviceDescription& description);

}  // namespace tesmira
