/*
 * Connects the clipboard to the bridge with two reads and one write. The reads move the responder
 * into a clipboard request and answer when its result arrives. The write finds the attached bytes,
 * decodes them with a pixbuf loader and answers before its handler returns.
 */
#include "lib/host/clipboard_plugin.h"

#include "lib/host/clipboard_image.h"
#include "lib/bridge/reply.h"

#include <gtk/gtk.h>

#include <memory>

namespace qv::lib {

namespace {

// The bytes attached under `image`, or null.
const Bytes* image_bytes(const lib::PluginCall& call) {
  // With exceptions off, bad JSON gives a discarded value, which the object test below turns away.
  const Json args = Json::parse(call.inv.args_json, nullptr, false);
  if (!args.is_object() || !args.contains("image")) return nullptr;
  const Json& image = args["image"];
  // The value must be exactly the blob marker, such as {"$qvbytes": 0}, with no other key beside
  // it.
  if (!image.is_object() || image.size() != 1 || !image.contains("$qvbytes")) return nullptr;
  const Json& index = image["$qvbytes"];
  // With two blobs attached, 0 and 1 are accepted, while 2 is out of range and -1 is not unsigned.
  if (!index.is_number_unsigned() || index.get<std::size_t>() >= call.inv.blobs.size()) return nullptr;
  // The pointer leads into the call's own blobs, so it is good only as long as the call is.
  return &call.inv.blobs[index.get<std::size_t>()];
}

}  // namespace

void register_clipboard_plugin(lib::Plugins& plugins) {
  plugins.add("plugin:clipboard|read_image", [](lib::PluginCall&, lib::Responder r) {
    request_clipboard_image([r = std::move(r)](std::optional<RgbaImage> image) {
      if (!image) return r(lib::error_reply(kClipboardEmpty));
      JsonReply reply;
      Json value = Json::object();
      value["width"] = image->width;
      value["height"] = image->height;
      value["rgba"] = reply.bytes(std::move(image->pixels));
      r(std::move(reply).finish(value));
    });
  });
  plugins.add("plugin:clipboard|write_image", [](lib::PluginCall& call, lib::Responder r) {
    const Bytes* png = image_bytes(call);
    if (!png) {
      r(lib::error_reply("invalid args `image` for command " + call.inv.command + ": expected image bytes"));
      return;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // A failed write fills error, and GLib expects an empty slot for a new one. The close below
    // therefore gets the slot only after a successful write, which keeps the first message.
    const bool written = gdk_pixbuf_loader_write(loader, png->data(), png->size(), &error);
    // A loader is always closed; after a failed write only to end it.
    const bool read = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) && written;
    if (!read) {
      std::string why = error ? error->message : "unknown image format";
      if (error) g_error_free(error);
      g_object_unref(loader);
      r(lib::error_reply("could not read the image: " + why));
      return;
    }
    // The loader owns the pixbuf, so the clipboard must take it before the loader is released.
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    r(lib::null_reply());
  });
  plugins.add("plugin:clipboard|read_text", [](lib::PluginCall&, lib::Responder r) {
    request_clipboard_text([r = std::move(r)](std::optional<std::string> text) {
      r(text ? lib::json_reply(Json(std::move(*text))) : lib::error_reply(kClipboardEmpty));
    });
  });
}

}  // namespace qv::lib
