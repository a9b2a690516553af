#include "tuner/driver.h"

#include <type_traits>

#include "log/log.h"

namespace tesmira {

namespace {

template <auto Member>
void store_entry(TunerDriver& driver, void* address) {
  using Pointer = std::remove_reference_t<decltype(driver.*Member)>;
  // Entry points are exported C functions; their addresses come back untyped.
  driver.*Member = reinterpret_cast<Pointer>(address);
}

}  // namespace

const EntryPoint kEntryPoints[kEntryPointCount] = {
    {"CheckForDVB", true, store_entry<&TunerDriver::CheckForDVB>},
    {"StartDVB", true, store_entry<&TunerDriver::StartDVB>},
    {"StopDVB", true, store_entry<&TunerDriver::StopDVB>},
    {"SendDiSEqC", true, store_entry<&TunerDriver::SendDiSEqC>},
    {"SendDiseqCmd", false, store_entry<&TunerDriver::SendDiseqCmd>},
    {"SetChannel", true, store_entry<&TunerDriver::SetChannel>},
    {"SetChannelEx", false, store_entry<&TunerDriver::SetChannelEx>},
    {"SetFilter", true, store_entry<&TunerDriver::SetFilter>},
    {"SetBitFilter", true, store_entry<&TunerDriver::SetBitFilter>},
    {"DelFilter", true, store_entry<&TunerDriver::DelFilter>},
    {"GetSignal", false, store_entry<&TunerDriver::GetSignal>},
    {"Statistic", false, store_entry<&TunerDriver::Statistic>},
    {"GetSignalEx", false, store_entry<&TunerDriver::GetSignalEx>},
};

LibraryLoader system_library_loader() {
  return {platform::load_library, platform::find_symbol, platform::unload_library,
          platform::library_load_failure};
}

void clear_entry_points(TunerDriver& driver) {
  for (const EntryPoint& entry : kEntryPoints) entry.store(driver, nullptr);
}

int lookup_entry_points(TunerDriver& driver, const LibraryLoader& loader) {
  clear_entry_points(driver);
  for (const EntryPoint& entry : kEntryPoints) {
    void* address = loader.find(driver.handle, entry.name);
    entry.store(driver, address);
    if (address != nullptr) continue;
    if (entry.required) {
      log_print("Fatal: GetProcAddress(%s) failed.", entry.name);
      return kTunerFailure;
    }
    log_print("Warning: GetProcAddress(%s) failed.", entry.name);
  }
  return 0;
}

}  // namespace tesmira
