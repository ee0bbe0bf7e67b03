// Permission sets: which plugin commands each window and remote origin may
// call. Resolved from the capability files into one constant table; the
// bridge consults it before a command reaches any handler.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::lib {

// One grant of a plugin command: local content, or remote pages whose URL
// matches url_pattern ("*" matches any run of characters); for these windows.
struct Grant {
  bool local = true;
  std::string url_pattern;
  std::vector<std::string> windows;
};

struct PermissionTable {
  // Plugin command ("plugin:<plugin>|<command>") to its grants.
  std::map<std::string, std::vector<Grant>> allowed;
  // URLs the URL opener may open.
  std::vector<std::string> opener_scope;
};

// One capability file: its text and the values substituted for "${name}"
// inside its origin patterns.
struct CapabilitySource {
  std::string name;
  std::string json;
};

// Resolves capability files into the table. "core:default" in a permission
// list stands for the framework's harmless commands. Throws
// std::invalid_argument naming the file when one is malformed.
PermissionTable resolve_permissions(const std::vector<CapabilitySource>& files,
                                    const std::map<std::string, std::string>& vars);

// The harmless commands every local window receives.
const std::vector<std::string>& core_default_commands();

bool is_plugin_command(std::string_view command);

// Matches a URL against a pattern in which "*" stands for any characters.
bool url_matches(std::string_view pattern, std::string_view url);

// scheme://host[:port] of a URL; empty when it has none.
std::string url_origin(std::string_view url);

// Local content: a page served from the embedded asset scheme.
bool is_local_url(std::string_view page_url);

// The gate's verdict for one call: empty when it may be dispatched, else the
// refusal text (naming the command).
std::string check_permission(const PermissionTable& table, std::string_view command,
                             std::string_view window, std::string_view page_url);

// Whether the URL opener may open this URL.
bool opener_allows(const PermissionTable& table, std::string_view url);

}  // namespace qv::lib
