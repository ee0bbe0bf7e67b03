/*
 * Offers a saved PDF to other programs through a GTK popover anchored to a rectangle of the web
 * view. The request is checked for an existing file and a realized view, then the popover is
 * filled with one button per suitable application, plus an e-mail button when xdg-email is
 * installed. Clicking a button closes the popover first and then launches the program. A single
 * thread-local pointer tracks the popover on screen, and every path that destroys it has to leave
 * that pointer null. Failures before the picker appears are only logged, while failed launches are
 * also shown in a dialog.
 */
#include "create/share.h"

#include "create/main_thread.h"
#include "lib/app_context.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace qv::create::share {

namespace {

constexpr const char* kNoWindow = "Couldn't find the app window to share from.";
constexpr const char* kNoWindowBecause = "Couldn't find the app window to share from: ";

// The picker that is up; destroyed when another replaces it.
thread_local GtkWidget* active_share = nullptr;

void log_error(const std::string& e) {
  std::fprintf(stderr, "show_share_sheet: %s\n", e.c_str());
  std::fflush(stderr);
}

// The pointer is cleared before the widget is destroyed because destruction can emit the popover's
// own signals. Their handlers compare against active_share, so they then do nothing instead of
// destroying the popover a second time. Does nothing when no picker is up.
void drop_active() {
  if (GtkWidget* old = active_share) {
    active_share = nullptr;
    gtk_widget_destroy(old);
  }
}

// One entry of the picker; choosing it closes the picker, then runs.
struct Choice {
  std::function<void()> run;
};

// Without an icon the button shows a generic executable image. The callback lives in a
// heap-allocated Choice that belongs to the signal connection and is deleted along with it, so
// callers have nothing to free.
GtkWidget* choice_button(const char* label, GIcon* icon, std::function<void()> run) {
  GtkWidget* button = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* image = icon ? gtk_image_new_from_gicon(icon, GTK_ICON_SIZE_LARGE_TOOLBAR)
                          : gtk_image_new_from_icon_name("application-x-executable", GTK_ICON_SIZE_LARGE_TOOLBAR);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  GtkWidget* text = gtk_label_new(label);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(button), row);
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto run = static_cast<Choice*>(data)->run;  // the popover (and this) go first
        drop_active();
        run();
      }),
      new Choice{std::move(run)}, [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); },
      GConnectFlags(0));
  return button;
}

// Says over the program's window that what the user chose in the picker did
// not happen, and why.
void tell(const std::string& headline, const std::string& why) {
  log_error(headline + " " + why);
  GtkWindow* parent = nullptr;
  GApplication* app = g_application_get_default();
  if (app && GTK_IS_APPLICATION(app)) parent = gtk_application_get_active_window(GTK_APPLICATION(app));
  // Headline and reason are passed as arguments to "%s", since an application name or system
  // message may contain a percent sign. The dialog does not block: it is shown, the function
  // returns, and the response signal destroys it later. A null parent is accepted when no window
  // is active.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                             "%s", headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", why.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// Returns once the launch has been attempted; an error here means the application could not be
// started, not that it failed to read the file. The display's launch context ties the new program
// to the screen the picker was on.
void open_with(GAppInfo* app, const std::string& path, GdkDisplay* display) {
  GFile* file = g_file_new_for_path(path.c_str());
  GList* files = g_list_append(nullptr, file);
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
  GError* error = nullptr;
  if (!g_app_info_launch(app, files, G_APP_LAUNCH_CONTEXT(context), &error)) {
    tell(std::string("Couldn't open the file with ") + g_app_info_get_name(app) + ".", error->message);
    g_error_free(error);
  }
  g_object_unref(context);
  // Frees only the list nodes; the GFile inside has its own reference, released next.
  g_list_free(files);
  g_object_unref(file);
}

constexpr const char* kMailFailed = "Couldn't start your email program.";

// xdg-email's exit status in words (its manual's meanings).
std::string mail_failure(int code) {
  switch (code) {
    case 2: return "The file to attach could not be found.";
    case 3: return "No email program was found. Set one up in your desktop's settings, then try again.";
    default: return "The email program reported a failure (exit status " + std::to_string(code) + ").";
  }
}

// Receives the raw wait status, not an exit code: on Linux an exit with 3 arrives as 768, which
// WEXITSTATUS turns back into 3. A process killed by a signal has no exit code and gets its own
// wording.
void on_mail_exit(GPid pid, gint status, gpointer) {
  g_spawn_close_pid(pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  tell(kMailFailed, WIFEXITED(status) ? mail_failure(WEXITSTATUS(status)) : "The email program stopped unexpectedly.");
}

void send_by_email(const std::string& program, const std::string& path) {
  // An argument list, no shell: the path reaches the program as it is.
  const gchar* argv[] = {program.c_str(), "--attach", path.c_str(), nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  // The child must stay unreaped, or the watch added below could not collect its status. No PATH
  // search is requested, so program has to be the full path that the caller looked up.
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                     &error)) {
    tell(kMailFailed, error->message);
    g_error_free(error);
    return;
  }
  // It hands the message to the mail program and ends; its status says
  // whether that worked.
  g_child_watch_add(pid, on_mail_exit, nullptr);
}

}  // namespace

std::string file_name_of(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  // Falls back to the whole path where the last component would tell the user nothing.
  // "/tmp/a.pdf/" gives "a.pdf", but "/" leaves an empty name and so stays "/", and "/tmp/.." is
  // shown in full.
  if (name.empty() || name == "/" || name == "..") name = path;
  gchar* valid = g_utf8_make_valid(name.c_str(), gssize(name.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

Status show_share_sheet(const std::string& path, const ShareRect& rect, GtkWidget* view) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return err("Can't share \"" + file_name_of(path) + "\" \u2014 it no longer exists.");
  // The command runs on the main thread: the picker is shown before it answers.
  check_main_thread();
  // A picker that cannot be shown still yields success to the caller; only the missing file above
  // is returned as an error.
  if (Status shown = show_on_main_thread(path, rect, view); !shown) log_error(shown.error());
  return ok_status();
}

Status show_on_main_thread(const std::string& path, const ShareRect& rect, GtkWidget* view) {
  // Both checks come before anything is built, so a refused request leaves a picker that is
  // already up untouched.
  if (!view) return err(kNoWindow);
  if (!gtk_widget_get_realized(view)) return err(std::string(kNoWindowBecause) + "the window is not shown");
  // An absolute path, so that no program takes it for an option.
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  const std::string file = absolute;
  g_free(absolute);

  GtkWidget* popover = gtk_popover_new(view);
  GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(list), 6);
  gtk_container_add(GTK_CONTAINER(popover), list);
  GdkDisplay* display = gtk_widget_get_display(view);

  // The program's own desktop entry is skipped below, so that it doesn't offer to open the file in
  // itself. An application may have no id, hence the null test before comparing.
  const std::string self = std::string(lib::kAppId) + ".desktop";
  GList* apps = g_app_info_get_all_for_type("application/pdf");
  for (GList* a = apps; a; a = a->next) {
    GAppInfo* app = G_APP_INFO(a->data);
    const char* id = g_app_info_get_id(app);
    if (!g_app_info_should_show(app) || (id && self == id)) continue;
    g_object_ref(app);
    auto run = [app, file, display] { open_with(app, file, display); };
    GtkWidget* button = choice_button(g_app_info_get_name(app), g_app_info_get_icon(app), run);
    // The lambda holds a bare pointer, so the button carries the reference that keeps app alive
    // after the list is freed. On a click the popover is destroyed before the launch, but the
    // signal emission still holds the button, and with it app, until the handler returns.
    g_object_set_data_full(G_OBJECT(button), "qv-app", app, g_object_unref);
    gtk_box_pack_start(GTK_BOX(list), button, FALSE, FALSE, 0);
  }
  g_list_free_full(apps, g_object_unref);

  if (gchar* mailer = g_find_program_in_path("xdg-email")) {
    const std::string program = mailer;
    g_free(mailer);
    GIcon* icon = g_themed_icon_new("mail-message-new");
    gtk_box_pack_start(GTK_BOX(list), choice_button("Email", icon, [program, file] { send_by_email(program, file); }),
                       FALSE, FALSE, 0);
    g_object_unref(icon);
  }
  // GTK returns a null list for an empty box, so the placeholder appears only when there is
  // neither an application nor an e-mail entry.
  if (GList* entries = gtk_container_get_children(GTK_CONTAINER(list))) {
    g_list_free(entries);
  } else {
    GtkWidget* none = gtk_label_new("No applications can open PDF files.");
    gtk_widget_set_sensitive(none, FALSE);
    gtk_box_pack_start(GTK_BOX(list), none, FALSE, FALSE, 0);
  }

  // CSS pixels are the view's own at zoom 1.
  double zoom = 1;
  if (WEBKIT_IS_WEB_VIEW(view)) zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view));
  // Scales the rectangle to widget pixels: at zoom 1.5, x = 100 becomes 150. A width of 0.2 would
  // round to 0, so both sizes are held to at least 1.
  const GdkRectangle anchor{int(std::lround(rect.x * zoom)), int(std::lround(rect.y * zoom)),
                            std::max(1, int(std::lround(rect.width * zoom))),
                            std::max(1, int(std::lround(rect.height * zoom)))};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &anchor);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkPopover* p, gpointer) {
                     if (active_share == GTK_WIDGET(p)) drop_active();
                   }), nullptr);
  // Covers destruction that doesn't come through drop_active, such as the view's window going
  // away, which would otherwise leave active_share dangling.
  g_signal_connect(popover, "destroy", G_CALLBACK(+[](GtkWidget* p, gpointer) {
                     if (active_share == p) active_share = nullptr;
                   }), nullptr);

  // The old picker must go before the pointer is overwritten; in the reverse order this call would
  // destroy the new popover.
  drop_active();
  active_share = popover;
  gtk_widget_show_all(list);
  gtk_popover_popup(GTK_POPOVER(popover));
  return ok_status();
}

GtkPopover* active_share_popover() { return active_share ? GTK_POPOVER(active_share) : nullptr; }

}  // namespace qv::create::share
