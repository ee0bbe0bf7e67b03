/*
 * Serves two clipboard reads through GTK's asynchronous requests: each command returns at once,
 * and its responder travels as the callback's data until GTK delivers the content. A clipboard
 * without the wanted kind is answered with the kClipboardEmpty error.
 */
#include "menu/clipboard_plugin.h"

#include <gtk/gtk.h>

#include <memory>

namespace qv::menu {

namespace {

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

void register_clipboard_plugin(lib::Plugins& plugins) {
  plugins.add("plugin:clipboard|read_image", [](lib::PluginCall&, lib::Responder r) {
    gtk_clipboard_request_image(
        system_clipboard(),
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          // Takes the responder back from GTK's data pointer, so it is freed on the early return
          // too.
          std::unique_ptr<lib::Responder> respond(static_cast<lib::Responder*>(data));
          if (!pixbuf) {
            (*respond)(lib::error_reply(kClipboardEmpty));
            return;
          }
          // Only the image's size is answered, not its pixels.
          Json size = Json::object();
          size["width"] = gdk_pixbuf_get_width(pixbuf);
          size["height"] = gdk_pixbuf_get_height(pixbuf);
          (*respond)(lib::json_reply(size));
        },
        new lib::Responder(std::move(r)));
  });
  plugins.add("plugin:clipboard|read_text", [](lib::PluginCall&, lib::Responder r) {
    gtk_clipboard_request_text(
        system_clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // The text belongs to GTK and is copied into the reply before the callback ends.
          std::unique_ptr<lib::Responder> respond(static_cast<lib::Responder*>(data));
          (*respond)(text ? lib::json_reply(Json(std::string(text))) : lib::error_reply(kClipboardEmpty));
        },
        new lib::Responder(std::move(r)));
  });
}

}  // namespace qv::menu
