// Threads with a stack of a chosen size, for work whose recursion depth
// depends on the input (MuPDF walking a document's object graph).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace qv {

// The stack every thread that walks a document's objects gets: room for a
// few hundred thousand levels of MuPDF's recursion. Only the pages a thread
// touches are ever backed by memory.
inline constexpr std::size_t kDeepStack = std::size_t(256) << 20;

// A joinable thread, as std::thread, with a stack of its own size.
class StackThread {
 public:
  StackThread() = default;
  // Starts fn on a new thread; throws std::system_error when it cannot start.
  StackThread(std::size_t stack_bytes, std::function<void()> fn);
  StackThread(StackThread&& o) noexcept;
  StackThread& operator=(StackThread&& o) noexcept;
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  // A thread still joinable is detached.
  ~StackThread();

  bool joinable() const { return started_; }
  // True on the thread itself.
  bool is_current() const;
  void join();
  void detach();

 private:
  pthread_t thread_{};
  bool started_ = false;
};

// Runs fn on a new thread with the given stack and waits for it; an
// exception fn throws is thrown here. Throws std::system_error when the
// thread cannot start.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace qv
