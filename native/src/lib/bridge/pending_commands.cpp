// The bridge's commands that no area builds yet, as they will be registered.
// A feature that builds one moves its entry into its area's commands file.
#include "lib/bridge/dispatcher.h"

namespace qv::lib {

const std::vector<CommandSpec>& pending_commands() {
  static const std::vector<CommandSpec> commands = {
      // Export and rewriting.
      // Document creation and sharing.
      {"show_share_sheet", Lane::Main, ""},
      {"open_scanner_panel", Lane::Main, ""},
      // Online services.
      {"get_api_token", Lane::Main, ""},
      {"set_api_token", Lane::Main, ""},
      {"clear_api_token", Lane::Main, ""},
      {"vault_cache_path", Lane::Main, ""},
      {"remove_vault_cache_file", Lane::Main, ""},
      {"open_wizard_window", Lane::Main, ""},
      {"close_wizard_window", Lane::Main, ""},
  };
  return commands;
}

}  // namespace qv::lib
