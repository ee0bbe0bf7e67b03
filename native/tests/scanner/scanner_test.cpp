// The scanner panel on an Xvfb display, scanning from SANE's test backend
// (its pseudo-devices test:0 and test:1, enabled by a private configuration).
// SANE's configuration is the test's own (environment.cpp).
#include "create/commands/create_commands.h"
#include "create/sane_scanner.h"
#include "create/scanner.h"

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

using qv::test::error_of;
using qv::test::json_of;
namespace scanner = qv::create::scanner;

namespace {

// Keeps the order of arrival and drops events of other kinds, so a test can compare the whole
// sequence at once.
std::vector<std::string> names_of(const std::vector<qv::test::RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.event.starts_with("scanner-")) out.push_back(e.event);
  return out;
}

// Hidden windows don't count, and g_strcmp0 copes with a window that has no title. The list is
// freed but not the windows, which GTK still owns.
int windows_titled(const char* title) {
  int n = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), title) == 0)
      ++n;
  g_list_free(all);
  return n;
}

// Depth first, returning the first match or null. The button test comes before the container test
// because a GtkButton is itself a container, and its own label has to be compared before its
// children are searched.
GtkWidget* find_button(GtkWidget* root, const char* label) {
  if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(root)), label) == 0) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* c = children; c && !found; c = c->next) found = find_button(GTK_WIDGET(c->data), label);
  g_list_free(children);
  return found;
}

// A missing directory gives the same empty result as an empty one, where directory_iterator alone
// would throw.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  if (std::filesystem::exists(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().string());
  return out;
}

// Presses Scan once it can be pressed and waits for `pages` pages in all.
void scan_until(qv::test::Bridge& bridge, std::size_t pages) {
  // A failed ASSERT here leaves this helper but not the calling test, which goes on to its next
  // line.
  GtkWidget* scan = find_button(GTK_WIDGET(scanner::active_scanner_window()), "Scan");
  ASSERT_NE(scan, nullptr);
  ASSERT_TRUE(qv::test::spin_until([&] { return gtk_widget_get_sensitive(scan); })) << "the device never opened";
  gtk_button_clicked(GTK_BUTTON(scan));
  // Counts from the start of the recording, so a second scan is awaited with 2, not 1.
  auto count = [&] {
    auto names = names_of(bridge.sink.events());
    return std::size_t(std::count(names.begin(), names.end(), "scanner-page"));
  };
  // The page event alone is not enough: the button must be sensitive again too, or the next call
  // could press it while the scan is still finishing. The exact comparison afterwards catches a
  // scan that delivers more pages than asked for.
  ASSERT_TRUE(qv::test::spin_until([&] { return count() >= pages && gtk_widget_get_sensitive(scan); }));
  EXPECT_EQ(count(), pages);
}

// Waits until the closed event is the last scanner event, not just present. After a reopening an
// earlier closed event is already in the list, but the newer opened event follows it, so the wait
// still means this closing.
void close_panel(qv::test::Bridge& bridge) {
  gtk_window_close(scanner::active_scanner_window());
  ASSERT_TRUE(qv::test::spin_until([&] {
    auto names = names_of(bridge.sink.events());
    return !names.empty() && names.back() == "scanner-closed";
  }));
}

}  // namespace

TEST(SaneDevices, TheTestBackendListsScannersOnly) {
  ASSERT_TRUE(qv::create::sane::start());
  auto devices = qv::create::sane::list_devices();
  ASSERT_TRUE(devices) << devices.error();
  std::set<std::string> names;
  // A set makes the comparison independent of the order in which the backend lists its devices.
  for (const auto& d : *devices) names.insert(d.name);
  EXPECT_EQ(names, (std::set<std::string>{"test:0", "test:1"}));
  // The samples mix letter case and put different words before "camera".
  for (const char* type : {"still camera", "Video Camera", "webcam camera"}) EXPECT_TRUE(qv::create::sane::is_camera(type)) << type;
  for (const char* type : {"virtual device", "flatbed scanner", "sheetfed scanner"})
    EXPECT_FALSE(qv::create::sane::is_camera(type)) << type;
  qv::create::sane::stop();
}

TEST(ScannerPanel, TwoScansArriveAsPagesThenThePanelCloses) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  EXPECT_EQ(json_of(bridge.call("open_scanner_panel")), "null");
  // The outcome was sent before the answer; a second request is refused.
  EXPECT_EQ(names_of(bridge.sink.events()), std::vector<std::string>{"scanner-opened"});
  // The refused request must not open another window either, which the count of 1 on the next line
  // checks.
  EXPECT_EQ(error_of(bridge.call("open_scanner_panel")), "A scan is already in progress.");
  EXPECT_EQ(windows_titled(scanner::kPanelTitle), 1);

  scan_until(bridge, 1);
  scan_until(bridge, 2);
  std::vector<std::string> paths;
  for (const auto& e : bridge.sink.events())
    if (e.event == "scanner-page") paths.push_back(e.payload.get<std::string>());
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  // The expected size follows from 25.4 mm to the inch: 80 / 25.4 * 50 = 157.48 and 100 / 25.4 *
  // 50 = 196.85, both cut down to whole pixels, hence 157x196.
  for (const auto& path : paths) {
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), scanner::scan_dir_path());
    // The test backend's page: 80 x 100 mm at its 50 dpi.
    EXPECT_EQ(qv::test::run({"identify", "-format", "%m %wx%h", path}).out, "PNG 157x196") << path;
  }
  // The process id in the name keeps test processes that run at the same time out of each other's
  // pages.
  EXPECT_EQ(std::filesystem::path(scanner::scan_dir_path()).filename().string(),
            "qvpdf-scan-" + std::to_string(getpid()));
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link in its place would not pass on its
  // target's mode. The mask drops the file type bits and leaves 0700, access for the owner alone.
  ASSERT_EQ(lstat(scanner::scan_dir_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  close_panel(bridge);
  EXPECT_EQ(names_of(bridge.sink.events()),
            (std::vector<std::string>{"scanner-opened", "scanner-page", "scanner-page", "scanner-closed"}));
  EXPECT_FALSE(scanner::scan_in_flight());
  // The pages stay for the front end until the next panel, which starts empty.
  EXPECT_EQ(files_in(scanner::scan_dir_path()).size(), 2u);
  EXPECT_EQ(json_of(bridge.call("open_scanner_panel")), "null");
  EXPECT_TRUE(files_in(scanner::scan_dir_path()).empty());
  close_panel(bridge);

  // Closing the panel kept the directory; shutting down is what removes it.
  scanner::shut_down();
  EXPECT_FALSE(std::filesystem::exists(scanner::scan_dir_path()));
}

// No page event may appear when Scan was never pressed, and the window has to be gone by the time
// the closed event has been seen.
TEST(ScannerPanel, ClosingWithoutScanningSendsOnlyClosed) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  EXPECT_EQ(json_of(bridge.call("open_scanner_panel")), "null");
  close_panel(bridge);
  EXPECT_EQ(names_of(bridge.sink.events()), (std::vector<std::string>{"scanner-opened", "scanner-closed"}));
  EXPECT_EQ(windows_titled(scanner::kPanelTitle), 0);
  scanner::shut_down();
}

TEST(ScannerPanel, ALinkPlantedAtTheScanDirectoryIsReplacedNotFollowed) {
  qv::test::TempDir victim;
  qv::test::write_file(victim.file("keep.txt"), {'k'});
  // Clears what an earlier test may have left, since symlink fails when the name is already taken.
  scanner::cleanup_scan_scratch();
  ASSERT_EQ(symlink(victim.path().c_str(), scanner::scan_dir_path().c_str()), 0);
  auto dir = scanner::scanner_tmp_dir();
  ASSERT_TRUE(dir) << dir.error();
  struct stat st;
  // With stat a link to the victim folder would also count as a directory. lstat reports the link
  // as a link, so S_ISDIR holds only once a real directory has taken its place.
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Clearing the scan directory through the link would have deleted this file.
  EXPECT_TRUE(std::filesystem::exists(victim.file("keep.txt")));
  scanner::cleanup_scan_scratch();
}

// Run by the next test in a child whose temporary directory cannot be made.
TEST(ScannerPanel, DISABLED_UnpreparedScanDirectoryFailsThePanel) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  // The second attempt shows that a failed opening leaves no scan marked as in progress: it must
  // fail with the same message, not be refused. Each attempt adds exactly one event, so the totals
  // are 1 and then 2.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(json_of(bridge.call("open_scanner_panel")), "null");
    const auto events = bridge.sink.events();
    ASSERT_EQ(events.size(), std::size_t(attempt + 1));
    EXPECT_EQ(events.back().event, "scanner-failed");
    EXPECT_EQ(events.back().payload,
              "Couldn't open the scanner panel: Couldn't prepare a location for scanned pages: Not a directory (os "
              "error 20)");
    EXPECT_FALSE(scanner::scan_in_flight());
  }
  EXPECT_EQ(windows_titled(scanner::kPanelTitle), 0);
}

TEST(ScannerPanel, AScanDirectoryThatCannotBeMadeSendsFailed) {
  qv::test::TempDir dir;
  qv::test::write_file(dir.file("plain-file"), {'x'});
  // The test binary starts itself again, because the changed TMPDIR should apply to a fresh
  // process and leave this one as it is.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The parent of this directory is a regular file, so creating it fails with ENOTDIR, which is
  // error 20 on Linux. Missing permissions would be a weaker obstacle, since root passes them.
  const std::string command = "TMPDIR=" + dir.file("plain-file") + "/tmp";
  const auto child = qv::test::run({"env", command, self, "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=ScannerPanel.DISABLED_UnpreparedScanDirectoryFailsThePanel"});
  EXPECT_EQ(child.status, 0) << child.out;
  // A filter that matches no test also exits with 0, so the status alone would not show that the
  // child ran anything.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}
