// Every settings key the program looks up, and the warnings for lines of the
// settings file that no lookup will ever match.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmira {

// True for a key that some lookup of the program asks for. Pure.
bool is_known_key(std::string_view key);

// Every key some lookup of the program asks for, in the order a normal
// start-up first reads them. Pure.
std::span<const std::string_view> known_keys();

// Warnings for a settings text, in the order of its lines and once per key:
// a key that is none of the known ones, and a key followed by a tab (which
// does not separate a key from its value). Pure.
std::vector<std::string> settings_warnings(std::string_view text);

}  // namespace tesmira
