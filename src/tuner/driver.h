// The receiver driver library: its handle, its entry points and how they are
// found and released.
#pragma once

#include <cstddef>
#include <string>

#include "driver_api.h"
#include "platform/library.h"
#include "tuner/call_watch.h"

namespace tesmira {

// What every failing tuner operation returns; success is 0.
inline constexpr int kTunerFailure = 1;
// What an opening returns when a stop request ended it before its next step:
// nothing failed, but the tuner is not up. Nonzero like a failure.
inline constexpr int kTunerStopped = 3;

// The loaded library and one pointer per entry point of the contract's list,
// named as the entry point. A null pointer is an entry point that is missing,
// was not looked up, or belongs to a library that has been unloaded, and is
// never called.
struct TunerDriver {
  platform::LibraryHandle handle = nullptr;
  CheckForDVB_fn CheckForDVB = nullptr;
  StartDVB_fn StartDVB = nullptr;
  StopDVB_fn StopDVB = nullptr;
  SendDiSEqC_fn SendDiSEqC = nullptr;
  SendDiseqCmd_fn SendDiseqCmd = nullptr;
  SetChannel_fn SetChannel = nullptr;
  SetChannelEx_fn SetChannelEx = nullptr;
  SetFilter_fn SetFilter = nullptr;
  SetBitFilter_fn SetBitFilter = nullptr;
  DelFilter_fn DelFilter = nullptr;
  GetSignal_fn GetSignal = nullptr;
  Statistic_fn Statistic = nullptr;
  GetSignalEx_fn GetSignalEx = nullptr;
  // Where the calls in progress are shown; none when null.
  DriverCallWatch* watch = nullptr;

  bool loaded() const { return handle != nullptr; }
};

// Calls the entry point `fn`, named `name`, with `args`, shown in the
// driver's watch as outstanding until it returns.
// The thread that holds the tuner lock.
template <typename Fn, typename... Args>
int32_t call_entry(const TunerDriver& driver, const char* name, Fn fn, Args... args) {
  if (driver.watch != nullptr) driver.watch->begin(name);
  const int32_t result = fn(args...);
  if (driver.watch != nullptr) driver.watch->end();
  return result;
}

// How a library is loaded, searched and unloaded. The program uses the
// platform's; tests supply a table of their own.
struct LibraryLoader {
  platform::LibraryHandle (*load)(const char* name) = nullptr;
  // `arguments`: how many the entry point takes, for platforms whose exported
  // names can carry it.
  void* (*find)(platform::LibraryHandle library, const char* name, int arguments) = nullptr;
  void (*unload)(platform::LibraryHandle library) = nullptr;
  // Why the last load failed, "" when it is not known.
  std::string (*failure)() = nullptr;
  // The decorated name an entry point is exported under where this
  // executable cannot use it, or "" (also when null).
  std::string (*decorated)(platform::LibraryHandle library, const char* name,
                           int arguments) = nullptr;
};

LibraryLoader system_library_loader();

// One entry point: its exported name, how many arguments it takes, whether
// the tuner can work without it, and where its address is stored.
struct EntryPoint {
  const char* name;
  int arguments;
  bool required;
  void (*store)(TunerDriver& driver, void* address);
};

inline constexpr std::size_t kEntryPointCount = TESMIRA_DRIVER_ENTRY_POINT_COUNT;

// The entry points in the order they are looked up.
extern const EntryPoint kEntryPoints[kEntryPointCount];

// Sets every entry-point pointer to null; the handle is left alone.
void clear_entry_points(TunerDriver& driver);

// Looks the entry points up in table order. A missing optional one logs a
// warning and stays null; a missing required one logs a fatal line and ends
// the lookups, leaving the rest null, followed by a line naming the library's
// decorated names when the executable cannot use those. 0 when every
// required one was found.
int lookup_entry_points(TunerDriver& driver, const LibraryLoader& loader);

}  // namespace tesmira
