// The entry table against the driver interface: the argument counts that
// decorated entry-point names carry.
#include "tuner/driver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tesmira {
namespace {

template <typename Result, typename... Arguments>
constexpr int arity(Result (*)(Arguments...)) {
  return static_cast<int>(sizeof...(Arguments));
}

TEST(EntryTable, ArgumentCountsAreThoseOfTheInterfacesPointerTypes) {
  const std::map<std::string, int> interface = {
      {"CheckForDVB", arity(CheckForDVB_fn{})},   {"StartDVB", arity(StartDVB_fn{})},
      {"StopDVB", arity(StopDVB_fn{})},           {"SendDiSEqC", arity(SendDiSEqC_fn{})},
      {"SendDiseqCmd", arity(SendDiseqCmd_fn{})}, {"SetChannel", arity(SetChannel_fn{})},
      {"SetChannelEx", arity(SetChannelEx_fn{})}, {"SetFilter", arity(SetFilter_fn{})},
      {"SetBitFilter", arity(SetBitFilter_fn{})}, {"DelFilter", arity(DelFilter_fn{})},
      {"GetSignal", arity(GetSignal_fn{})},       {"Statistic", arity(Statistic_fn{})},
      {"GetSignalEx", arity(GetSignalEx_fn{})},
  };
  ASSERT_EQ(interface.size(), kEntryPointCount);
  for (const EntryPoint& entry : kEntryPoints) {
    ASSERT_EQ(interface.count(entry.name), 1U) << entry.name;
    EXPECT_EQ(entry.arguments, interface.at(entry.name)) << entry.name;
  }
}

}  // namespace
}  // namespace tesmira
