#include "lib/desktop_commands.h"

#include "lib/app_config.h"
#include "lib/bridge/app_hooks.h"
#include "lib/host/file_commands.h"
#include "lib/host/print.h"

namespace qv::lib {

CommandTable build_command_table(const StartupHooks& hooks) {
  CommandTable table;
  register_desktop_commands(table);
  register_shell_commands(table);
  register_file_commands(table);
  register_print_commands(table);
  for (const auto& area : hooks.command_areas) area(table);
  return table;
}

void register_desktop_commands(CommandTable& table) {
  // Shows and focuses "main" once the front end is on screen; null always.
  table.add("app_ready", Lane::Main, [](Call& c) {
    c.app().show_window("main");
    return null_reply();
  });
  table.add("get_app_config", Lane::Main,
            [](Call&) { return json_reply(app_config_json(app_config())); });
  // The files opened from the system since the last call, in arrival order.
  table.add("take_pending_open_files", Lane::Main,
            [](Call& c) { return json_reply(Json(c.states().pending_opens.take())); });
  // Closes "main" without asking again: the front end has dealt with unsaved tabs.
  table.add("close_main_window", Lane::Main, [](Call& c) {
    c.states().has_dirty_tabs.store(false);
    c.app().close_window("main");
    return null_reply();
  });
}

}  // namespace qv::lib
