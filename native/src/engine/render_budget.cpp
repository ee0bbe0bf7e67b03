#include "engine/render_budget.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qv::engine {

enum class StopReason { None, Deadline, Closed };

struct RenderBudget::Watch {
  DocId id;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds time;
  fz_cookie cookie{};
  StopReason reason = StopReason::None;  // under the watchdog's lock
};

namespace {

// One thread aborts the cookies of the renders under way when their time
// is up; it sleeps while none is.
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

  StopReason reason(const RenderBudget::Watch& w) {
    std::lock_guard lock(mutex_);
    return w.reason;
  }

 private:
  static void stop(RenderBudget::Watch& w, StopReason why) {
    if (w.reason == StopReason::None) w.reason = why;
    w.cookie.abort = 1;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      for (auto& w : watches_) {
        if (w->reason != StopReason::None) continue;
        if (w->deadline <= now)
          stop(*w, StopReason::Deadline);
        else
          next = std::min(next, w->deadline);
      }
      if (next == std::chrono::steady_clock::time_point::max())
        wake_.wait(lock);
      else
        wake_.wait_until(lock, next);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<RenderBudget::Watch>> watches_;
  std::set<DocId> closing_;  // renders of these stop at once
  bool started_ = false;
};

}  // namespace

RenderBudget::RenderBudget(DocId id, const RenderLimits& limits)
    : watch_(std::make_shared<Watch>()), memory_(limits.memory), memory_limit_(limits.memory), work_(limits.work) {
  watch_->id = id;
  watch_->time = limits.time;
  watch_->deadline = std::chrono::steady_clock::now() + limits.time;
  Watchdog::get().arm(watch_);
}

RenderBudget::~RenderBudget() { Watchdog::get().disarm(watch_); }

fz_cookie* RenderBudget::cookie() { return &watch_->cookie; }

int RenderBudget::skipped() const { return watch_->cookie.errors; }

std::string RenderBudget::stopped() const {
  switch (Watchdog::get().reason(*watch_)) {
    case StopReason::Deadline: {
      auto ms = watch_->time.count();
      return "the page took longer than " +
             (ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s") + " to " + work_;
    }
    case StopReason::Closed:
      return "the document was closed";
    case StopReason::None:
      break;
  }
  if (memory_.reached())
    return "the page needs more than " + std::to_string(memory_limit_ >> 20) + " MiB to " + work_;
  return {};
}

void abandon_renders(DocId id) { Watchdog::get().abandon(id); }

void end_abandon(DocId id) { Watchdog::get().resume(id); }

}  // namespace qv::engine
