// What one page render may spend: processor time of the thread doing it,
// content operators run, MuPDF memory, and nothing once its document is
// being closed. None of it depends on how busy the machine is or on other
// pages drawn at the same time.
#pragma once

#include "engine/content_bounds.h"
#include "engine/engine.h"
#include "engine/mupdf.h"
#include "util/stack_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::engine {

struct RenderLimits {
  // Processor time of the thread holding the budget: a guard against a
  // page that hangs in a way the content bounds do not see, far above what
  // any page other readers draw takes, busy machine or not.
  std::chrono::milliseconds cpu{120'000};
  // Content operators, operands and display-list objects run (MuPDF's
  // cookie progress).
  std::uint64_t operations = 20'000'000;
  std::size_t memory = std::size_t(1) << 30;
  // What the page is being done, in the texts of stopped(): "draw", "read".
  const char* work = "draw";
  // What the content may ask of a drawing (counted where it is drawn).
  ContentLimits content{};

  // These limits for a drawing of `pixels` pixels: filling more pixels
  // takes more time (a quarter of a second a megapixel).
  RenderLimits for_pixels(std::uint64_t pixels) const {
    RenderLimits l = *this;
    l.cpu += std::chrono::milliseconds(pixels / 4000);
    return l;
  }
};

// Reading a page's content for its text and objects.
inline constexpr RenderLimits kReadLimits{std::chrono::milliseconds(60'000), 20'000'000, std::size_t(1) << 30, "read"};

// Held while a page draws, on the thread that draws it. Its cookie is
// aborted once that thread has spent its processor time or run its
// operators, or when the document's close is asked for; MuPDF's allocations
// on this thread stay within the memory limit meanwhile.
class RenderBudget {
 public:
  RenderBudget(DocId id, const RenderLimits& limits);
  ~RenderBudget();
  RenderBudget(const RenderBudget&) = delete;
  RenderBudget& operator=(const RenderBudget&) = delete;

  fz_cookie* cookie();
  // Why the budget stopped the work ("the page took more than 2.5 s of
  // processor time to draw"), or empty when it did not.
  std::string stopped() const;
  // "render failed: " and why the budget stopped the work, else `reason`.
  std::string failure(const std::string& reason) const;
  // True when the work was stopped for its processor time or operators:
  // doing it again another way would be stopped too.
  bool spent() const;
  // Objects the drawing skipped because they could not be drawn.
  int skipped() const;
  // Processor time this thread has spent under the budget so far.
  std::chrono::nanoseconds cpu_used() const;
  // Stops the work for what its content asks ("covers more than 400
  // million pixels"), named so by stopped().
  void overrun(const std::string& what);

  struct Watch;

 private:
  std::shared_ptr<Watch> watch_;
  mu::AllocationLimit memory_;
  std::size_t memory_limit_;
  const char* work_;
};

// Processor time the calling thread has spent since it started.
std::chrono::nanoseconds thread_cpu_time();

// The MuPDF memory one long job may hold at once, over all its pages,
// decoders and writers: a gigabyte, and three times its input beside it (the
// document read and the copy being written).
std::size_t job_memory(std::size_t input_bytes);

// Held by the thread running a long job (an export, an optimisation, page
// thumbnails, a portfolio) for the whole job. MuPDF's allocations on that
// thread stay within the job's memory, and once the job's cancel flag is
// set every allocation fails and every page render under way on the thread
// is stopped, so the job ends at once wherever it is, in a decoder too.
class JobBudget {
 public:
  JobBudget(std::shared_ptr<std::atomic<bool>> cancel, std::size_t memory);
  ~JobBudget();
  JobBudget(const JobBudget&) = delete;
  JobBudget& operator=(const JobBudget&) = delete;

  // "cancelled" once the flag is set, the memory reached, or empty.
  std::string stopped() const;

 private:
  friend struct JobShare;
  std::shared_ptr<std::atomic<bool>> cancel_;
  mu::AllocationLimit memory_;
  std::size_t memory_limit_;
  const std::atomic<bool>* outer_;
  const JobBudget* outer_job_;
};

// What a thread running a job hands the threads it starts for it (page
// workers): the job's cancel flag and memory, each such thread holding a
// JobBudget of its own with them, so a cancel stops every one of them.
struct JobShare {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::size_t memory = 0;

  // The job the calling thread runs under; empty when none.
  static JobShare current();
  explicit operator bool() const { return memory != 0; }
};

// Runs work on a thread of its own (with a deep stack) and answers its
// result; once the cancel flag is set, answers "cancelled" at once and
// leaves that thread to end by itself, its answer dropped. The work holds
// what it needs by value: it may outlive the call.
template <typename T>
Result<T> run_cancellable(const std::shared_ptr<std::atomic<bool>>& cancel, std::function<Result<T>()> work);

// Aborts the renders of a document whose close is asked for, the one
// drawing and those that start until end_abandon. Any thread.
void abandon_renders(DocId id);
void end_abandon(DocId id);

namespace detail {
// Waits until done() or the flag is set (looking every few milliseconds).
void wait_done_or_cancelled(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& done,
                            const std::atomic<bool>* cancel);
}  // namespace detail

template <typename T>
Result<T> run_cancellable(const std::shared_ptr<std::atomic<bool>>& cancel, std::function<Result<T>()> work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<T>> answer;
  };
  auto shared = std::make_shared<Shared>();
  try {
    StackThread(kDeepStack, [shared, work = std::move(work)] {
      Result<T> r = Error{"cancelled"};
      try {
        r = work();
      } catch (const std::bad_alloc&) {
        r = Error{"out of memory"};
      }
      {
        std::lock_guard lock(shared->mutex);
        shared->answer.emplace(std::move(r));
      }
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Error{std::string("cannot start the job: ") + e.what()};
  }
  detail::wait_done_or_cancelled(shared->mutex, shared->cv, [&] { return shared->answer.has_value(); }, cancel.get());
  std::lock_guard lock(shared->mutex);
  if (!shared->answer) return Error{"cancelled"};
  return std::move(*shared->answer);
}

}  // namespace qv::engine
