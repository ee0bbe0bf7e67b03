// The one thread that talks to SANE: jobs run there one after another, in the
// order they were posted, so a device is closed before the next is opened.
#pragma once

#include <chrono>
#include <functional>

namespace qv::create::scanner {

// Runs job on the scanner thread (started on first use).
void post_scan_job(std::function<void()> job);

// Lets the jobs posted so far finish, ends SANE and the thread; waits at most
// `limit` for a device that does not answer. Later posts start it again.
void stop_scan_worker(std::chrono::milliseconds limit);

// Runs f on the main loop's thread: at once when called there, else soon.
void on_main_thread(std::function<void()> f);

}  // namespace qv::create::scanner
