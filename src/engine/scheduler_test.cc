#include "engine/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tidemirror {
namespace {

using Key = Scheduler::Key;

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
  Scheduler scheduler(1, 8);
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
  Scheduler scheduler(2, 8);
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
  Scheduler scheduler(0, 8);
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
  Scheduler scheduler(2, 8, false);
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
  // The examination of a large directory is work enough to engage it.
  Scheduler listing(2, 8, false);
  listing.Start([] {})();
  EXPECT_TRUE(listing.engaged());
}

TEST(SchedulerTest, NoMoreWorkersThanAskedFor) {
  Scheduler scheduler(3, 8);
  std::vector<std::shared_ptr<Job>> jobs;
  for (uint32_t i = 0; i < 60; ++i) {
    jobs.push_back(std::make_shared<Job>([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); }));
    scheduler.Submit(Scheduler::Lane::kNow, {i}, jobs.back());
  }
  for (const auto& job : jobs) job->Wait();
  EXPECT_LE(scheduler.peak_threads(), 3u);
}

// No more listings ahead than the window, until the walk lets go of one.
TEST(SchedulerTest, ListingsAheadWaitForRoom) {
  Scheduler scheduler(2, 1);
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
    Scheduler scheduler(1, 8);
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
