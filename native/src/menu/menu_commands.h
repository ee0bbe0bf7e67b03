// The front end's pushes to the menu bar: update_recents_menu,
// set_theme_checked and set_doc_context. Each writes its fields of MenuState,
// then the bar is rebuilt whole from the state.
#pragma once

#include "lib/bridge/args.h"
#include "lib/bridge/dispatcher.h"
#include "lib/state.h"
#include "util/result.h"

#include <functional>

namespace qv::lib {

template <>
struct Decode<RecentEntry> {
  static RecentEntry read(Json& v);
};
template <>
struct Decode<ClipboardKind> {
  static ClipboardKind read(Json& v);
};

}  // namespace qv::lib

namespace qv::menu {

// Builds and installs a new bar from the state; an error text on failure.
using RebuildMenu = std::function<Status(lib::MenuState&)>;

void register_menu_commands(lib::CommandTable& table, RebuildMenu rebuild);

}  // namespace qv::menu
