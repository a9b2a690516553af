/*
 * Checks the text that makes a SAT>IP server known on the network: SSDP announcements and
 * goodbyes, the reading of search requests, the answers to them, and the XML description. Strings
 * go in and strings come out; no socket is opened. One fixed device feeds the announcements and
 * the answers, so expected texts can be written out in full. Some messages are compared byte for
 * byte, which pins header order and line ends too, while others are searched for the lines that
 * differ.
 */
#include "server/satip_ssdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmira {
namespace {

// The fixed identity behind the expected messages. The boot, config and device ids differ from one
// another (4, 2 and 1), so a value written under the wrong header shows up.
SsdpDevice device() {
  SsdpDevice d;
  d.uuid = "6d1e2a10-0000-4000-8000-00000000abcd";
  d.location = "http://10.0.0.2:8875/desc.xml";
  d.server = "Linux/6.1 UPnP/1.1 tesmira/0.3.4.4";
  d.boot_id = 4;
  d.config_id = 2;
  d.device_id = 1;
  return d;
}

// The uuid of device() with its prefix. The two must be changed together, or the expected NT, USN
// and ST lines no longer match.
const std::string kUdn = "uuid:6d1e2a10-0000-4000-8000-00000000abcd";

TEST(SatipSsdp, AnnouncesTheRootDeviceItsUuidAndTheServerType) {
  const std::vector<std::string> alive = ssdp_alive(device());
  // An ASSERT, because the indexes below would run past the end of a shorter list.
  ASSERT_EQ(alive.size(), 3u);
  EXPECT_EQ(alive[0],
            "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
            "LOCATION: http://10.0.0.2:8875/desc.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
            "SERVER: Linux/6.1 UPnP/1.1 tesmira/0.3.4.4\r\nUSN: " +
                kUdn +
                "::upnp:rootdevice\r\nBOOTID.UPNP.ORG: 4\r\nCONFIGID.UPNP.ORG: 2\r\n"
                "DEVICEID.SES.COM: 1\r\n\r\n");
  // For the uuid entry NT and USN are the same bare string. For the other two, USN is the uuid,
  // two colons and then the NT value.
  EXPECT_NE(alive[1].find("\r\nNT: " + kUdn + "\r\n"), std::string::npos);
  EXPECT_NE(alive[1].find("\r\nUSN: " + kUdn + "\r\n"), std::string::npos);
  EXPECT_NE(alive[2].find("\r\nNT: urn:ses-com:device:SatIPServer:1\r\n"), std::string::npos);
  EXPECT_NE(alive[2].find("\r\nUSN: " + kUdn + "::urn:ses-com:device:SatIPServer:1\r\n"),
            std::string::npos);

  const std::vector<std::string> byebye = ssdp_byebye(device());
  ASSERT_EQ(byebye.size(), 3u);
  // Compared whole, so the goodbye must carry no cache time, location, server or device id, all of
  // which the first alive message has.
  EXPECT_EQ(byebye[2],
            "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
            "NT: urn:ses-com:device:SatIPServer:1\r\nNTS: ssdp:byebye\r\nUSN: " +
                kUdn +
                "::urn:ses-com:device:SatIPServer:1\r\nBOOTID.UPNP.ORG: 4\r\n"
                "CONFIGID.UPNP.ORG: 2\r\n\r\n");
}

TEST(SatipSsdp, ReadsSearches) {
  struct Case {
    const char* name;
    std::string datagram;
    // Decides whether MX is required: without it a multicast search is refused, while a unicast
    // one is read and leaves mx at 0.
    bool multicast;
    bool ok;
    const char* st = "";
    // The value after capping: the row that sends 120 expects 5, the one that sends 2 keeps 2.
    int mx = 0;
    uint32_t device_id = 0;
  };
  const std::string head = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
  const std::vector<Case> table = {
      {"the server type",
       head + "MAN: \"ssdp:discover\"\r\nMX: 2\r\n"
              "ST: urn:ses-com:device:SatIPServer:1\r\n\r\n",
       true, true, "urn:ses-com:device:SatIPServer:1", 2},
      {"bare LF, any case, long MX",
       "M-SEARCH * HTTP/1.1\nman: \"ssdp:discover\"\nmx: 120\n"
       "st: ssdp:all\n",
       true, true, "ssdp:all", 5},
      {"unicast without MX, with a device id",
       head + "MAN: \"ssdp:discover\"\r\n"
              "ST: urn:ses-com:device:SatIPServer:1\r\nDEVICEID.SES.COM: 1\r\n\r\n",
       false, true, "urn:ses-com:device:SatIPServer:1", 0, 1},
      {"multicast without MX", head + "MAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n", true,
       false},
      {"MX 0", head + "MAN: \"ssdp:discover\"\r\nMX: 0\r\nST: ssdp:all\r\n\r\n", true, false},
      {"no MAN", head + "MX: 1\r\nST: ssdp:all\r\n\r\n", true, false},
      {"MAN unquoted", head + "MAN: ssdp:discover\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", true, false},
      {"no ST", head + "MAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n", true, false},
      {"bad MX", head + "MAN: \"ssdp:discover\"\r\nMX: x\r\nST: ssdp:all\r\n\r\n", true, false},
      {"a NOTIFY", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n", true, false},
      {"nothing", "", true, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    SsdpSearch s;
    ASSERT_EQ(read_ssdp_search(c.datagram, c.multicast, s), c.ok);
    // For a refused datagram only the return value counts; what it leaves in the search is not
    // checked.
    if (!c.ok) continue;
    EXPECT_EQ(s.st, c.st);
    EXPECT_EQ(s.mx, c.mx);
    EXPECT_EQ(s.device_id, c.device_id);
  }
}

TEST(SatipSsdp, AnswersWhatASearchMatches) {
  // A search target with the targets answered, in order. ssdp:all gets one answer for each of the
  // three names, an exact name gets only its own, and a foreign type or uuid gets none.
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"ssdp:all", {"upnp:rootdevice", kUdn, "urn:ses-com:device:SatIPServer:1"}},
      {"upnp:rootdevice", {"upnp:rootdevice"}},
      {kUdn, {kUdn}},
      {"urn:ses-com:device:SatIPServer:1", {"urn:ses-com:device:SatIPServer:1"}},
      {"urn:schemas-upnp-org:device:MediaServer:1", {}},
      {"uuid:someone-else", {}},
  };
  for (const auto& [st, answered] : table) {
    SCOPED_TRACE(st);
    SsdpSearch s;
    s.st = st;
    const std::vector<std::string> answers = ssdp_answers(device(), s);
    ASSERT_EQ(answers.size(), answered.size());
    for (size_t i = 0; i < answers.size(); ++i) {
      // rfind from position 0 can match only at the very start, so this pins the status line and
      // the headers right after it.
      EXPECT_EQ(answers[i].rfind("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n", 0),
                0u);
      EXPECT_NE(answers[i].find("\r\nST: " + answered[i] + "\r\n"), std::string::npos);
      EXPECT_NE(answers[i].find("\r\nLOCATION: http://10.0.0.2:8875/desc.xml\r\n"),
                std::string::npos);
      // The pattern includes the empty line, so these three headers must be the last ones of the
      // answer.
      EXPECT_NE(answers[i].find("\r\nBOOTID.UPNP.ORG: 4\r\nCONFIGID.UPNP.ORG: 2\r\n"
                                "DEVICEID.SES.COM: 1\r\n\r\n"),
                std::string::npos);
    }
  }
}

TEST(SatipSsdp, DescribesTheDevice) {
  SatipDeviceDescription d;
  d.uuid = "6d1e2a10-0000-4000-8000-00000000abcd";
  // Holds both angle brackets and an ampersand, which must come out as entities below; left raw
  // they would break the XML.
  d.friendly_name = "tesmira <card & dish>";
  d.manufacturer = "tesmira";
  d.model_name = "tesmira";
  d.model_number = "0.3.4.4";
  d.config_id = 2;
  EXPECT_EQ(satip_device_description(d),
            "<?xml version=\"1.0\"?>\r\n"
            "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" configId=\"2\">\r\n"
            "<specVersion><major>1</major><minor>1</minor></specVersion>\r\n"
            "<device>\r\n"
            "<deviceType>urn:ses-com:device:SatIPServer:1</deviceType>\r\n"
            "<friendlyName>tesmira &lt;card &amp; dish&gt;</friendlyName>\r\n"
            "<manufacturer>tesmira</manufacturer>\r\n"
            "<modelName>tesmira</modelName>\r\n"
            "<modelNumber>0.3.4.4</modelNumber>\r\n"
            "<UDN>uuid:6d1e2a10-0000-4000-8000-00000000abcd</UDN>\r\n"
            "<satip:X_SATIPCAP xmlns:satip=\"urn:ses-com:satip\">DVBS2-1</satip:X_SATIPCAP>\r\n"
            "</device>\r\n</root>\r\n");
}

}  // namespace
}  // namespace tesmira
