#include "intake/psi_mailbox.h"

#include <cstring>

#include "intake/section_assembler.h"
#include "never_destroyed.h"
#include "platform/clock.h"
#include "psi/psi_tables.h"

namespace tesmira {

bool PsiMailbox::create() {
  return lock_.create() && start_wake_.create() && follower_wake_.create();
}

platform::Event* PsiMailbox::wake_of(PsiReader reader) {
  switch (reader) {
    case PsiReader::start:
      return &start_wake_;
    case PsiReader::follower:
      return &follower_wake_;
    case PsiReader::none:
      break;
  }
  return nullptr;
}

void PsiMailbox::offer(const uint8_t* data, int32_t count) {
  if (!taking_.load(std::memory_order_relaxed) || data == nullptr) return;
  const int32_t pmt_pid = pmt_pid_.load(std::memory_order_relaxed);
  platform::Event* wake = nullptr;
  bool locked = false;
  for_each_whole_packet(data, count, [&](const uint8_t* packet) {
    const int32_t pid = packet_pid(packet);
    if (pid != kPatPid && pid != pmt_pid) return;
    if (!locked) {
      lock_.lock();
      locked = true;
    }
    if (held_ == kPsiMailboxPackets) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const int32_t slot = (head_ + held_) % kPsiMailboxPackets;
    std::memcpy(ring_[static_cast<std::size_t>(slot)].data(), packet, kPacketBytes);
    ++held_;
    wake = wake_of(reader_);
  });
  if (!locked) return;
  lock_.unlock();
  if (wake != nullptr) wake->set();
}

void PsiMailbox::open(PsiReader reader) {
  set_pmt_pid(kNoPid);
  {
    platform::MutexGuard hold(lock_);
    reader_ = reader;
    head_ = 0;
    held_ = 0;
  }
  taking_.store(true, std::memory_order_relaxed);
}

void PsiMailbox::close() {
  taking_.store(false, std::memory_order_relaxed);
  set_pmt_pid(kNoPid);
  platform::MutexGuard hold(lock_);
  reader_ = PsiReader::none;
  head_ = 0;
  held_ = 0;
}

void PsiMailbox::hand_to(PsiReader reader) {
  {
    platform::MutexGuard hold(lock_);
    reader_ = reader;
  }
  if (platform::Event* wake = wake_of(reader)) wake->set();
}

bool PsiMailbox::pop_until(PsiReader reader, uint8_t* packet, int64_t deadline_ms) {
  platform::Event* wake = wake_of(reader);
  if (wake == nullptr) return false;
  for (;;) {
    {
      platform::MutexGuard hold(lock_);
      if (reader_ == reader && held_ > 0) {
        std::memcpy(packet, ring_[static_cast<std::size_t>(head_)].data(), kPacketBytes);
        head_ = (head_ + 1) % kPsiMailboxPackets;
        --held_;
        return true;
      }
    }
    const int64_t now = platform::monotonic_ms();
    if (now >= deadline_ms) return false;
    if (!wake->wait(deadline_ms - now)) return false;
    platform::MutexGuard hold(lock_);
    // Woken by a hand-over: the caller looks again at what it waits for.
    if (reader_ != reader) return false;
  }
}

PsiMailbox* psi_mailbox() {
  static PsiMailbox* instance = []() -> PsiMailbox* {
    static NeverDestroyed<PsiMailbox> storage;
    return storage.get().create() ? &storage.get() : nullptr;
  }();
  return instance;
}

}  // namespace tesmira
