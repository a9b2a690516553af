// Allocations that fail: the array allocation functions of this test program
// are replaced so that a test can make large ones fail on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "intake/in_buffer.h"
#include "intake/section_area.h"
#include "intake/ts_check.h"
#include "log/log_capture.h"
#include "packet_builder.h"

namespace {

// Array allocations of at least this many bytes fail.
std::atomic<std::size_t> g_fail_from{SIZE_MAX};

void* allocate(std::size_t size) {
  if (size >= g_fail_from.load()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

// Makes array allocations of `bytes` or more fail while it lives.
class FailAllocations {
 public:
  explicit FailAllocations(std::size_t bytes) { g_fail_from.store(bytes); }
  ~FailAllocations() { g_fail_from.store(SIZE_MAX); }
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

}  // namespace

void* operator new[](std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  return allocate(size);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*unused*/) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t& /*unused*/) noexcept { std::free(p); }

namespace tesmira {
namespace {

using test::unit_start;
using ::testing::ElementsAre;
using testing::LogCapture;

TEST(AllocationFailure, InputBufferLogsTheSizeAndFails) {
  LogCapture log;
  InBuffer b;
  {
    FailAllocations fail(1000000);
    EXPECT_FALSE(in_buffer_create(b, 20000000));
  }
  EXPECT_EQ(b.in_buffer, nullptr);
  EXPECT_THAT(log.messages(),
              ElementsAre("Error: cannot allocate the input buffer of 20000000 bytes: Cannot "
                          "allocate memory"));
}

// The checker keeps no bytes of its own: a PID is followed and counted
// however short memory is.
TEST(AllocationFailure, CheckerNeedsNoMemory) {
  LogCapture log;
  auto assembly = std::make_unique<PidAssembly>();
  StreamCounters counters;
  const test::Packet first = unit_start(0x100, 5);
  {
    FailAllocations fail(1);
    ts_check_packet(*assembly, counters, first.data());
  }
  EXPECT_EQ(assembly->records[0x100].next_cc, 6);
  EXPECT_EQ(counters.bytes_in.load(), 183U);
  EXPECT_EQ(counters.discontinuities.load(), 0U);
}

TEST(AllocationFailure, SectionDeliveryWithoutAreaIsDropped) {
  SectionStaging s;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  {
    FailAllocations fail(kSectionAreaBytes);
    deliver_section(s, bytes, 4);
  }
  EXPECT_EQ(s.section_area, nullptr);
  EXPECT_EQ(s.section_fill, 0);
  deliver_section(s, bytes, 4);
  EXPECT_EQ(s.section_fill, 4);
}

}  // namespace
}  // namespace tesmira
