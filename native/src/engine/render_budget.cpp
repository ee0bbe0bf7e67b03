#include "engine/render_budget.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qv::engine {

enum class StopReason { None, Cpu, Operations, Closed, Cancelled, Content };

namespace {

std::chrono::nanoseconds read_clock(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return std::chrono::nanoseconds::zero();
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

clockid_t this_thread_clock() {
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_THREAD_CPUTIME_ID;
  return clock;
}

// How often the operators run are looked at while a render is under way.
constexpr std::chrono::milliseconds kLook{20};

// "100 ms", "8 s", "2.9 s".
std::string seconds_text(std::chrono::milliseconds t) {
  const auto ms = t.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace

struct RenderBudget::Watch {
  DocId id;
  clockid_t clock;                  // the drawing thread's processor clock
  std::chrono::nanoseconds start;   // its reading when the budget began
  std::chrono::milliseconds cpu;
  std::uint64_t operations;
  // The cancel flag of the job drawing the page, if any.
  const std::atomic<bool>* cancel = nullptr;
  fz_cookie cookie{};
  StopReason reason = StopReason::None;  // under the watchdog's lock
  std::string content;                   // what the content asked, for Content

  std::chrono::nanoseconds used() const { return read_clock(clock) - start; }
  std::uint64_t run() const {
    int n = __atomic_load_n(&cookie.progress, __ATOMIC_RELAXED);
    return n > 0 ? std::uint64_t(n) : 0;
  }
};

namespace {

// One thread aborts the cookies of the renders under way once their thread
// has spent its time or run its operators; it sleeps while none is.
class Watchdog {
 public:
  static Watchdog& get() {
    static Watchdog* dog = new Watchdog;  // outlives detached threads
    return *dog;
  }

  void arm(const std::shared_ptr<RenderBudget::Watch>& w) {
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        std::thread([this] { run(); }).detach();
        started_ = true;
      }
      if (closing_.count(w->id)) stop(*w, StopReason::Closed);
      watches_.push_back(w);
    }
    wake_.notify_all();
  }

  void disarm(const std::shared_ptr<RenderBudget::Watch>& w) {
    std::lock_guard lock(mutex_);
    std::erase(watches_, w);
  }

  void abandon(DocId id) {
    std::lock_guard lock(mutex_);
    closing_.insert(id);
    for (auto& w : watches_)
      if (w->id == id) stop(*w, StopReason::Closed);
  }

  void resume(DocId id) {
    std::lock_guard lock(mutex_);
    closing_.erase(id);
  }

  void overrun(RenderBudget::Watch& w, const std::string& what) {
    std::lock_guard lock(mutex_);
    if (w.reason == StopReason::None) w.content = what;
    stop(w, StopReason::Content);
  }

  StopReason reason(RenderBudget::Watch& w) {
    std::lock_guard lock(mutex_);
    // Looked at once more, so a render that ends between two looks is
    // judged by what it spent.
    check(w);
    return w.reason;
  }

 private:
  static void stop(RenderBudget::Watch& w, StopReason why) {
    if (w.reason == StopReason::None) w.reason = why;
    __atomic_store_n(&w.cookie.abort, 1, __ATOMIC_RELAXED);
  }

  // Stops the watch when it is spent; else how long its thread can run
  // before it might be.
  static std::chrono::nanoseconds check(RenderBudget::Watch& w) {
    if (w.reason != StopReason::None) return std::chrono::nanoseconds::max();
    if (w.cancel && w.cancel->load()) {
      stop(w, StopReason::Cancelled);
      return std::chrono::nanoseconds::max();
    }
    if (w.run() > w.operations) {
      stop(w, StopReason::Operations);
      return std::chrono::nanoseconds::max();
    }
    const auto left = std::chrono::nanoseconds(w.cpu) - w.used();
    if (left <= std::chrono::nanoseconds::zero()) {
      stop(w, StopReason::Cpu);
      return std::chrono::nanoseconds::max();
    }
    return left;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A thread spends its processor time no faster than the clock runs,
      // so the next look is due when the first could be spent, or to count
      // the operators again.
      auto next = std::chrono::nanoseconds::max();
      for (auto& w : watches_) next = std::min(next, check(*w));
      if (next == std::chrono::nanoseconds::max())
        wake_.wait(lock);
      else
        wake_.wait_for(lock, std::min<std::chrono::nanoseconds>(next, kLook));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<RenderBudget::Watch>> watches_;
  std::set<DocId> closing_;  // renders of these stop at once
  bool started_ = false;
};

// The cancel flag of the job this thread runs, and its budget.
thread_local const std::atomic<bool>* job_cancel = nullptr;
thread_local const JobBudget* job_budget = nullptr;

}  // namespace

std::chrono::nanoseconds thread_cpu_time() { return read_clock(this_thread_clock()); }

RenderBudget::RenderBudget(DocId id, const RenderLimits& limits)
    : watch_(std::make_shared<Watch>()), memory_(limits.memory), memory_limit_(limits.memory), work_(limits.work) {
  watch_->id = id;
  watch_->clock = this_thread_clock();
  watch_->start = read_clock(watch_->clock);
  watch_->cpu = limits.cpu;
  watch_->operations = limits.operations;
  watch_->cancel = job_cancel;
  Watchdog::get().arm(watch_);
}

RenderBudget::~RenderBudget() { Watchdog::get().disarm(watch_); }

fz_cookie* RenderBudget::cookie() { return &watch_->cookie; }

int RenderBudget::skipped() const { return watch_->cookie.errors; }

std::chrono::nanoseconds RenderBudget::cpu_used() const { return watch_->used(); }

void RenderBudget::overrun(const std::string& what) { Watchdog::get().overrun(*watch_, what); }

bool RenderBudget::spent() const {
  const StopReason why = Watchdog::get().reason(*watch_);
  return why == StopReason::Cpu || why == StopReason::Operations || why == StopReason::Content;
}

std::string RenderBudget::failure(const std::string& reason) const {
  std::string why = stopped();
  return "render failed: " + (why.empty() ? reason : why);
}

std::string RenderBudget::stopped() const {
  switch (Watchdog::get().reason(*watch_)) {
    case StopReason::Cpu:
      return "the page took more than " + seconds_text(watch_->cpu) + " of processor time to " + work_;
    case StopReason::Operations:
      return "the page runs more than " + std::to_string(watch_->operations) + " operators to " + work_;
    case StopReason::Closed:
      return "the document was closed";
    case StopReason::Cancelled:
      return "cancelled";
    case StopReason::Content:
      return "the page " + watch_->content + " to " + work_;
    case StopReason::None:
      break;
  }
  if (memory_.reached())
    return "the page needs more than " + std::to_string(memory_limit_ >> 20) + " MiB to " + work_;
  return {};
}

std::size_t job_memory(std::size_t input_bytes) {
  const std::size_t base = std::size_t(1) << 30;
  return input_bytes > (SIZE_MAX - base) / 3 ? SIZE_MAX : base + 3 * input_bytes;
}

JobBudget::JobBudget(std::shared_ptr<std::atomic<bool>> cancel, std::size_t memory)
    : cancel_(std::move(cancel)),
      memory_(memory, cancel_.get()),
      memory_limit_(memory),
      outer_(job_cancel),
      outer_job_(job_budget) {
  if (cancel_) job_cancel = cancel_.get();
  job_budget = this;
}

JobBudget::~JobBudget() {
  job_cancel = outer_;
  job_budget = outer_job_;
}

JobShare JobShare::current() {
  if (!job_budget) return {};
  return JobShare{job_budget->cancel_, job_budget->memory_limit_};
}

std::string JobBudget::stopped() const {
  if ((cancel_ && cancel_->load()) || memory_.stopped()) return "cancelled";
  if (memory_.reached()) return "the job needs more than " + std::to_string(memory_limit_ >> 20) + " MiB";
  return {};
}

namespace detail {

void wait_done_or_cancelled(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& done,
                            const std::atomic<bool>* cancel) {
  std::unique_lock lock(m);
  while (!done()) {
    if (cancel && cancel->load()) return;
    cv.wait_for(lock, std::chrono::milliseconds(10));
  }
}

}  // namespace detail

void abandon_renders(DocId id) { Watchdog::get().abandon(id); }

void end_abandon(DocId id) { Watchdog::get().resume(id); }

}  // namespace qv::engine
