/*
 * Appends one start-up hook that, once given the command table, registers the engine's document,
 * read and edit commands.
 */
#include "engine/commands/engine_commands.h"

namespace qv::engine {

void attach(lib::StartupHooks& hooks) {
  hooks.command_areas.push_back([](lib::CommandTable& table) {
    lib::register_engine_commands(table);
    lib::register_read_commands(table);
    lib::register_edit_commands(table);
  });
}

}  // namespace qv::engine
