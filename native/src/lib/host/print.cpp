#include "lib/host/print.h"

#include "lib/app_context.h"
#include "lib/bridge/app_hooks.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

namespace qv::lib {

namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// Keeps the operation until WebKit has sent the job, or the user cancelled.
gboolean run_print_dialog(gpointer data) {
  auto* op = WEBKIT_PRINT_OPERATION(data);
  WebKitWebView* view = nullptr;
  g_object_get(op, "web-view", &view, nullptr);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (view) g_object_unref(view);
  // The window went before the dialog could start.
  if (!top || !GTK_IS_WINDOW(top)) {
    g_object_unref(op);
    return G_SOURCE_REMOVE;
  }
  g_signal_connect(op, "finished", G_CALLBACK(g_object_unref), nullptr);
  if (webkit_print_operation_run_dialog(op, GTK_WINDOW(top)) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    g_signal_handlers_disconnect_by_func(op, reinterpret_cast<gpointer>(g_object_unref), nullptr);
    g_object_unref(op);
  }
  return G_SOURCE_REMOVE;
}

// The dialog's first settings: the last ones given by a test (a key file of
// GTK's print settings), else GTK's defaults.
GtkPrintSettings* initial_settings() {
  if (const char* file = std::getenv("QVPDF_TEST_PRINT_SETTINGS"); file && *file) {
    if (GtkPrintSettings* s = gtk_print_settings_new_from_file(file, nullptr)) return s;
  }
  return gtk_print_settings_new();
}

// Answers once; unanswered when dropped, it answers that printing never started.
class PrintReply {
 public:
  explicit PrintReply(Responder respond) : respond_(std::move(respond)) {}
  ~PrintReply() {
    if (respond_) respond_(error_reply("print setup did not complete"));
  }
  void operator()(Reply reply) {
    if (respond_) std::exchange(respond_, nullptr)(std::move(reply));
  }

 private:
  Responder respond_;
};

}  // namespace

std::string size_number(double value) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

Status check_page_sizes(std::uint16_t page_count, const std::vector<PageSize>& sizes) {
  if (sizes.size() != page_count) return err("invalid print page dimensions");
  for (const auto& [w, h] : sizes)
    if (!positive_finite(w) || !positive_finite(h)) return err("invalid print page dimensions");
  return ok_status();
}

std::string print_page_path(std::uint64_t doc_id, std::uint16_t page_count,
                            const std::vector<PageSize>& sizes, const std::string& range) {
  std::string path = "print.html?doc=" + std::to_string(doc_id) + "&pages=" + std::to_string(page_count) + "&sizes=";
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) path += ',';
    path += size_number(sizes[i].first) + "x" + size_number(sizes[i].second);
  }
  if (!range.empty()) {
    char* escaped = g_uri_escape_string(range.c_str(), nullptr, FALSE);
    path += "&range=";
    path += escaped;
    g_free(escaped);
  }
  return path;
}

Status start_print(WebKitWebView* view, GtkWindow* window, double paper_width, double paper_height) {
  if (!view) return err("print webview is unavailable");
  if (!window) return err("print window is unavailable");

  GtkPaperSize* paper = gtk_paper_size_new_custom("qvpdf-document", "Document", paper_width, paper_height,
                                                  GTK_UNIT_POINTS);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_POINTS);

  GtkPrintSettings* settings = initial_settings();
  gtk_print_settings_set_paper_size(settings, paper);
  gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_print_settings_set_scale(settings, 100);
  gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);

  WebKitPrintOperation* op = webkit_print_operation_new(view);
  webkit_print_operation_set_page_setup(op, setup);
  webkit_print_operation_set_print_settings(op, settings);
  g_object_unref(settings);
  g_object_unref(setup);
  gtk_paper_size_free(paper);

  // The dialog runs its own loop: start it once the command has answered.
  g_idle_add_full(G_PRIORITY_LOW, run_print_dialog, op, nullptr);
  return ok_status();
}

void register_print_commands(CommandTable& table) {
  // Replaces any print window with a new one on the print page; the page
  // renders the pages and asks for the dialog itself.
  table.add("open_print_window", Lane::Main, [](Call& c) {
    const auto doc_id = c.arg<std::uint64_t>("docId");
    const auto page_count = c.arg<std::uint16_t>("pageCount");
    const auto pairs = c.arg<std::vector<std::array<double, 2>>>("pageSizes");
    const auto range = c.arg<std::optional<std::string>>("range");
    std::vector<PageSize> sizes;
    for (const auto& p : pairs) sizes.emplace_back(p[0], p[1]);
    if (Status checked = check_page_sizes(page_count, sizes); !checked) return answer(checked);

    AppHooks& app = c.app();
    app.destroy_window(kPrintWindowLabel);
    WindowConfig config;
    config.label = kPrintWindowLabel;
    config.title = "Print";
    config.width = 700;
    config.height = 820;
    config.url = print_page_path(doc_id, page_count, sizes, range.value_or(""));
    Status opened = app.open_window(config);
    if (!opened) return error_reply("could not open print window: " + opened.error());
    return null_reply();
  });

  // Answers once the dialog is scheduled on the calling window.
  table.add({"print_current_window", Lane::Async, "print setup failed: "}, [](Call& c) {
    const double width = c.arg<double>("paperWidth");
    const double height = c.arg<double>("paperHeight");
    if (!positive_finite(width) || !positive_finite(height)) throw CallError("invalid print paper dimensions");
    AppHooks* app = &c.app();
    auto reply = std::make_shared<PrintReply>(c.defer());
    c.post_to_main([app, label = c.window(), width, height, reply] {
      (*reply)(answer(app->print_window(label, width, height)));
    });
    return null_reply();
  });
}

}  // namespace qv::lib
