#include <algorithm>
#include <array>

#include "platform/file.h"

namespace tesmira::platform {

std::string replacement_path(const std::string& path, size_t name_start, uint64_t random) {
  name_start = std::min(name_start, path.size());
  std::string temporary = path.substr(0, name_start);
  temporary += '.';
  temporary.append(path, name_start, kReplacementNameKept);
  temporary += '.';
  static constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                   '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  for (int shift = 60; shift >= 0; shift -= 4) temporary += kDigits[(random >> shift) & 0xF];
  temporary += ".tmp";
  return temporary;
}

}  // namespace tesmira::platform
