#include "menu/menu.h"

#include "menu/menu_bar.h"
#include "menu/menu_commands.h"

#include <memory>

namespace qv::menu {

void attach(lib::StartupHooks& hooks) {
  // One bar for the life of the process, shared by the hook and the commands.
  auto host = std::make_shared<MenuHost>();
  hooks.command_areas.push_back([host](lib::CommandTable& table) {
    register_menu_commands(table, [host](lib::MenuState& state) { return host->rebuild(state); });
  });
  hooks.build_menu = [host](GtkApplication* app, lib::AppWindow& main, lib::ManagedStates& states,
                            lib::EventSink& events) { return host->install(app, main, states.menu, events); };
}

}  // namespace qv::menu
