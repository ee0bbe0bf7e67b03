#include "menu/menu_bar.h"

#include "lib/app_context.h"
#include "lib/host/page_input.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string_view>

namespace qv::menu {

namespace {

using Kind = MenuItem::Kind;

constexpr const char* kIdKey = "qv-menu-id";
constexpr const char* kCheckedKey = "qv-menu-checked";
constexpr const char* kStandardKey = "qv-menu-standard";
constexpr const char* kClipboardItem = "file.create.clipboard";

// The hosts that exist, so that an answer coming after its host has gone is dropped.
std::set<const MenuHost*>& live_hosts() {
  static std::set<const MenuHost*> hosts;
  return hosts;
}

void on_menu_show(GtkWidget* menu, gpointer data) {
  const auto* actions = static_cast<const MenuActions*>(data);
  if (actions->shown) actions->shown(menu);
}

gboolean on_menu_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto* actions = static_cast<const MenuActions*>(data);
  return actions->key && actions->key(event);
}

// The item with the id in the menu or its submenus.
GtkWidget* find_item(GtkWidget* menu, const char* id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c && !found; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    const char* own = menu_item_id(item);
    if (own && std::string_view(own) == id) found = item;
    else if (GTK_IS_MENU_ITEM(item))
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) found = find_item(sub, id);
  }
  g_list_free(children);
  return found;
}

void on_item_activate(GtkMenuItem* item, gpointer data);

void on_check_activate(GtkMenuItem* item, gpointer data) {
  on_item_activate(item, data);
  // GTK flips a check item on click; it shows what the page last said until
  // the page says otherwise.
  const bool checked = g_object_get_data(G_OBJECT(item), kCheckedKey) != nullptr;
  g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_check_activate), data);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
  g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_check_activate), data);
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  const auto* actions = static_cast<const MenuActions*>(data);
  if (const char* id = menu_item_id(GTK_WIDGET(item))) {
    if (actions->relay) actions->relay(id);
    return;
  }
  if (g_object_get_data(G_OBJECT(item), kStandardKey) && actions->standard)
    actions->standard(static_cast<Standard>(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kStandardKey)) - 1));
}

Status add_accelerator(GtkWidget* widget, const MenuItem& item, GtkAccelGroup* accel) {
  if (item.accelerator.empty()) return ok_status();
  const std::string text = gtk_accelerator(item.accelerator);
  guint key = 0;
  GdkModifierType mods{};
  if (!text.empty()) gtk_accelerator_parse(text.c_str(), &key, &mods);
  if (key == 0)
    return Error{"invalid accelerator `" + item.accelerator + "` for " +
                 (item.id.empty() ? item.label : item.id)};
  gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  return ok_status();
}

Status fill_menu(GtkMenuShell* shell, const std::vector<MenuItem>& items, GtkAccelGroup* accel,
                 const MenuActions* actions);

// One item's widget (floating until added to its shell).
Result<GtkWidget*> make_item(const MenuItem& item, GtkAccelGroup* accel, const MenuActions* actions) {
  GtkWidget* widget = nullptr;
  switch (item.kind) {
    case Kind::Separator:
      return gtk_separator_menu_item_new();
    case Kind::Check:
      widget = gtk_check_menu_item_new_with_label(item.label.c_str());
      gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(widget), TRUE);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      if (item.checked) g_object_set_data(G_OBJECT(widget), kCheckedKey, GINT_TO_POINTER(1));
      g_signal_connect(widget, "activate", G_CALLBACK(on_check_activate),
                       const_cast<MenuActions*>(actions));
      break;
    case Kind::Submenu: {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accel);
      if (Status filled = fill_menu(GTK_MENU_SHELL(menu), item.children, accel, actions); !filled) {
        g_object_ref_sink(menu);
        g_object_unref(menu);
        g_object_ref_sink(widget);
        g_object_unref(widget);
        return Error{filled.error()};
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
      g_signal_connect(menu, "show", G_CALLBACK(on_menu_show), const_cast<MenuActions*>(actions));
      g_signal_connect(menu, "key-press-event", G_CALLBACK(on_menu_key), const_cast<MenuActions*>(actions));
      break;
    }
    case Kind::Action:
    case Kind::Standard:
      // Labels are shown as written: GTK reads no mnemonic in them.
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      if (item.kind == Kind::Standard)
        g_object_set_data(G_OBJECT(widget), kStandardKey,
                          GINT_TO_POINTER(static_cast<int>(item.standard) + 1));
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate),
                       const_cast<MenuActions*>(actions));
      break;
  }
  if (!item.id.empty())
    g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(item.id.c_str()), g_free);
  gtk_widget_set_sensitive(widget, item.enabled);
  if (Status added = add_accelerator(widget, item, accel); !added) {
    g_object_ref_sink(widget);
    g_object_unref(widget);
    return Error{added.error()};
  }
  return widget;
}

Status fill_menu(GtkMenuShell* shell, const std::vector<MenuItem>& items, GtkAccelGroup* accel,
                 const MenuActions* actions) {
  for (const auto& item : items) {
    auto widget = make_item(item, accel, actions);
    if (!widget) return Error{widget.error()};
    gtk_menu_shell_append(shell, *widget);
  }
  return ok_status();
}

// Whether the user has one of the bar's menus open (or the bar selected
// from the keyboard).
bool menu_open(GtkWidget* bar) {
  if (gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar))) return true;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  bool open = false;
  for (GList* c = children; c && !open; c = c->next) {
    GtkWidget* sub = GTK_IS_MENU_ITEM(c->data) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(c->data)) : nullptr;
    open = sub && gtk_widget_get_mapped(sub);
  }
  g_list_free(children);
  return open;
}

// Gives the shell's items the enabled states of `items`, place by place, as
// far as the two have the same shape; the rest waits for the next bar.
// Check marks wait too: setting one would activate its item.
void set_enabled_states(GtkWidget* shell, const std::vector<MenuItem>& items) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  if (g_list_length(children) == items.size()) {
    std::size_t i = 0;
    for (GList* c = children; c; c = c->next, ++i) {
      GtkWidget* widget = GTK_WIDGET(c->data);
      const MenuItem& item = items[i];
      if (item.kind == Kind::Separator || !GTK_IS_MENU_ITEM(widget)) continue;
      if (item.id != (menu_item_id(widget) ? menu_item_id(widget) : "")) continue;
      gtk_widget_set_sensitive(widget, item.enabled);
      GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
      if (item.kind == Kind::Submenu && sub) set_enabled_states(sub, item.children);
    }
  }
  g_list_free(children);
}

// Whether two bars differ in their items' enabled states alone.
bool same_but_enabled(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const MenuItem& x = a[i];
    const MenuItem& y = b[i];
    if (x.kind != y.kind || x.id != y.id || x.label != y.label || x.checked != y.checked ||
        x.accelerator != y.accelerator || x.standard != y.standard || !same_but_enabled(x.children, y.children))
      return false;
  }
  return true;
}

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

}  // namespace

Result<GtkWidget*> realize_menu_bar(const MenuBarModel& model, GtkAccelGroup* accel,
                                    const MenuActions* actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_ref_sink(bar);
  g_signal_connect(bar, "key-press-event", G_CALLBACK(on_menu_key), const_cast<MenuActions*>(actions));
  Status filled = fill_menu(GTK_MENU_SHELL(bar), model.menus, accel, actions);
  if (!filled) {
    gtk_widget_destroy(bar);
    g_object_unref(bar);
    return Error{filled.error()};
  }
  return bar;  // the caller owns one reference
}

namespace {

using KeyChord = std::pair<guint, guint>;

// The page commands of the table's accelerators, by key and modifiers; an
// item not built has none.
std::map<KeyChord, std::string> command_keys() {
  std::map<KeyChord, std::string> out;
  for (const MenuRow& row : menu_table()) {
    if ((row.kind != Row::Action && row.kind != Row::Check) || row.id.empty() || row.id.front() == '@' ||
        row.accelerator.empty() || row.rule == Rule::NotBuilt)
      continue;
    const std::string text = gtk_accelerator(row.accelerator);
    guint key = 0;
    GdkModifierType mods = static_cast<GdkModifierType>(0);
    if (!text.empty()) gtk_accelerator_parse(text.c_str(), &key, &mods);
    if (key != 0) out[{gdk_keyval_to_lower(key), mods}] = std::string(row.id);
  }
  return out;
}

}  // namespace

const char* menu_item_id(GtkWidget* item) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
}

void relay_menu_event(lib::EventSink& events, const std::string& id) {
  // The sink reports a failed delivery ("failed to emit menu event to main
  // webview: …"); the click is then dropped.
  events.emit("main", "menu", Json(id));
}

MenuInputs snapshot(lib::MenuState& state) {
  MenuInputs in;
  in.recents = state.recents.get();
  in.theme = state.theme.get();
  in.has_doc = state.has_doc.get();
  in.dirty = state.dirty.get();
  in.can_undo = state.can_undo.get();
  in.can_redo = state.can_redo.get();
  in.can_revert = state.can_revert.get();
  in.has_path = state.has_path.get();
  in.clipboard_kind = state.clipboard_kind.get();
  return in;
}

void follow_page_theme(const std::string& theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const gboolean dark = theme != "light";
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  // Setting it restyles every widget: only on a change.
  if (current != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

MenuHost::~MenuHost() {
  live_hosts().erase(this);
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  if (box_) g_object_remove_weak_pointer(G_OBJECT(box_), reinterpret_cast<gpointer*>(&box_));
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  if (closed_idle_) g_source_remove(closed_idle_);
  if (bar_) {
    g_signal_handlers_disconnect_by_data(bar_, this);
    g_object_remove_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
  }
  if (accel_) g_object_unref(accel_);
}

Status MenuHost::install(GtkApplication* app, lib::AppWindow& main, lib::MenuState& state,
                         lib::EventSink& events) {
  app_ = app;
  events_ = &events;
  window_ = main.window;
  box_ = main.box;
  view_ = main.view;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_object_add_weak_pointer(G_OBJECT(box_), reinterpret_cast<gpointer*>(&box_));
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  accel_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accel_);
  actions_.relay = [this](const std::string& id) { relay_menu_event(*events_, id); };
  actions_.standard = [this](Standard which) { run_standard(which); };
  actions_.shown = [this](GtkWidget* menu) { probe_clipboard(menu); };
  // The menu-bar key the page hands back after the menu opened without it
  // must not close the menu.
  actions_.key = [this](GdkEventKey* event) { return lib::take_late_menu_key(window_, event); };
  state_ = &state;
  live_hosts().insert(this);
  // A key the page hands back goes to it as its command, whatever the bar
  // shows at that moment (the page's rules decide); the accelerators are the
  // same in every bar.
  auto keys = std::make_shared<const std::map<KeyChord, std::string>>(command_keys());
  lib::set_key_commands(main, [this, keys](guint keyval, GdkModifierType mods) {
    const auto it = keys->find({keyval, mods});
    if (it == keys->end() || !live_hosts().count(this) || !events_) return false;
    relay_menu_event(*events_, it->second);
    return true;
  });
  return rebuild(state);
}

Status MenuHost::rebuild(lib::MenuState& state) {
  if (!accel_) return Error{"menu set failed: the menu bar is not installed"};
  const MenuInputs inputs = snapshot(state);
  follow_page_theme(inputs.theme);
  // Replacing the bar would close the menu under the user (and send the
  // keys of its navigation to the page).
  if (bar_ && menu_open(bar_)) {
    if (stale_ || !(built_ == inputs)) {
      set_enabled_states(bar_, build_menu_model(inputs, lib::kProductName).menus);
      stale_ = true;
    }
    return ok_status();
  }
  if (bar_ && built_ == inputs && !stale_) return ok_status();
  // A change of enabled states alone (a document opened, edited, saved) is
  // made in the bar in place: a new bar is laid out on the main thread,
  // which answers the page, and the window is laid out again around it.
  MenuBarModel model = build_menu_model(inputs, lib::kProductName);
  if (bar_ && built_ && !stale_ && same_but_enabled(model.menus, build_menu_model(*built_, lib::kProductName).menus)) {
    set_enabled_states(bar_, model.menus);
    built_ = inputs;
    return ok_status();
  }
  auto built = realize_menu_bar(model, accel_, &actions_);
  if (!built) return Error{"menu build failed: " + built.error()};
  GtkWidget* bar = *built;
  if (!box_) {
    gtk_widget_destroy(bar);
    g_object_unref(bar);
    return Error{"menu set failed: the main window does not exist"};
  }
  if (bar_) {
    g_signal_handlers_disconnect_by_data(bar_, this);
    g_object_remove_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
    gtk_widget_destroy(bar_);
  }
  gtk_box_pack_start(box_, bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(box_, bar, 0);
  gtk_widget_show_all(bar);
  g_object_unref(bar);  // the box holds it now
  bar_ = bar;
  built_ = inputs;
  stale_ = false;
  g_object_add_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
  g_signal_connect(bar_, "deactivate", G_CALLBACK(on_bar_deactivate), this);
  return ok_status();
}

// The bar closes before the item chosen in it is activated: the new bar is
// built after that, from the main loop.
void MenuHost::on_bar_deactivate(GtkMenuShell*, gpointer data) {
  auto* host = static_cast<MenuHost*>(data);
  if (host->stale_ && !host->closed_idle_) host->closed_idle_ = g_idle_add(on_closed_idle, host);
}

gboolean MenuHost::on_closed_idle(gpointer data) {
  auto* host = static_cast<MenuHost*>(data);
  host->closed_idle_ = 0;
  if (host->state_ && host->bar_) {
    if (Status done = host->rebuild(*host->state_); !done) std::fprintf(stderr, "%s\n", done.error().c_str());
  }
  return G_SOURCE_REMOVE;
}

namespace {

struct ClipboardProbe {
  GtkWidget* item;  // weak
  MenuHost* host;
};



}  // namespace

// A menu holding "PDF from Clipboard" asks the clipboard what it holds as it
// opens: copying inside the window moves no focus, so the page has not asked
// since. The item follows the answer at once; the page hears of a change
// ("clipboard-kind") and asks again for its own menus, and its push of the
// same kind builds no new bar.
void MenuHost::probe_clipboard(GtkWidget* menu) {
  GtkWidget* item = find_item(menu, kClipboardItem);
  if (!item) return;
  auto* probe = new ClipboardProbe{item, this};
  g_object_add_weak_pointer(G_OBJECT(item), reinterpret_cast<gpointer*>(&probe->item));
  gtk_clipboard_request_targets(gtk_widget_get_clipboard(item, GDK_SELECTION_CLIPBOARD), on_targets, probe);
}

void MenuHost::on_targets(GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
  auto* probe = static_cast<ClipboardProbe*>(data);
  const bool has = targets && count > 0;
  const lib::ClipboardKind kind = has && gtk_targets_include_image(targets, count, FALSE) ? lib::ClipboardKind::Image
                                  : has && gtk_targets_include_text(targets, count)       ? lib::ClipboardKind::Text
                                                                                          : lib::ClipboardKind::None;
  if (probe->item) {
    g_object_remove_weak_pointer(G_OBJECT(probe->item), reinterpret_cast<gpointer*>(&probe->item));
    gtk_widget_set_sensitive(probe->item, kind != lib::ClipboardKind::None);
  }
  MenuHost* host = probe->host;
  delete probe;
  if (!live_hosts().count(host) || !host->state_ || host->state_->clipboard_kind.get() == kind) return;
  host->state_->clipboard_kind.set(kind);
  if (host->built_) host->built_->clipboard_kind = kind;
  static const char* const words[] = {"none", "image", "text"};
  if (host->events_) host->events_->emit("main", "clipboard-kind", Json(words[static_cast<int>(kind)]));
}

void MenuHost::run_standard(Standard which) {
  switch (which) {
    case Standard::About: {
      const std::string version = lib::parse_semver(lib::kAppVersion).text();
      gtk_show_about_dialog(window_, "program-name", lib::kProductName, "version", version.c_str(),
                            "logo-icon-name", lib::kAppId, nullptr);
      return;
    }
    case Standard::Cut:
    case Standard::Copy:
    case Standard::Paste: {
      if (!view_) return;
      const char* command = which == Standard::Cut    ? WEBKIT_EDITING_COMMAND_CUT
                            : which == Standard::Copy ? WEBKIT_EDITING_COMMAND_COPY
                                                      : WEBKIT_EDITING_COMMAND_PASTE;
      webkit_web_view_execute_editing_command(view_, command);
      return;
    }
    case Standard::Minimize:
      if (window_) gtk_window_iconify(window_);
      return;
    case Standard::Zoom:
      if (!window_) return;
      if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
      else
        gtk_window_maximize(window_);
      return;
    case Standard::BringAllToFront:
      for (GList* w = gtk_application_get_windows(app_); w; w = w->next)
        gtk_window_present(GTK_WINDOW(w->data));
      return;
    case Standard::FullScreen:
      if (!window_) return;
      if (has_state(window_, GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(window_);
      else
        gtk_window_fullscreen(window_);
      return;
  }
}

}  // namespace qv::menu
