// Quorvane PDF Editor: the process entry. Each area adds its commands,
// plugins and set-up steps to start-up.
#include "create/commands/create_commands.h"
#include "engine/commands/engine_commands.h"
#include "lib/app.h"
#include "menu/menu.h"
#include "properties/commands/properties_commands.h"
#include "security/commands/security_commands.h"
#include "updater/plugins.h"

int main(int argc, char** argv) {
  qv::lib::StartupHooks hooks;
  qv::engine::attach(hooks);
  qv::security::attach(hooks);
  qv::properties::attach(hooks);
  qv::menu::attach(hooks);
  qv::updater::attach(hooks);
  qv::create::attach(hooks);
  qv::lib::run(argc, argv, std::move(hooks));
}
