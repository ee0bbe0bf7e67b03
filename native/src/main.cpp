// Quorvane PDF Editor: the process entry.
#include "lib/app.h"
#include "lib/commands.h"
#include "menu/menu.h"
#include "updater/plugins.h"

int main(int argc, char** argv) {
  qv::lib::StartupHooks hooks;
  hooks.command_areas.push_back(qv::lib::register_surface_commands);
  qv::menu::attach(hooks);
  qv::updater::attach(hooks);
  qv::lib::run(argc, argv, std::move(hooks));
}
