#include "codec/encode_pool.h"

#include "util/thread_heap.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace qv::codec {

namespace {

// No cap on the process's heaps here: glibc reads a cap once, when the
// first thread asks for a heap of its own, so a cap of two set here held for
// every later thread, the page workers' too, which then waited for two
// shared heaps' locks. The engine sets the cap before it starts these threads.

// Never destroyed: its threads run until the process exits.
class Pool {
 public:
  explicit Pool(unsigned threads) : limit_(2 * std::size_t(threads)) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { serve(); }).detach();
  }

  void post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.size() < limit_; });
    jobs_.push_back(std::move(job));
    lock.unlock();
    ready_.notify_one();
  }

 private:
  void serve() {
    bool reserved = false;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      // At the first job, not at the start: a thread takes a heap of its own
      // when it first allocates.
      if (!std::exchange(reserved, true)) reserve_thread_heap();
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::function<void()>> jobs_;
  std::size_t limit_;
};

std::mutex setting_mutex;
unsigned wanted_threads = 0;
Pool* pool = nullptr;

Pool& the_pool() {
  std::lock_guard lock(setting_mutex);
  if (!pool) {
    pool = new Pool(wanted_threads ? wanted_threads : 2);
  }
  return *pool;
}

}  // namespace

void set_encoder_threads(unsigned n) {
  std::lock_guard lock(setting_mutex);
  if (!pool) wanted_threads = std::max(n, 1u);
}

void start_encoders() { the_pool(); }

void encode_later(std::function<void()> job) { the_pool().post(std::move(job)); }

}  // namespace qv::codec
