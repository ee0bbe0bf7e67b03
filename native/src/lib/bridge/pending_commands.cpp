// The bridge's commands that no area builds yet, as they will be registered.
// A feature that builds one moves its entry into its area's commands file.
#include "lib/bridge/dispatcher.h"

namespace qv::lib {

const std::vector<CommandSpec>& pending_commands() {
  static const std::vector<CommandSpec> commands = {};
  return commands;
}

}  // namespace qv::lib
