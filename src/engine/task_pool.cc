/*
 * Worker threads take tasks in submission order from one mutex-guarded queue, and destruction
 * drains it before joining them.
 */
#include "engine/task_pool.h"

#include <utility>

namespace tidemirror {

TaskPool::TaskPool(size_t threads) {
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

TaskPool::~TaskPool() {
  {
    // Without the lock, a worker about to sleep could miss the wakeup and block join forever.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TaskPool::Submit(std::function<void()> task) {
  // With zero threads nothing would drain the queue, so the caller runs the task.
  if (threads_.empty()) {
    task();
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::Work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs unlocked, so tasks can overlap and may call Submit themselves.
    task();
  }
}

}  // namespace tidemirror
