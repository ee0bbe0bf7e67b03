/*
 * Connects three front-end commands to the state behind the menu bar. The two decoders turn JSON
 * into the types that the handlers ask for through c.arg; each handler stores its values in the
 * shared menu state, then runs the rebuild callback once, and rebuilt turns the outcome into the
 * reply.
 */
#include "menu/menu_commands.h"

#include <utility>

namespace qv::lib {

RecentEntry Decode<RecentEntry>::read(Json& v) {
  RecordReader r(v, "RecentEntry", {"path", "name"});
  RecentEntry entry;
  entry.path = r.required<std::string>("path");
  entry.name = r.required<std::string>("name");
  return entry;
}

ClipboardKind Decode<ClipboardKind>::read(Json& v) {
  // The result is cast straight to the enum, so the names must stand in the order of
  // ClipboardKind's values.
  return ClipboardKind(decode_enum(v, "ClipboardKind", {"none", "image", "text"}));
}

}  // namespace qv::lib

namespace qv::menu {

namespace {

// An error reply means the bar could not be rebuilt, not that the values were refused: they are
// already stored by then.
lib::Reply rebuilt(const RebuildMenu& rebuild, lib::MenuState& state) {
  Status done = rebuild(state);
  return done ? lib::null_reply() : lib::error_reply(done.error());
}

}  // namespace

void register_menu_commands(lib::CommandTable& table, RebuildMenu rebuild) {
  // Every argument is read before anything is written, so a bad one changes
  // nothing; a failed rebuild leaves the new values for the next one.
  table.add("update_recents_menu", lib::Lane::Main, [rebuild](lib::Call& c) {
    auto recents = c.arg<std::vector<lib::RecentEntry>>("recents");
    auto& state = c.states().menu;
    state.recents.set(std::move(recents));
    return rebuilt(rebuild, state);
  });
  table.add("set_theme_checked", lib::Lane::Main, [rebuild](lib::Call& c) {
    auto theme = c.arg<std::string>("theme");
    auto& state = c.states().menu;
    // The text is stored unchecked; the menu rules read anything but "light" as dark.
    state.theme.set(std::move(theme));
    return rebuilt(rebuild, state);
  });
  table.add("set_doc_context", lib::Lane::Main, [rebuild](lib::Call& c) {
    const bool has_doc = c.arg<bool>("hasDoc");
    const bool dirty = c.arg<bool>("dirty");
    const bool can_undo = c.arg<bool>("canUndo");
    const bool can_redo = c.arg<bool>("canRedo");
    const bool can_revert = c.arg<bool>("canRevert");
    const bool has_path = c.arg<bool>("hasPath");
    const auto clipboard = c.arg<lib::ClipboardKind>("clipboardKind");
    auto& state = c.states().menu;
    // All seven fields are set before the single rebuild, so no bar is built from a mix of old and
    // new values.
    state.has_doc.set(has_doc);
    state.dirty.set(dirty);
    state.can_undo.set(can_undo);
    state.can_redo.set(can_redo);
    state.can_revert.set(can_revert);
    state.has_path.set(has_path);
    state.clipboard_kind.set(clipboard);
    return rebuilt(rebuild, state);
  });
}

}  // namespace qv::menu
