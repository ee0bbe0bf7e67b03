/*
 * Runs posted jobs one by one on a detached thread that the first post starts, and runs functions
 * on GLib's main loop. The thread shares its Worker with current; stopping takes the Worker out of
 * current, so a later post makes a new one. Posting locks current_mutex first, then the Worker's
 * mutex.
 */
#include "create/scan_worker.h"

#include "create/sane_scanner.h"

#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::create::scanner {

namespace {

struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  bool finished = false;

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Woken with no job left means stopping, so jobs still queued are run before the thread
        // ends.
        if (jobs.empty()) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "open_scanner_panel: scanner job failed: %s\n", e.what());
      }
    }
    sane::stop();
    std::lock_guard lock(mutex);
    finished = true;
    wake.notify_all();
  }
};

std::mutex current_mutex;
std::shared_ptr<Worker> current;

}  // namespace

void post_scan_job(std::function<void()> job) {
  std::lock_guard lock(current_mutex);
  if (!current) {
    current = std::make_shared<Worker>();
    // Detached and holding its own reference, so the Worker outlives a stop_scan_worker that gave
    // up waiting.
    std::thread([w = current] { w->run(); }).detach();
  }
  std::lock_guard jobs_lock(current->mutex);
  current->jobs.push_back(std::move(job));
  current->wake.notify_all();
}

void stop_scan_worker(std::chrono::milliseconds limit) {
  std::shared_ptr<Worker> w;
  {
    std::lock_guard lock(current_mutex);
    w = std::move(current);
  }
  if (!w) return;
  std::unique_lock lock(w->mutex);
  w->stopping = true;
  w->wake.notify_all();
  if (!w->wake.wait_for(lock, limit, [&] { return w->finished; }))
    std::fputs("open_scanner_panel: the scanner did not finish in time\n", stderr);
}

void on_main_thread(std::function<void()> f) {
  // On the heap, because GLib hands on only a pointer; the last callback deletes it after the one
  // run.
  auto* job = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qv::create::scanner
