// The viewers' HTTP port of the program: started beside the classic port
// when http_port is set.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/viewer_server.h"
#include "settings/settings.h"

namespace tesmira {

// Looks the viewers' settings up and, when http_port is set, makes the
// shared copy of the stream, registers it for the deliveries and starts the
// thread that binds the port and serves it. False only when the port was
// asked for and cannot be served (said in a line). Main thread, in
// net_start, after the socket library has started; no lock.
bool viewers_start(const SettingsStore& store);

// Hands the texts of /status.json and /metrics to the viewers' port, which
// serves the latest it was given. The status timer's thread; takes the
// documents' lock.
void publish_viewer_documents(std::string status_json, std::string metrics);

// The viewers' figures for the status files and documents.
struct ViewerFigures {
  int32_t max_clients = 0;
  ViewerCounts counts;
  std::vector<ViewerEntry> list;
  int32_t filters = 0;  // driver filters installed for viewers now
};

// The figures, while the viewers' port is served; nullopt else. Any thread.
std::optional<ViewerFigures> viewer_figures();

// Whether the viewers' port is served, so that the documents are worth
// making. Any thread.
bool viewers_on();

}  // namespace tesmira
