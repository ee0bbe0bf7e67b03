// The engine thread's queues: priority, order, failures and long jobs.
#include "engine/engine.h"
#include "support/pdf_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace qv;
using engine::EngineHandle;
using engine::EngineThread;
using engine::Queue;

namespace {

// Holds the engine thread in a job until released, so that requests queue up.
class Gate {
 public:
  // Returns only once the holding job is running on the engine thread. Without that wait, a
  // request made just after construction could run ahead of the holder instead of queueing behind
  // it.
  explicit Gate(const EngineHandle& e) {
    std::promise<void> entered;
    auto entered_f = entered.get_future();
    holder_ = std::thread([&e, this, entered = std::move(entered)]() mutable {
      (void)e.run<Unit>(Queue::Interactive, [&](EngineThread&) {
        // Runs on the engine thread: it first lets the constructor go on, then blocks the thread
        // until open() sets release_.
        entered.set_value();
        release_f_.wait();
        return Unit{};
      });
    });
    entered_f.wait();
  }
  // Call it exactly once. A second set_value() throws, and destroying the Gate with holder_ still
  // joinable ends the process. The join also means the holding job has been answered when this
  // returns.
  void open() {
    release_.set_value();
    holder_.join();
  }

 private:
  // Must stay declared before release_f_, whose initialiser takes the future from it; members are
  // initialised in the order of declaration.
  std::promise<void> release_;
  std::shared_future<void> release_f_ = release_.get_future().share();
  std::thread holder_;
};

// Callers count only their own requests in n: the job that already holds the thread is not part of
// it.
void wait_queued(const EngineHandle& e, std::size_t n) {
  while (e.queued() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Jobs add from the engine thread while the test owns the object, so both methods take the lock,
// and items() hands out a copy rather than a reference that would outlive it.
class Log {
 public:
  void add(const std::string& s) {
    std::lock_guard l(m_);
    items_.push_back(s);
  }
  std::vector<std::string> items() {
    std::lock_guard l(m_);
    return items_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> items_;
};

// run() blocks until its answer comes, so each request needs a thread of its own. The name is
// copied into that thread, while e and log are held by reference and must outlive its join.
std::thread request(const EngineHandle& e, Queue q, Log& log, std::string name) {
  return std::thread([&e, q, &log, name] {
    (void)e.run<Unit>(q, [&log, name](EngineThread&) {
      log.add(name);
      return Unit{};
    });
  });
}

TEST(EngineProtocol, InteractiveRequestsOvertakeQueuedBackgroundWork) {
  EngineHandle e = EngineHandle::start();
  Gate gate(e);
  Log log;
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.push_back(request(e, Queue::Background, log, "search" + std::to_string(i)));
    // Threads may start in any order, so each request must be seen in the queue before the next is
    // made; otherwise "search3" could queue ahead of "search2" and the order check below would
    // mean nothing.
    wait_queued(e, std::size_t(i) + 1);
  }
  threads.push_back(request(e, Queue::Interactive, log, "render"));
  // Ten background requests and the interactive one. Opening the gate earlier could let a search
  // run before "render" is queued.
  wait_queued(e, 11);
  gate.open();
  for (auto& t : threads) t.join();
  auto items = log.items();
  ASSERT_EQ(items.size(), 11u);
  // "render" was queued last yet comes out first, which moves the searches to places 1 to 10.
  EXPECT_EQ(items.front(), "render");
  // Each queue keeps its own order.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(items[std::size_t(i) + 1], "search" + std::to_string(i));
}

TEST(EngineProtocol, RequestsRunOneAtATimeInTheOrderQueued) {
  EngineHandle e = EngineHandle::start();
  Gate gate(e);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  Log log;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      (void)e.run<Unit>(Queue::Interactive, [&, i](EngineThread&) {
        // fetch_add returns the count before the addition, so anything but 0 means another job is
        // still between here and the fetch_sub. The sleep after it widens the window in which an
        // overlap would show.
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        log.add(std::to_string(i));
        running.fetch_sub(1);
        return Unit{};
      });
    });
    wait_queued(e, std::size_t(i) + 1);
  }
  gate.open();
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(log.items(), (std::vector<std::string>{"0", "1", "2", "3"}));
}

fz_context* no_context() { return nullptr; }
// The delay keeps the engine thread starting up while the test makes its call, so that the call is
// waiting when the context turns out to be null.
fz_context* slow_no_context() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return nullptr;
}

TEST(EngineProtocol, WithoutALibraryContextEveryCallAnswersGone) {
  // A call queued while the thread is still starting is answered too.
  EngineHandle slow = EngineHandle::start(slow_no_context);
  EXPECT_EQ(slow.open("/nonexistent.pdf", std::nullopt).error(), "engine thread is gone");

  EngineHandle e = EngineHandle::start(no_context);
  // The second round shows that the answer stays the same once calls have already failed.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(e.open("/nonexistent.pdf", std::nullopt).error(), "engine thread is gone");
    EXPECT_EQ(e.render_page_low(1, 0, 100).error(), "engine thread is gone");
    EXPECT_EQ(e.close(1).error(), "engine thread is gone");
  }
}

TEST(EngineProtocol, StopFinishesTheRunningRequestAndEndsTheThread) {
  EngineHandle e = EngineHandle::start();
  std::promise<void> entered, release;
  auto running = std::async(std::launch::async, [&] {
    return e.run<int>(Queue::Interactive, [&](EngineThread&) {
      entered.set_value();
      release.get_future().wait();
      return Result<int>(5);
    });
  });
  entered.get_future().wait();
  auto queued = std::async(std::launch::async, [&] {
    return e.run<int>(Queue::Background, [](EngineThread&) { return Result<int>(6); });
  });
  // The second request has to be in the queue before stop() is called, or the test would cover a
  // call made after the stop instead of one left waiting by it.
  wait_queued(e, 1);
  // stop() blocks while the first job runs, so it gets its own thread; called here, it would keep
  // release from being set.
  auto stopped = std::async(std::launch::async, [&] { e.stop(); });
  // stop() waits for the running request.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  stopped.get();
  // The job that had started still delivers its 5, while the queued one is answered with the error
  // and its 6 never comes.
  EXPECT_EQ(running.get().value(), 5);
  EXPECT_EQ(queued.get().error(), "engine thread is gone");
  EXPECT_EQ(e.open("/nonexistent.pdf", std::nullopt).error(), "engine thread is gone");
  // Stopping an engine that has already stopped must simply return.
  e.stop();
}

TEST(EngineProtocol, AFailingJobAnswersItsTextAndTheEngineGoesOn) {
  EngineHandle e = EngineHandle::start();
  auto r = e.run<int>(Queue::Interactive, [](EngineThread&) -> Result<int> {
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(r.error(), "boom");
  // The exception became the answer of that one request; a later job, here from the other queue,
  // still gets its 7.
  EXPECT_EQ(e.run<int>(Queue::Background, [](EngineThread&) { return Result<int>(7); }).value(), 7);
}

TEST(EngineProtocol, LongJobsReportProgressOnTheEngineThreadAndHonourCancel) {
  EngineHandle e = EngineHandle::start();
  std::thread::id caller = std::this_thread::get_id();
  // Filled by the progress callback without a lock; the test reads it only after run_job has
  // returned.
  std::vector<std::uint32_t> done;
  // Cleared if a report arrives on the calling thread, which is waiting in run_job at that time.
  bool on_engine_thread = true;
  engine::JobControl control;
  control.progress = [&](std::uint32_t d, std::uint32_t, const std::string&) {
    done.push_back(d);
    if (std::this_thread::get_id() == caller) on_engine_thread = false;
  };
  auto cancel = control.cancel;
  auto r = e.run_job<int>(Queue::Interactive, control,
                          [cancel](EngineThread&, const engine::JobControl& c) -> Result<int> {
                            for (std::uint32_t i = 0; i < 100; ++i) {
                              if (c.cancelled()) return Error{"cancelled"};
                              c.report(i + 1, 100, "step");
                              // Raised after the third report (i is 2, reported as 3). The next
                              // pass sees the flag before it reports, so done ends as 1, 2, 3 and
                              // the 100 is never returned.
                              if (i == 2) cancel->store(true);
                            }
                            return 100;
                          });
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_EQ(done, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(on_engine_thread);
  // The flag belongs to that job alone.
  EXPECT_TRUE(e.render_page(1, 0, 10).error().starts_with("unknown doc_id"));
}

}  // namespace
