#include "engine/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace tidemirror {
namespace {

using Key = Scheduler::Key;

// `workers` beside the walk, taking jobs from the start or once engaged,
// and a window of `ahead` listings ahead.
ThreadPolicy Policy(size_t workers, size_t ahead, bool at_once = true) {
  ThreadPolicy policy;
  policy.workers = workers;
  policy.most_workers = workers;
  policy.ahead_window = ahead;
  policy.at_once = at_once;
  policy.work_before_threads = 100;
  return policy;
}

// A job that holds its worker until Open() is called.
class Gate {
 public:
  std::shared_ptr<Job> Holder() {
    return std::make_shared<Job>([this] { opened_.wait(); });
  }
  void Open() { promise_.set_value(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
};

TEST(SchedulerTest, TheSmallestKeyRunsFirst) {
  Scheduler scheduler(Policy(1, 8));
  Gate gate;
  scheduler.Submit(Scheduler::Lane::kNow, {}, gate.Holder());
  std::mutex mutex;
  std::vector<Key> order;
  std::vector<std::shared_ptr<Job>> jobs;
  // Actions of a pair, listings ahead: one order, whatever the lane.
  const std::pair<Key, Scheduler::Lane> submitted[] = {
      {{2}, Scheduler::Lane::kAhead}, {{0, 5}, Scheduler::Lane::kAhead}, {{1}, Scheduler::Lane::kNow},
      {{0}, Scheduler::Lane::kNow},   {{0}, Scheduler::Lane::kNow},
  };
  for (const auto& [key, lane] : submitted) {
    jobs.push_back(std::make_shared<Job>([&, key] {
      const std::lock_guard lock(mutex);
      order.push_back(key);
    }));
    scheduler.Submit(lane, key, jobs.back());
  }
  gate.Open();
  for (const auto& job : jobs) job->Wait();
  EXPECT_EQ(order, (std::vector<Key>{{0}, {0}, {0, 5}, {1}, {2}}));
}

TEST(SchedulerTest, WhatAJobThrewIsRaisedWhereItIsNeeded) {
  Scheduler scheduler(Policy(2, 8));
  auto failing = std::make_shared<Job>([] { throw std::runtime_error("no room"); });
  scheduler.Submit(Scheduler::Lane::kNow, {0}, failing);
  failing->Wait();
  EXPECT_THROW(failing->RunOrWait(), std::runtime_error);
  // The worker lives on.
  auto next = std::make_shared<Job>([] {});
  scheduler.Submit(Scheduler::Lane::kNow, {1}, next);
  next->Wait();
  EXPECT_TRUE(next->ran_ahead());
}

TEST(SchedulerTest, WithoutWorkersTheOneWhoNeedsAJobRunsIt) {
  Scheduler scheduler(Policy(0, 8));
  std::thread::id ran_on;
  auto job = std::make_shared<Job>([&] { ran_on = std::this_thread::get_id(); });
  scheduler.Submit(Scheduler::Lane::kNow, {0}, job);
  EXPECT_FALSE(job->done());
  job->RunOrWait();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(scheduler.peak_threads(), 0u);
}

// Until engaged, no worker starts and a job runs where it is needed; once
// engaged, jobs go to workers.
TEST(SchedulerTest, NotEngagedItStartsNoWorkerUntilEngaged) {
  Scheduler scheduler(Policy(2, 8, false));
  auto before = std::make_shared<Job>([] {});
  scheduler.Submit(Scheduler::Lane::kNow, {0}, before);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(before->done());
  EXPECT_EQ(scheduler.peak_threads(), 0u);
  before->RunOrWait();
  EXPECT_FALSE(before->ran_ahead());
  scheduler.Engage();
  auto after = std::make_shared<Job>([] {});
  scheduler.Submit(Scheduler::Lane::kNow, {1}, after);
  after->Wait();
  EXPECT_TRUE(after->ran_ahead());
  EXPECT_EQ(scheduler.peak_threads(), 1u);
  // The examination of a large directory is work enough to engage it, and
  // so is the work the policy waits for.
  Scheduler listing(Policy(2, 8, false));
  listing.Start([] {})();
  EXPECT_TRUE(listing.engaged());
  Scheduler counting(Policy(2, 8, false));
  counting.CountWork(99);
  EXPECT_FALSE(counting.engaged());
  counting.CountWork(1);
  EXPECT_TRUE(counting.engaged());
}

TEST(SchedulerTest, NoMoreWorkersThanAskedFor) {
  Scheduler scheduler(Policy(3, 8));
  std::vector<std::shared_ptr<Job>> jobs;
  for (uint32_t i = 0; i < 60; ++i) {
    jobs.push_back(std::make_shared<Job>([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); }));
    scheduler.Submit(Scheduler::Lane::kNow, {i}, jobs.back());
  }
  for (const auto& job : jobs) job->Wait();
  EXPECT_LE(scheduler.peak_threads(), 3u);
}

// No more listings ahead than the window, until the walk lets go of one.
// A listing ahead that ran short of handles narrows the window: fewer go
// ahead from then on, never none.
TEST(SchedulerTest, ListingsAheadWaitForRoom) {
  for (const auto& [window, narrowings] : {std::pair<size_t, int>{1, 0}, {2, 2}}) {
    SCOPED_TRACE("window " + std::to_string(window) + ", narrowed " + std::to_string(narrowings) + " times");
    Scheduler scheduler(Policy(2, window));
    for (int i = 0; i < narrowings; ++i) scheduler.NarrowAhead();
    auto first = std::make_shared<Job>([] {});
    auto second = std::make_shared<Job>([] {});
    scheduler.Submit(Scheduler::Lane::kAhead, {0}, first);
    scheduler.Submit(Scheduler::Lane::kAhead, {1}, second);
    first->Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second->done());
    scheduler.LetGoAhead();
    second->Wait();
    EXPECT_TRUE(second->ran_ahead());
  }
}

// /MT:n is n threads in all; chosen, the workers wait for work and may
// grow to 63 beside the walk, and across a network they start at once, all
// of them; a low limit on open files gives fewer workers and listings
// ahead, down to the walk alone. The window is that of the workers at
// first.
TEST(ThreadPolicyTest, ThreadsFromTheSwitchTheCoresAndTheHandles) {
  const struct {
    int32_t threads;
    size_t cores, budget;
    bool remote;
    size_t workers, most;
    bool at_once;
    size_t window;
  } cases[] = {
      {1, 2, SIZE_MAX, false, 0, 0, true, 8},      {2, 2, SIZE_MAX, false, 1, 1, true, 12},
      {9, 2, SIZE_MAX, false, 8, 8, true, 40},     {9, 2, SIZE_MAX, true, 8, 8, true, 40},
      {0, 1, SIZE_MAX, false, 2, 63, false, 16},   {0, 2, SIZE_MAX, false, 4, 63, false, 24},
      {0, 16, SIZE_MAX, false, 8, 63, false, 40},  {0, 2, SIZE_MAX, true, 63, 63, true, 260},
      {0, 2, 1024, true, 63, 63, true, 249},       {0, 2, 1024, false, 4, 63, false, 24},
      {9, 2, 1000, false, 8, 8, true, 40},         {9, 2, 60, false, 4, 4, true, 6},
      {0, 2, 60, true, 4, 4, true, 6},             {9, 2, 28, false, 0, 0, true, 1},
      {0, 2, 0, false, 0, 0, false, 1},
  };
  for (const auto& c : cases) {
    const ThreadPolicy policy = ThreadPolicy::For(c.threads, c.cores, c.budget, c.remote);
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.cores) + " cores, budget " +
                 std::to_string(c.budget) + (c.remote ? ", remote" : ""));
    EXPECT_EQ(policy.workers, c.workers);
    EXPECT_EQ(policy.most_workers, c.most);
    EXPECT_EQ(policy.at_once, c.at_once);
    EXPECT_EQ(std::min(policy.ahead_window, policy.AheadFor(policy.workers)), c.window);
  }
}

// Listings ahead that wait (on a disk; here they sleep) while more work
// waits have the chosen workers grow beyond their first number, up to the
// most, as long as more of them get more done; listings that keep their
// cores busy leave them as they were, and so does /MT, whatever the jobs
// do, and so do jobs of the other lane (copies), which more workers do not
// make faster on a busy disk.
TEST(SchedulerTest, WorkersGrowWhileTheirJobsWaitAndOnlyThen) {
  // Enough for the workers to be judged a few times, where the processor
  // clock counts in ticks (Windows) as where it does not.
  const auto judged = std::max<std::chrono::nanoseconds>(std::chrono::milliseconds(100),
                                                         64 * platform::ThreadCpuTimeGrain());
  static constexpr auto kJob = std::chrono::milliseconds(4);
  const uint32_t count = static_cast<uint32_t>(std::max<int64_t>(100, 3 * judged / kJob));
  const auto run = [](ThreadPolicy policy, bool sleeping, uint32_t count,
                      Scheduler::Lane lane = Scheduler::Lane::kAhead) {
    Scheduler scheduler(policy);
    std::vector<std::shared_ptr<Job>> jobs;
    for (uint32_t i = 0; i < count; ++i) {
      jobs.push_back(std::make_shared<Job>([sleeping] {
        const auto end = std::chrono::steady_clock::now() + kJob;
        if (sleeping) std::this_thread::sleep_until(end);
        while (std::chrono::steady_clock::now() < end) {
        }
      }));
      scheduler.Submit(lane, {i}, jobs.back());
    }
    for (const auto& job : jobs) {
      job->RunOrWait();
      if (job->ran_ahead() && lane == Scheduler::Lane::kAhead) scheduler.LetGoAhead();  // taken, as the walk takes it
    }
    return scheduler.peak_threads();
  };
  ThreadPolicy chosen = Policy(2, 64);
  chosen.most_workers = 12;
  chosen.cores = std::max(2u, std::thread::hardware_concurrency());
  const size_t waiting = run(chosen, true, count);
  EXPECT_GT(waiting, 2u);
  EXPECT_LE(waiting, 12u);
  // Two spinning workers and the walk want three times what one core
  // gives: judged against one core, they still keep it busy, however
  // loaded the machine is.
  chosen.cores = 1;
  EXPECT_EQ(run(chosen, false, count), 2u);
  chosen.cores = std::max(2u, std::thread::hardware_concurrency());
  EXPECT_EQ(run(chosen, true, 100, Scheduler::Lane::kNow), 2u);
  EXPECT_EQ(run(Policy(2, 64), true, 100), 2u);  // most_workers as the workers: /MT:3
}

// Stop gives up what no worker has begun: it does not run unless someone
// needs it. Whoever does needs its result, and runs it there and then: a
// large directory's listing under way on a worker when the run stops
// must not take batches nobody examined for examined ones.
TEST(SchedulerTest, StopLeavesWhatHasNotBegunToWhoeverNeedsIt) {
  Gate gate;
  std::vector<int> ran(4, 0);
  std::vector<std::function<void()>> finishers;
  std::thread::id ran_on;
  {
    Scheduler scheduler(Policy(1, 8));
    scheduler.Submit(Scheduler::Lane::kNow, {0}, gate.Holder());
    const Key pair{1};
    const Scheduler::KeyScope key(pair);
    for (int& flag : ran) finishers.push_back(scheduler.Start([&flag, &ran_on] {
      flag = 1;
      ran_on = std::this_thread::get_id();
    }));
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.Open();
    });
    scheduler.Stop();
    opener.join();
    EXPECT_EQ(ran, std::vector<int>(4, 0));
    for (const auto& finish : finishers) finish();
  }
  EXPECT_EQ(ran, std::vector<int>(4, 1));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Given up, a job that nobody needs never runs; one that is then needed
// runs, once, and what it threw is raised there.
TEST(SchedulerTest, ACancelledJobRunsOnlyWhenNeeded) {
  int runs = 0;
  auto job = std::make_shared<Job>([&] {
    ++runs;
    throw std::runtime_error("failed");
  });
  EXPECT_TRUE(job->Cancel());
  job->Wait();  // settled: returns at once
  EXPECT_FALSE(job->done());
  EXPECT_EQ(runs, 0);
  EXPECT_THROW(job->RunOrWait(), std::runtime_error);
  EXPECT_THROW(job->RunOrWait(), std::runtime_error);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(job->Cancel());
}

}  // namespace
}  // namespace tidemirror
