#include "lib/app.h"

#include "lib/app_context.h"
#include "lib/assets.h"
#include "lib/bridge/app_hooks.h"
#include "lib/bridge/transport.h"
#include "lib/desktop_commands.h"
#include "lib/desktop_plugins.h"
#include "lib/host/clipboard_plugin.h"
#include "lib/host/dialog_plugin.h"
#include "lib/host/page_input.h"
#include "lib/host/print.h"
#include "lib/host/print_job.h"
#include "lib/host/reveal_guard.h"
#include "lib/host/service_trust.h"
#include "lib/host/web_events.h"
#include "lib/host/windows.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qv::lib {

namespace {
// The page-side shim (page_shim.js), embedded by the build.
#include "lib/embedded_shim.inc"

// After the page has loaded, the front end gets this long to call app_ready;
// the second bound holds when the page never finishes loading.
constexpr unsigned kRevealAfterLoadMs = 4000;
constexpr unsigned kRevealOverallMs = 20000;

// Whether the system offers a GPU for rendering (a DRM render node).
bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}
}  // namespace

LaunchOptions parse_launch_options(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0)
      options.automation = true;
    else
      options.args.emplace_back(argv[i]);
  }
  return options;
}

std::string local_pdf_path(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed);
  const std::string raw_path = g_uri_get_path(parsed);
  const bool local_host = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
  g_uri_unref(parsed);
  if (!local_host || !raw_path.starts_with('/')) return {};
  std::string path = percent_decode_path(raw_path);
  const auto slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || g_ascii_strcasecmp(name.c_str() + dot + 1, "pdf") != 0)
    return {};
  return path;
}

namespace {

class DesktopApp : public AppHooks {
 public:
  DesktopApp(AppContext context, StartupHooks hooks, bool automation)
      : context_(std::move(context)),
        hooks_(std::move(hooks)),
        automation_(automation),
        app_(gtk_application_new(kAppId, G_APPLICATION_HANDLES_OPEN)),
        windows_(WindowServices{app_, nullptr, &context_.permissions, kShimSource, automation}),
        events_(windows_),
        transport_(context_, windows_, embedded_assets(), plugins_),
        guard_([this] { show_window("main"); }, kRevealAfterLoadMs, kRevealOverallMs),
        deep_links_(events_) {
    // Plugins, in the order of start-up: URL opener, windows and events,
    // deep links, dialogs, clipboard, then the other areas' plugins (updater,
    // process).
    register_desktop_plugins(plugins_,
                             PluginServices{windows_, events_, context_.permissions, deep_links_});
    register_dialog_plugin(plugins_);
    register_clipboard_plugin(plugins_);
    for (auto& area : hooks_.plugin_areas) area(plugins_, PluginArea{app_, events_, context_});
    // The managed states exist from here (ManagedStates, in their order).
    // The set-up hook, then the dispatcher with every area's commands.
    g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(on_shutdown), this);

    dispatcher_ = std::make_unique<Dispatcher>(build_command_table(hooks_), states_, events_, this);

    windows_.on_close_request = [this](AppWindow& w) { return close_requested(w); };
  }

  int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());
  }

  bool show_window(std::string_view label) override {
    if (label == "main") guard_.ready();
    return windows_.show(label);
  }

  bool window_exists(std::string_view label) const override {
    return const_cast<Windows&>(windows_).find(label) != nullptr;
  }

  bool hide_window(std::string_view label) override {
    AppWindow* w = windows_.find(label);
    if (!w) return false;
    gtk_widget_hide(GTK_WIDGET(w->window));
    return true;
  }

  bool close_window(std::string_view label) override {
    AppWindow* w = windows_.find(label);
    if (!w) return false;
    gtk_window_close(w->window);
    return true;
  }

  bool destroy_window(std::string_view label) override {
    if (!windows_.find(label)) return false;
    windows_.destroy(label);
    return true;
  }

  Status open_window(const WindowConfig& config) override {
    if (windows_.find(config.label)) return err("a window labelled \"" + config.label + "\" already exists");
    windows_.load(windows_.create(config), config.url);
    return ok_status();
  }

  GtkWidget* window_view(std::string_view label) override {
    AppWindow* w = windows_.find(label);
    return w ? GTK_WIDGET(w->view) : nullptr;
  }

  Status print_window(std::string_view label, PrintJob&& job) override {
    AppWindow* w = windows_.find(label);
    if (!w) return err("print webview is unavailable");
    return start_page_print(w->window, std::move(job));
  }

 private:
  // The event loop is ready: the web context, the schemes and the windows of
  // the window table, then the set-up hook; pages load after it returns.
  static void on_startup(GApplication*, gpointer data) { static_cast<DesktopApp*>(data)->startup(); }

  void startup() {
    gtk_window_set_default_icon_name(kAppId);
    web_context_ = make_web_context();
    windows_.attach_web_context(web_context_);
    transport_.install(web_context_);
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started),
                       this);
    }
    for (const auto& config : context_.windows) windows_.create(config);
    if (AppWindow* main = windows_.find("main")) install_page_input(*main, events_);

    on_setup();
    transport_.set_dispatcher(dispatcher_.get());

    if (AppWindow* main = windows_.find("main")) {
      g_signal_connect(main->view, "load-changed", G_CALLBACK(on_load_changed), this);
      g_signal_connect(main->view, "load-failed", G_CALLBACK(on_load_failed), this);
      g_signal_connect(main->view, "web-process-terminated", G_CALLBACK(on_web_process_gone),
                       this);
      guard_.arm();
      windows_.load(*main, context_.window("main")->url);
    }
  }

  // The set-up hook: the engine, the scratch sweep, the menu bar.
  void on_setup() {
    states_.engine.set(engine::EngineHandle::start());
    if (hooks_.sweep_orphaned_scratch) hooks_.sweep_orphaned_scratch();
    if (hooks_.build_menu) {
      AppWindow* main = windows_.find("main");
      Status built = main ? hooks_.build_menu(app_, *main, states_, events_)
                          : Status(Error{"the main window does not exist"});
      if (!built) {
        std::fprintf(stderr, "error while running setup hook: %s\n", built.error().c_str());
        std::fflush(stderr);
        _exit(1);
      }
    }
  }

  WebKitWebContext* make_web_context() {
    // Local storage (preferences, recent files, signatures) lives with the
    // application's data.
    char* data = g_build_filename(g_get_user_data_dir(), kAppId, "webview", nullptr);
    char* cache = g_build_filename(g_get_user_cache_dir(), kAppId, "webview", nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data, "base-cache-directory", cache, nullptr);
    g_free(data);
    g_free(cache);
    // Without a GPU the web process would paint through software GL, which
    // is slower than its own CPU painting and holds every texture in memory.
    if (!has_gpu_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // The web process's painting and decoding threads each keep an allocator
    // arena of freed page images otherwise; two arenas give most of it back.
    g_setenv("MALLOC_ARENA_MAX", "2", FALSE);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    trust_local_service_certificate(ctx, context_.origins);
    return ctx;
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    // The first launch waits for app_ready; a later launch raises the window.
    if (self->launched_) self->show_window("main");
    self->launched(std::vector<std::string>{});
  }

  static void on_open(GApplication*, GFile** files, gint n, gchar*, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    std::vector<std::string> paths, links;
    for (gint i = 0; i < n; ++i) {
      char* uri = g_file_get_uri(files[i]);
      const std::string text = uri ? uri : "";
      g_free(uri);
      if (is_deep_link(text, self->context_.deep_link_schemes))
        links.push_back(text);
      else if (auto path = local_pdf_path(text); !path.empty())
        paths.push_back(std::move(path));
    }
    self->files_opened(std::move(paths));
    self->launched(std::move(links));
  }

  void launched(std::vector<std::string> links) {
    launched_ = true;
    deep_links_.received(std::move(links));
  }

  // Files opened from the system: kept until the front end takes them, and
  // announced to it.
  void files_opened(std::vector<std::string> paths) {
    if (paths.empty()) return;
    states_.pending_opens.append(paths);
    if (windows_.find("main")) show_window("main");
    events_.emit("main", "open-files", Json(std::move(paths)));
  }

  // "main" with unsaved tabs stays open; the front end is asked instead.
  bool close_requested(AppWindow& w) {
    if (w.label != "main" || !states_.has_dirty_tabs.load()) return false;
    events_.emit("main", "close-requested", Json());
    return true;
  }

  static void on_shutdown(GApplication*, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (self->hooks_.on_exit) self->hooks_.on_exit();
    // Open documents close on the engine thread before the process ends.
    if (auto engine = self->states_.engine.get()) engine->stop();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<DesktopApp*>(data)->guard_.page_loaded();
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer data) {
    std::fprintf(stderr, "the main page failed to load (%s): %s\n", uri, error->message);
    static_cast<DesktopApp*>(data)->guard_.page_loaded();
    return FALSE;
  }

  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    std::fprintf(stderr, "the main page's web process ended\n");
    static_cast<DesktopApp*>(data)->guard_.page_loaded();
  }

  // WebDriver's session drives the main window's web view.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kProductName);
    const auto v = parse_semver(kAppVersion);
    webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                        static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    AppWindow* main = static_cast<DesktopApp*>(data)->windows_.find("main");
    return main ? main->view : nullptr;
  }

  AppContext context_;
  StartupHooks hooks_;
  bool automation_;
  GtkApplication* app_;
  WebKitWebContext* web_context_ = nullptr;
  ManagedStates states_;
  Windows windows_;
  WebEventSink events_;
  Plugins plugins_;
  Transport transport_;
  std::unique_ptr<Dispatcher> dispatcher_;
  RevealGuard guard_;
  DeepLinks deep_links_;
  bool launched_ = false;
};

}  // namespace

void run(int argc, char** argv, StartupHooks hooks) {
  LaunchOptions options = parse_launch_options(argc, argv);
  AppContext context = create_app_context();
  // The application lives until the process ends (the engine thread was
  // stopped at shutdown); the process ends without running static destructors.
  auto* app = new DesktopApp(std::move(context), std::move(hooks), options.automation);
  const int status = app->run(options.args);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace qv::lib
