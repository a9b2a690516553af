// The playlist of the transponder's programmes that players and media
// centres read (an extended M3U):
//   #EXTM3U
//   #EXTINF:-1 tvg-id="N" tvg-name="NAME" group-title="PROVIDER",NAME
//   http://HOST/service/N
// one pair of lines per programme, in the PAT's order; a radio service has
// radio="true" after group-title, among the attributes where the players
// look for it. A programme without a provider has no group-title.
//
// Names and providers may hold anything the broadcast put there. So that
// each stays one field of one line, the writer makes them safe
// (playlist_text()): every control character (C0, DEL, C1 and the Unicode
// line and paragraph separators, line breaks and tabs among them) becomes a
// space, a double quote becomes a single one, in an attribute a comma
// becomes a space too (players that split the line at its first comma would
// cut the name there), runs of spaces become one and the ends are trimmed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/programme_index.h"

namespace tesmira {

// One programme of the playlist.
struct PlaylistEntry {
  int32_t number = 0;
  std::string name;      // UTF-8
  std::string provider;  // UTF-8; "" for none (no group-title)
  bool radio = false;
};

// The entries of the index's programmes, in the PAT's order; names and
// providers from the SDT, "Service N" and no provider without it. Pure;
// one thread at a time with the index.
std::vector<PlaylistEntry> playlist_entries(const ProgrammeIndex& index);

// `text` made safe for an EXTINF line by the rules above; `in_attribute`:
// for a value between double quotes. Pure; any thread.
std::string playlist_text(std::string_view text, bool in_attribute);

// The playlist, lines ended by "\n". `host` goes into every URL as it is
// (playlist_host() gives it); a non-empty `url_tvg` (a guide's address)
// becomes the header's url-tvg="..." attribute. Pure; any thread.
std::string write_playlist(const std::vector<PlaylistEntry>& entries, std::string_view host,
                           std::string_view url_tvg = {});

// Whether a Host header's value is a host and nothing else: a host name
// (letters, digits and hyphens in dot-separated labels of at most 63, at most
// 253 in all), an IPv4 address, or an IPv6 address in brackets, then
// optionally ":" and a port of 1 to 65535. Pure; any thread.
bool valid_host(std::string_view host);

// The HOST of the playlist's URLs: the request's Host header when
// valid_host() takes it, else `local_address` (the address the request came
// in on, dotted) with ":" and `port`. Pure; any thread.
std::string playlist_host(std::string_view host_header, std::string_view local_address,
                          int32_t port);

}  // namespace tesmira
