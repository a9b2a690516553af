#include "server/satip_ssdp.h"

#include <algorithm>
#include <array>

#include "server/guide_xmltv.h"
#include "server/request_text.h"

namespace tesmira {

namespace {

// One announcement: its NT (or ST) and its USN.
struct Target {
  std::string nt;
  std::string usn;
};

std::array<Target, 3> targets(const SsdpDevice& d) {
  const std::string udn = "uuid:" + d.uuid;
  return {{
      {"upnp:rootdevice", udn + "::upnp:rootdevice"},
      {udn, udn},
      {std::string(kSatipDeviceType), udn + "::" + std::string(kSatipDeviceType)},
  }};
}

void header(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

std::string host() { return std::string(kSsdpAddress) + ":" + std::to_string(kSsdpPort); }

void ids(std::string& out, const SsdpDevice& d, bool device_id) {
  header(out, "BOOTID.UPNP.ORG", std::to_string(d.boot_id));
  header(out, "CONFIGID.UPNP.ORG", std::to_string(d.config_id));
  if (device_id) header(out, "DEVICEID.SES.COM", std::to_string(d.device_id));
}

std::string alive(const SsdpDevice& d, const Target& t) {
  std::string out = "NOTIFY * HTTP/1.1\r\n";
  header(out, "HOST", host());
  header(out, "CACHE-CONTROL", "max-age=" + std::to_string(kSsdpMaxAge_s));
  header(out, "LOCATION", d.location);
  header(out, "NT", t.nt);
  header(out, "NTS", "ssdp:alive");
  header(out, "SERVER", d.server);
  header(out, "USN", t.usn);
  ids(out, d, true);
  out.append("\r\n");
  return out;
}

std::string byebye(const SsdpDevice& d, const Target& t) {
  std::string out = "NOTIFY * HTTP/1.1\r\n";
  header(out, "HOST", host());
  header(out, "NT", t.nt);
  header(out, "NTS", "ssdp:byebye");
  header(out, "USN", t.usn);
  ids(out, d, false);
  out.append("\r\n");
  return out;
}

std::string answer(const SsdpDevice& d, const Target& t) {
  std::string out = "HTTP/1.1 200 OK\r\n";
  header(out, "CACHE-CONTROL", "max-age=" + std::to_string(kSsdpMaxAge_s));
  out.append("EXT:\r\n");
  header(out, "LOCATION", d.location);
  header(out, "SERVER", d.server);
  header(out, "ST", t.nt);
  header(out, "USN", t.usn);
  ids(out, d, true);
  out.append("\r\n");
  return out;
}

}  // namespace

std::vector<std::string> ssdp_alive(const SsdpDevice& device) {
  std::vector<std::string> out;
  for (const Target& t : targets(device)) out.push_back(alive(device, t));
  return out;
}

std::vector<std::string> ssdp_byebye(const SsdpDevice& device) {
  std::vector<std::string> out;
  for (const Target& t : targets(device)) out.push_back(byebye(device, t));
  return out;
}

bool read_ssdp_search(std::string_view datagram, bool multicast, SsdpSearch& search) {
  search = SsdpSearch{};
  bool first = true;
  bool man = false;
  bool have_st = false;
  bool have_mx = false;
  while (!datagram.empty()) {
    const size_t end = datagram.find('\n');
    std::string_view line = datagram.substr(0, end);
    datagram = end == std::string_view::npos ? std::string_view() : datagram.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != "M-SEARCH * HTTP/1.1") return false;
      first = false;
      continue;
    }
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !text_is_token(line.substr(0, colon))) return false;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = text_trim(line.substr(colon + 1));
    uint32_t number = 0;
    if (text_equals_ignoring_case(name, "MAN")) {
      man = value == "\"ssdp:discover\"";
    } else if (text_equals_ignoring_case(name, "ST")) {
      have_st = !value.empty();
      search.st = std::string(value);
    } else if (text_equals_ignoring_case(name, "MX")) {
      if (!text_read_decimal(value, number)) return false;
      have_mx = true;
      search.mx = static_cast<int>(std::min<uint32_t>(number, kSsdpMaxMx_s));
    } else if (text_equals_ignoring_case(name, "DEVICEID.SES.COM")) {
      if (!text_read_decimal(value, number)) return false;
      search.device_id = number;
    }
  }
  if (first || !man || !have_st) return false;
  // A search of the group must let answers spread over a second at least.
  if (multicast && (!have_mx || search.mx < 1)) return false;
  return true;
}

std::vector<std::string> ssdp_answers(const SsdpDevice& device, const SsdpSearch& search) {
  std::vector<std::string> out;
  const bool all = search.st == "ssdp:all";
  for (const Target& t : targets(device)) {
    if (all || search.st == t.nt) out.push_back(answer(device, t));
  }
  return out;
}

std::string satip_device_description(const SatipDeviceDescription& d) {
  std::string out = "<?xml version=\"1.0\"?>\r\n";
  out += "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" configId=\"" +
         std::to_string(d.config_id) + "\">\r\n";
  out += "<specVersion><major>1</major><minor>1</minor></specVersion>\r\n";
  out += "<device>\r\n";
  const auto element = [&out](std::string_view name, std::string_view text, bool always) {
    if (text.empty() && !always) return;
    out.append("<").append(name).append(">");
    out.append(xml_escaped(text));
    out.append("</").append(name).append(">\r\n");
  };
  element("deviceType", kSatipDeviceType, true);
  element("friendlyName", d.friendly_name, true);
  element("manufacturer", d.manufacturer, true);
  element("manufacturerURL", d.manufacturer_url, false);
  element("modelDescription", d.model_description, false);
  element("modelName", d.model_name, true);
  element("modelNumber", d.model_number, false);
  element("modelURL", d.model_url, false);
  element("serialNumber", d.serial_number, false);
  element("UDN", "uuid:" + d.uuid, true);
  element("presentationURL", d.presentation_url, false);
  out += "<satip:X_SATIPCAP xmlns:satip=\"urn:ses-com:satip\">DVBS2-" +
         std::to_string(std::max(d.frontends, 1)) + "</satip:X_SATIPCAP>\r\n";
  out += "</device>\r\n</root>\r\n";
  return out;
}

}  // namespace tesmira
