// Showing a file in its folder: the file manager's ShowItems call, answered
// by a stand-in file manager on a private session bus.
#include "lib/host/file_reveal.h"
#include "support/pdf_builder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace qv;

namespace {

// A private bus carries two connections, one serving the ShowItems interface and one handed to the
// code under test. Everything runs on the default main context of a single thread: the loop in
// reveal() that waits for the result also dispatches on_call, which stores the URIs in calls. The
// test then compares the results and the recorded calls.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// A private bus with a file manager that records what it was asked to show.
class StandInFileManager {
 public:
  // Order matters: the bus must be up before anyone connects, and the object is registered before
  // the name is owned, so a caller who finds the name also finds the object.
  StandInFileManager() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    server_ = connect();
    client_ = connect();
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(server_, "/org/freedesktop/FileManager1", node_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // Ownership is granted asynchronously. The loop below runs the context until on_acquired sets
    // owned_.
    g_bus_own_name_on_connection(server_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired,
                                 nullptr, this, nullptr);
    while (!owned_) g_main_context_iteration(nullptr, TRUE);
  }

  // Both connections are released before the bus they use is taken down.
  ~StandInFileManager() {
    g_dbus_node_info_unref(node_);
    g_object_unref(client_);
    g_object_unref(server_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  GDBusConnection* client() const { return client_; }
  std::vector<std::vector<std::string>> calls;

 private:
  // Opens a new connection at each call, so server and client are separate peers on the bus.
  GDBusConnection* connect() {
    return g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<StandInFileManager*>(self)->owned_ = true;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    if (g_strcmp0(method, "ShowItems") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is allocated and must be freed, while the &s strings are borrowed from params;
    // the list therefore copies them.
    g_variant_get(params, "(as&s)", &uris, &startup);
    std::vector<std::string> list;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) list.emplace_back(uri);
    g_variant_iter_free(uris);
    static_cast<StandInFileManager*>(self)->calls.push_back(std::move(list));
    // A null value is an empty reply, as ShowItems returns nothing. The call is recorded first, so
    // the client cannot see the answer before the record exists.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* server_ = nullptr;
  GDBusConnection* client_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  bool owned_ = false;
};

// Turns the callback into a return value. The lambda writes to a local, so the function must not
// return before it has run; the loop has no timeout.
Status reveal(const std::string& path, GDBusConnection* bus) {
  std::optional<Status> result;
  lib::reveal_in_folder(path, bus, [&](Status s) { result = std::move(s); });
  while (!result) g_main_context_iteration(nullptr, TRUE);
  return *result;
}

}  // namespace

TEST(FileReveal, AsksTheFileManagerToShowTheFileAndRefusesBadPaths) {
  StandInFileManager fm;
  test::TempDir dir;
  // The space and the # need escaping in a URI; a bare # would start a fragment.
  const std::string file = dir.file("Q&A report #1.pdf");
  test::write_file(file, Bytes{'%', 'P', 'D', 'F'});

  Status shown = reveal(file, fm.client());
  ASSERT_TRUE(shown.ok()) << shown.error();
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  ASSERT_EQ(fm.calls.size(), 1u);
  EXPECT_EQ(fm.calls[0], std::vector<std::string>{uri});
  g_free(uri);

  const std::string missing = dir.file("gone.pdf");
  Status gone = reveal(missing, fm.client());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "could not reveal " + missing + ": No such file or directory");
  Status relative = reveal("report.pdf", fm.client());
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(), "could not reveal report.pdf: not an absolute path");
  // Still one call: neither refused path reached the file manager.
  EXPECT_EQ(fm.calls.size(), 1u);
}
