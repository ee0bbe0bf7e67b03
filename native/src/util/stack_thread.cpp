/*
 * Runs a callable on a pthread, passing it through a heap copy that the trampoline frees after the
 * call. started_ marks a handle that still needs a join or detach; whichever comes first clears
 * it, and a move hands it over.
 */
#include "util/stack_thread.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace qv {

namespace {

void* trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

StackThread::StackThread(std::size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  auto* owned = new std::function<void()>(std::move(fn));
  // A rejected stack size skips creation and shares the cleanup below.
  if (rc == 0) rc = pthread_create(&thread_, &attr, trampoline, owned);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took the callable, so it is still owned here.
    delete owned;
    throw std::system_error(rc, std::generic_category(), "pthread_create");
  }
  started_ = true;
}

StackThread::StackThread(StackThread&& o) noexcept
    : thread_(o.thread_), started_(std::exchange(o.started_, false)) {}

StackThread& StackThread::operator=(StackThread&& o) noexcept {
  if (this != &o) {
    // Overwriting a live handle would leave its thread neither joined nor detached.
    if (started_) detach();
    thread_ = o.thread_;
    started_ = std::exchange(o.started_, false);
  }
  return *this;
}

StackThread::~StackThread() {
  if (started_) detach();
}

bool StackThread::is_current() const { return started_ && pthread_equal(thread_, pthread_self()); }

void StackThread::join() {
  if (!started_) return;
  started_ = false;
  pthread_join(thread_, nullptr);
}

void StackThread::detach() {
  if (!started_) return;
  started_ = false;
  pthread_detach(thread_);
}

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  std::exception_ptr failure;
  StackThread t(stack_bytes, [&] {
    // An exception escaping a thread's function would terminate the process.
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // The by-reference captures must outlive the thread, and failure is readable only once it ends.
  t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qv
