// A fixed set of worker threads that take tasks in the order given.
#ifndef TIDEMIRROR_ENGINE_TASK_POOL_H_
#define TIDEMIRROR_ENGINE_TASK_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tidemirror {

class TaskPool {
 public:
  // With no threads, Submit() runs each task at once, on the caller's.
  explicit TaskPool(size_t threads);
  // Runs what is still queued, then ends the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Submit(std::function<void()> task);
  size_t threads() const { return threads_.size(); }

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_TASK_POOL_H_
