/*
 * Builds the table of plugin-command grants from capability files and judges each call against it.
 * resolve_permissions expands the listed permissions into one Grant per page context, stored under
 * the command's full name, such as "plugin:app|name". check_permission later looks that name up
 * and needs a grant that fits both the window and the page, which url_origin and url_matches
 * classify. A name missing from the table is refused, except for the program's own commands on
 * local pages.
 */
#include "lib/bridge/permissions.h"

#include "lib/app_context.h"
#include "util/json.h"

#include <cctype>
#include <stdexcept>

namespace qv::lib {

namespace {

std::vector<std::string> build_core_defaults() {
  std::vector<std::string> out;
  auto add = [&](const char* plugin, std::initializer_list<const char*> names) {
    for (const char* n : names) {
      std::string command = "plugin:";
      command.append(plugin).append("|").append(n);
      out.push_back(std::move(command));
    }
  };
  add("app", {"name", "version", "identifier", "bundle_type", "supports_multiple_windows",
              "framework_version", "register_listener", "remove_listener"});
  add("event", {"emit", "emit_to", "listen", "unlisten"});
  add("image", {"new", "from_bytes", "from_path", "rgba", "size"});
  add("menu", {"new", "create_default", "get", "text", "set_text", "set_accelerator",
               "is_checked", "set_checked", "is_enabled", "set_enabled", "set_icon", "insert",
               "append", "prepend", "remove", "remove_at", "items", "popup", "set_as_app_menu",
               "set_as_window_menu", "set_as_help_menu_for_nsapp"});
  add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
               "resolve_directory"});
  add("resources", {"close"});
  add("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
               "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
               "set_tooltip", "set_visible"});
  add("webview", {"get_all_webviews", "webview_position", "webview_size",
                  "internal_toggle_devtools"});
  add("window", {"get_all_windows", "available_monitors", "current_monitor", "primary_monitor",
                 "monitor_from_point", "cursor_position", "inner_position", "outer_position",
                 "inner_size", "outer_size", "scale_factor", "theme", "title",
                 "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                 "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                 "is_minimized", "is_resizable", "is_visible", "internal_toggle_maximize"});
  return out;
}

// Replaces each "${name}" in text. The search resumes behind the inserted value, so a value that
// contains its own token cannot loop forever. Variables are applied in map order, and a "${" still
// left at the end throws, which stops an unfilled placeholder from becoming part of a URL pattern.
std::string substitute(std::string text, const std::map<std::string, std::string>& vars) {
  for (const auto& [name, value] : vars) {
    const std::string token = "${" + name + "}";
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  }
  if (text.find("${") != std::string::npos)
    throw std::invalid_argument("unknown variable in \"" + text + "\"");
  return text;
}

// A missing key gives an empty list, which the caller judges itself; an element that is not a
// string throws, and resolve_permissions then adds the file's name.
std::vector<std::string> string_list(const Json& j, const char* key) {
  std::vector<std::string> out;
  if (!j.contains(key)) return out;
  for (const auto& v : j.at(key)) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

const std::vector<std::string>& core_default_commands() {
  static const std::vector<std::string> list = build_core_defaults();
  return list;
}

PermissionTable resolve_permissions(const std::vector<CapabilitySource>& files,
                                    const std::map<std::string, std::string>& vars) {
  PermissionTable table;
  for (const auto& file : files) {
    try {
      const Json cap = Json::parse(file.json);
      const auto windows = string_list(cap, "windows");
      if (windows.empty()) throw std::invalid_argument("no windows");
      std::vector<Grant> contexts;
      if (cap.contains("remote")) {
        for (const auto& pattern : string_list(cap.at("remote"), "urls"))
          contexts.push_back(Grant{false, substitute(pattern, vars), windows});
        // Without this check contexts would stay empty and the loop below would silently grant
        // nothing.
        if (contexts.empty()) throw std::invalid_argument("remote set without urls");
      } else {
        contexts.push_back(Grant{true, {}, windows});
      }
      for (const auto& permission : string_list(cap, "permissions")) {
        std::vector<std::string> commands;
        if (permission == "core:default")
          commands = core_default_commands();
        else if (is_plugin_command(permission) && permission.find('|') != std::string::npos)
          commands.push_back(permission);
        else
          throw std::invalid_argument("unknown permission \"" + permission + "\"");
        // One grant per command and context: two remote URLs with "core:default" give each default
        // command two grants. A repeated permission only appends equal grants, which do not change
        // a verdict.
        for (const auto& command : commands)
          for (const auto& grant : contexts) table.allowed[command].push_back(grant);
      }
      // Opener patterns join one list for the whole table, not tied to the file's windows, and are
      // stored without substitution.
      if (cap.contains("scopes") && cap.at("scopes").contains("opener"))
        for (const auto& url : cap.at("scopes").at("opener"))
          table.opener_scope.push_back(url.get<std::string>());
    } catch (const std::exception& e) {
      throw std::invalid_argument("capability " + file.name + ": " + e.what());
    }
  }
  return table;
}

bool is_plugin_command(std::string_view command) { return command.starts_with("plugin:"); }

// On a mismatch the scan returns to the latest '*' and lets it take one more character. With
// "a*bc" and "abbc" the star first takes nothing, 'c' then fails against the second 'b', so the
// star takes one 'b' and the rest matches. Earlier stars need no retry, since the latest one can
// absorb whatever they could.
bool url_matches(std::string_view pattern, std::string_view url) {
  // Iterative glob: '*' matches any run, everything else literally.
  std::size_t p = 0, u = 0, star = std::string_view::npos, mark = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      u = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string url_origin(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  if (url.substr(colon, 3) != "://") return {};
  const auto host_start = colon + 3;
  const auto host_end = url.find_first_of("/?#", host_start);
  auto authority = url.substr(host_start, host_end == std::string_view::npos
                                              ? std::string_view::npos
                                              : host_end - host_start);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  std::string origin(url.substr(0, host_start));
  for (auto& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  origin += authority;
  return origin;
}

bool is_local_url(std::string_view page_url) { return url_origin(page_url) == kAssetOrigin; }

std::string check_permission(const PermissionTable& table, std::string_view command,
                             std::string_view window, std::string_view page_url) {
  const bool local = is_local_url(page_url);
  // The program's own commands are ungated for the embedded pages.
  if (local && !is_plugin_command(command)) return {};
  // Pages that are not local reach this lookup with the program's own commands too;
  // resolve_permissions stores only plugin names, so those find no entry and are refused.
  if (auto it = table.allowed.find(std::string(command)); it != table.allowed.end()) {
    for (const auto& grant : it->second) {
      bool window_ok = false;
      for (const auto& w : grant.windows) window_ok = window_ok || w == window;
      if (!window_ok) continue;
      // A remote grant does not cover a local page, even when its pattern would match; the pattern
      // is tested against the full page URL, not its origin.
      if (grant.local ? local : (!local && url_matches(grant.url_pattern, page_url))) return {};
    }
  }
  std::string text = "command " + std::string(command) + " not allowed on window \"" +
                     std::string(window) + "\"";
  if (!local) text += " from " + (url_origin(page_url).empty() ? std::string(page_url)
                                                               : url_origin(page_url));
  return text;
}

bool opener_allows(const PermissionTable& table, std::string_view url) {
  for (const auto& pattern : table.opener_scope)
    if (url_matches(pattern, url)) return true;
  return false;
}

}  // namespace qv::lib
