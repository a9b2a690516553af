// What the viewers ask for, the grace of a PID no one asks for, and the
// thread that makes the tuner's filters follow.
#include "server/pid_demand.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace tesmira {
namespace {

ViewerPids pids_of(std::initializer_list<int32_t> list) {
  ViewerPids pids;
  for (const int32_t pid : list) pids.set(static_cast<size_t>(pid));
  return pids;
}

TEST(PidDemand, APidStaysWantedForTheGraceAfterItsLastViewerLeft) {
  PidDemand d(5000);
  EXPECT_TRUE(d.wanted(0).none());
  d.join(pids_of({17, 256}));
  d.join(pids_of({256}));
  EXPECT_EQ(d.wanted(0), pids_of({17, 256}));
  d.leave(pids_of({17, 256}), 1000);
  // 256 still has a viewer; 17 has its grace.
  EXPECT_EQ(d.wanted(5999), pids_of({17, 256}));
  EXPECT_EQ(d.wanted(6000), pids_of({256}));
  // Back within the grace: wanted throughout.
  d.leave(pids_of({256}), 7000);
  d.join(pids_of({256}));
  EXPECT_EQ(d.wanted(20000), pids_of({256}));
  d.leave(pids_of({256}), 20000);
  EXPECT_EQ(d.wanted(24999), pids_of({256}));
  EXPECT_TRUE(d.wanted(25000).none());
  // A leave with no viewer left changes nothing.
  d.leave(pids_of({256, 8192}), 30000);
  EXPECT_TRUE(d.wanted(30000).none());
}

// The tuner as the worker sees it: what it was asked, what it refuses.
struct FakeTuner {
  std::vector<ViewerPids> added;
  std::vector<ViewerPids> set;
  bool up = true;
  int refuse_pid = -1;
  uint64_t closings = 0;
  ViewerFilterCalls calls() {
    ViewerFilterCalls c;
    c.add = [this](const ViewerPids& pids) {
      added.push_back(pids);
      ViewerFilterResult r;
      r.done = up;
      if (up && refuse_pid >= 0 && pids[static_cast<size_t>(refuse_pid)]) {
        r.refused = true;
        r.pid = refuse_pid;
        r.installed = 3;
      }
      return r;
    };
    c.set = [this](const ViewerPids& pids) {
      if (up) set.push_back(pids);
      return up;
    };
    c.closings = [this] { return closings; };
    return c;
  }
};

TEST(ViewerFilterWorker, AnswersRequestsAndFollowsTheDemand) {
  FakeTuner t;
  ViewerFilterWorker w(t.calls(), 0);
  ASSERT_TRUE(w.create());
  const uint64_t a = w.ask(pids_of({4096}));
  t.refuse_pid = 4097;
  const uint64_t b = w.ask(pids_of({4096, 4097}));
  EXPECT_FALSE(w.answer(a));
  w.round(0);
  const std::optional<ViewerFilterResult> ra = w.answer(a);
  const std::optional<ViewerFilterResult> rb = w.answer(b);
  ASSERT_TRUE(ra && rb);
  EXPECT_FALSE(ra->refused);
  EXPECT_TRUE(rb->refused);
  EXPECT_EQ(rb->pid, 4097);
  EXPECT_FALSE(w.answer(a));  // given once
  // Only the granted viewer counts.
  ASSERT_EQ(t.set.size(), 1U);
  EXPECT_EQ(t.set.back(), pids_of({4096}));
  // Nothing changed: the tuner is left alone.
  w.round(0);
  EXPECT_EQ(t.set.size(), 1U);
  // A closing of the tuner while PIDs are wanted: they are asked for again.
  t.closings = 1;
  w.round(0);
  ASSERT_EQ(t.set.size(), 2U);
  EXPECT_EQ(t.set.back(), pids_of({4096}));
  // The viewer leaves; with no grace its filter goes at once.
  w.leave(pids_of({4096}));
  w.round(0);
  ASSERT_EQ(t.set.size(), 3U);
  EXPECT_TRUE(t.set.back().none());
}

TEST(ViewerFilterWorker, ATunerNotUpServesTheViewerAndIsAskedAgainLater) {
  FakeTuner t;
  t.up = false;
  ViewerFilterWorker w(t.calls(), 0);
  ASSERT_TRUE(w.create());
  const uint64_t a = w.ask(pids_of({17}));
  w.round(0);
  const std::optional<ViewerFilterResult> r = w.answer(a);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->refused);
  EXPECT_TRUE(t.set.empty());
  t.up = true;
  w.round(0);
  ASSERT_EQ(t.set.size(), 1U);
  EXPECT_EQ(t.set.back(), pids_of({17}));
}

TEST(ViewerFilterWorker, WhatAnAbandonedRequestWasGrantedIsLetGo) {
  FakeTuner t;
  ViewerFilterWorker w(t.calls(), 0);
  ASSERT_TRUE(w.create());
  // Before its answer, and after it.
  const uint64_t before = w.ask(pids_of({17}));
  w.abandon(before);
  const uint64_t after = w.ask(pids_of({18}));
  w.round(0);
  EXPECT_FALSE(w.answer(before));
  ASSERT_FALSE(t.set.empty());
  EXPECT_EQ(t.set.back(), pids_of({18}));
  w.abandon(after);
  EXPECT_FALSE(w.answer(after));
  w.round(0);
  EXPECT_TRUE(t.set.back().none());
}

}  // namespace
}  // namespace tesmira
