// The shell's own small commands.
#include "lib/desktop_commands.h"

namespace qv::lib {

void register_shell_commands(CommandTable& table) {
  table.add("set_has_dirty", Lane::Main, [](Call& c) {
    c.states().has_dirty_tabs.store(c.arg<bool>("dirty"));
    return null_reply();
  });
  // Sets the running export's cancel flag; null whether or not one runs.
  table.add("cancel_export", Lane::Main, [](Call& c) {
    c.states().export_state.cancel();
    return null_reply();
  });
}

}  // namespace qv::lib
