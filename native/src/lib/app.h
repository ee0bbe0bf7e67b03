// The desktop program: process start-up, the GTK application (single
// instance; files and deep links from later launches reach the running one),
// the set-up hook, the main window and the bridge.
#pragma once

#include "lib/bridge/dispatcher.h"
#include "lib/bridge/events.h"
#include "lib/state.h"
#include "util/result.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;

namespace qv::lib {

struct AppWindow;
struct AppContext;
class Plugins;

// What an area's plugin commands may use.
struct PluginArea {
  GtkApplication* app;
  EventSink& events;
  const AppContext& context;
};

// What other areas hook into start-up. Empty hooks are skipped.
struct StartupHooks {
  // Each area's command registration, called on one table before the
  // dispatcher is built (after the desktop program's own commands).
  // An area adds its own from its attach().
  std::vector<std::function<void(CommandTable&)>> command_areas;
  // Each area's plugin commands, added after the desktop program's own.
  std::vector<std::function<void(Plugins&, const PluginArea&)>> plugin_areas;
  // Set-up step 4: removes the scratch files of processes that have ended.
  std::function<void()> sweep_orphaned_scratch;
  // Set-up step 5: builds and installs the native menu bar into "main".
  // An error is fatal.
  std::function<Status(GtkApplication*, AppWindow& main, ManagedStates&, EventSink&)> build_menu;
  // The exit of the application (after the last window closed).
  std::function<void()> on_exit;
};

// Command-line options the program understands itself; the rest are files
// and links to open.
struct LaunchOptions {
  bool automation = false;  // allow WebKit automation (WebDriver)
  std::vector<std::string> args;  // argv without the options, argv[0] first
};
LaunchOptions parse_launch_options(int argc, char** argv);

// The local PDF path a launch argument's URI names; empty when it names none
// (another host, no path, not a .pdf file).
std::string local_pdf_path(const std::string& uri);

// Builds and runs the application; never returns.
[[noreturn]] void run(int argc, char** argv, StartupHooks hooks);

}  // namespace qv::lib
