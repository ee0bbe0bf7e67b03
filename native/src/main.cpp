// Quorvane PDF Editor: the process entry. Each area adds its commands,
// plugins and set-up steps to start-up.
#include "create/commands/create_commands.h"
#include "engine/commands/engine_commands.h"
#include "export/commands/export_commands.h"
#include "lib/app.h"
#include "menu/menu.h"
#include "online/commands/online_commands.h"
#include "ocr/commands/ocr_commands.h"
#include "properties/commands/properties_commands.h"
#include "recents/commands/recents_commands.h"
#include "security/commands/security_commands.h"
#include "signing/commands/signing_commands.h"
#include "updater/plugins.h"

// Collects what each area contributes in one StartupHooks value, then hands it to run, which
// starts the program; the menu's attach, for example, appends a command area and sets build_menu.
int main(int argc, char** argv) {
  qv::lib::StartupHooks hooks;
  qv::engine::attach(hooks);
  qv::security::attach(hooks);
  qv::properties::attach(hooks);
  qv::exporter::attach(hooks);
  qv::signing::attach(hooks);
  qv::ocr::attach(hooks);
  qv::menu::attach(hooks);
  qv::updater::attach(hooks);
  qv::create::attach(hooks);
  qv::recents::attach(hooks);
  qv::online::attach(hooks);
  // The hooks are moved away here, so an area has to attach above this line to take part in
  // start-up.
  qv::lib::run(argc, argv, std::move(hooks));
}
