// The folder the service manager made for this instance, as its environment gives it.
#include <string>
#include <string_view>

#include "platform/service_manager.h"

namespace tesmira::platform {

std::string parse_runtime_folder(const char* invocation_id, const char* runtime_directory) {
  if (invocation_id == nullptr || *invocation_id == '\0') return {};
  std::string_view folders = runtime_directory != nullptr ? runtime_directory : "";
  // Several folders are separated by colons; the first is the instance's own.
  folders = folders.substr(0, folders.find(':'));
  if (folders.empty() || folders.front() != '/') return kUnitRuntimeFolder;
  std::string folder(folders);
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace tesmira::platform
