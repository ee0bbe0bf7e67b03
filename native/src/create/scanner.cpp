/*
 * Opens at most one scanner panel, keeps it alive and prepares the directory for its pages. A
 * request claims scan_in_flight_flag, empties and remakes the directory, then builds the Panel;
 * the callback given to the Panel, a failure or shut_down releases the claim. active_scan belongs
 * to the thread that opened the panel.
 */
#include "create/scanner.h"

#include "create/main_thread.h"
#include "create/scan_worker.h"
#include "create/scanner_panel.h"
#include "create/scratch.h"
#include "util/os_error.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace qv::create::scanner {

namespace {

std::atomic<bool> scan_in_flight_flag{false};

// The open panel; it alone keeps the window.
thread_local std::unique_ptr<Panel> active_scan;

constexpr const char* kCouldNotOpen = "Couldn't open the scanner panel: ";

Status open_on_main_thread(lib::EventSink& events, GtkWindow* parent) {
  auto dir = scanner_tmp_dir();
  if (!dir) return err(dir.error());
  if (!gtk_init_check(nullptr, nullptr)) return err("no display is available");
  auto panel = std::make_unique<Panel>(events, parent, std::move(*dir), [] {
    active_scan.reset();
    scan_in_flight_flag = false;
  });
  events.emit("main", "scanner-opened", Json());
  active_scan = std::move(panel);
  return ok_status();
}

}  // namespace

std::string scan_dir_path() {
  const std::string name = "qvpdf-scan-" + std::to_string(getpid());
  gchar* path = g_build_filename(g_get_tmp_dir(), name.c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

// The last step is a plain mkdir, which fails when the path exists, while the parent may already
// be there.
Result<std::string> scanner_tmp_dir() {
  const std::string path = scan_dir_path();
  remove_tree(path);
  gchar* parent = g_path_get_dirname(path.c_str());
  const int made_parent = g_mkdir_with_parents(parent, 0700);
  // Kept before g_free, which may change errno.
  const int parent_error = errno;
  g_free(parent);
  // Made here and now, so it is ours and nobody else's.
  if (made_parent != 0 || ::mkdir(path.c_str(), 0700) != 0)
    return err("Couldn't prepare a location for scanned pages: " + os_error_text(made_parent != 0 ? parent_error : errno));
  return path;
}

void cleanup_scan_scratch() { remove_tree(scan_dir_path()); }

Status open_scanner_panel(lib::EventSink& events, GtkWindow* parent) {
  bool expected = false;
  // Only the call that turns the flag from false to true goes on; a second one leaves it alone.
  if (!scan_in_flight_flag.compare_exchange_strong(expected, true)) return err(kScanInProgress);
  // The command runs on the main thread, so the panel is built before it answers.
  check_main_thread();
  if (Status opened = open_on_main_thread(events, parent); !opened) {
    scan_in_flight_flag = false;
    events.emit("main", "scanner-failed", Json(kCouldNotOpen + opened.error()));
  }
  return ok_status();
}

bool scan_in_flight() { return scan_in_flight_flag; }

GtkWindow* active_scanner_window() { return active_scan ? active_scan->window() : nullptr; }

void shut_down() {
  // Destroying an open panel posts the closing of its device, so this comes before the worker is
  // stopped. The directory goes last; a closed panel writes no more pages into it.
  active_scan.reset();
  scan_in_flight_flag = false;
  stop_scan_worker(std::chrono::seconds(2));
  cleanup_scan_scratch();
}

}  // namespace qv::create::scanner
