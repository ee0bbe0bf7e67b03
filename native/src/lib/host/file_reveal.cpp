/*
 * Shows an existing file by asking the file manager over D-Bus and, when there is no session bus
 * or the call fails, launching the default handler for its folder instead. reveal_in_folder hands
 * a heap-allocated RevealCall to the asynchronous call, and on_show_items takes it back and
 * reports the outcome. Failures found before the call is sent reach `done` before reveal_in_folder
 * returns.
 */
#include "lib/host/file_reveal.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace qv::lib {

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr int kCallTimeoutMs = 10000;

struct RevealCall {
  std::string path;
  std::function<void(Status)> done;
};

// Takes ownership of a GLib string: copies it, frees it and turns null into an empty string, so a
// failed conversion can be passed straight in.
std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

Status reveal_failed(const std::string& path, const std::string& why) {
  return err("could not reveal " + path + ": " + why);
}

// Opens the file's folder with whatever handles folders.
Status open_folder(const std::string& path) {
  const std::string dir = take(g_path_get_dirname(path.c_str()));
  GError* error = nullptr;
  const std::string uri = take(g_filename_to_uri(dir.c_str(), nullptr, &error));
  // A failed conversion skips the launch, so `error` is not passed on while already set, which
  // GLib forbids.
  if (error || !g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string why = error ? error->message : "no folder handler";
    if (error) g_error_free(error);
    return reveal_failed(path, why);
  }
  return ok_status();
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  // Owns the request from here, so it is freed on both the success and the fallback path.
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    call->done(ok_status());
    return;
  }
  g_error_free(error);
  call->done(open_folder(call->path));
}

}  // namespace

void reveal_in_folder(const std::string& path, GDBusConnection* bus, std::function<void(Status)> done) {
  if (path.empty() || !g_path_is_absolute(path.c_str())) {
    done(reveal_failed(path, "not an absolute path"));
    return;
  }
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    done(reveal_failed(path, "No such file or directory"));
    return;
  }
  GError* error = nullptr;
  const std::string uri = take(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (error) {
    const std::string why = error->message;
    g_error_free(error);
    done(reveal_failed(path, why));
    return;
  }
  // Both branches yield a reference of our own, so the one unref at the end suits either bus; the
  // pending call keeps its own.
  GDBusConnection* session = bus ? static_cast<GDBusConnection*>(g_object_ref(bus)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) {
    done(open_folder(path));
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  auto* call = new RevealCall{path, std::move(done)};
  g_dbus_connection_call(session, kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         nullptr, on_show_items, call);
  g_object_unref(session);
}

}  // namespace qv::lib
