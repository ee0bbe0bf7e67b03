#include "create/webpdf.h"

#include "create/scratch.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>

namespace qv::create {

namespace {

std::atomic<bool> render_in_flight{false};

struct Claim {
  Claim(const Claim&) = delete;
  Claim() = default;
  ~Claim() { render_in_flight.store(false); }
};

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

// The web context of every conversion: ephemeral (nothing stored), with no
// scheme handlers and no scripts of the program, so a page loaded here
// reaches none of the program's commands.
WebKitWebContext* conversion_context() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* made = webkit_web_context_new_ephemeral();
    g_signal_connect(made, "download-started", G_CALLBACK(on_download_started), nullptr);
    return made;
  }();
  return context;
}

constexpr const char* kJobKey = "qvpdf-webpdf-job";

// One conversion, from the web view's creation to its teardown. Only the
// first outcome counts: WebKit reports a failed load or print and then
// "finished" as well.
struct Job {
  RenderSource source;
  PageSetup setup;
  RenderLimits limits;
  Done<Bytes> done;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitPrintOperation* op = nullptr;
  WebKitDownload* download = nullptr;  // a web address that answers with a PDF
  bool download_over = false;          // it finished or failed
  std::shared_ptr<bool> fetched;       // set when the answer is that download's bytes
  std::string answered_type;           // that answer's MIME type
  bool requested = false;              // a request for the address went out
  guint timer = 0;
  std::string scratch;
  bool printing = false;
  bool over = false;
};

gboolean tear_down(gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->op) g_object_unref(job->op);
  if (job->download) g_object_unref(job->download);
  if (job->view) webkit_web_view_stop_loading(job->view);
  if (job->window) gtk_widget_destroy(job->window);
  delete job;
  return G_SOURCE_REMOVE;
}

void finish(Job* job, Result<Bytes> result) {
  if (job->over) return;
  job->over = true;
  if (job->timer) g_source_remove(job->timer);
  job->timer = 0;
  if (job->view) {
    g_signal_handlers_disconnect_by_data(job->view, job);
    g_object_set_data(G_OBJECT(job->view), kJobKey, nullptr);
  }
  if (job->op) g_signal_handlers_disconnect_by_data(job->op, job);
  if (job->download) {
    g_signal_handlers_disconnect_by_data(job->download, job);
    if (!job->download_over) webkit_download_cancel(job->download);
  }
  if (!job->scratch.empty()) ::unlink(job->scratch.c_str());
  Done<Bytes> done = std::move(job->done);
  // The view and the print operation go once their signal has returned.
  g_idle_add(tear_down, job);
  done(std::move(result));
}

// The scratch file's bytes; a printed one must be a PDF.
Result<Bytes> read_scratch(const std::string& path, bool printed = true) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    std::string why = error->message;
    g_error_free(error);
    return err("could not read the generated PDF back from disk: " + why);
  }
  Bytes bytes(reinterpret_cast<std::uint8_t*>(contents), reinterpret_cast<std::uint8_t*>(contents) + length);
  g_free(contents);
  // A print that wrote nothing is no PDF.
  if (printed && (bytes.size() < 5 || std::string_view(reinterpret_cast<const char*>(bytes.data()), 5) != "%PDF-"))
    return err("Could not generate the PDF from this page.");
  return bytes;
}

void on_print_failed(WebKitPrintOperation*, GError*, gpointer data) {
  finish(static_cast<Job*>(data), err("Could not generate the PDF from this page."));
}

void on_print_finished(WebKitPrintOperation*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->over) return;
  finish(job, read_scratch(job->scratch));
}

gboolean on_print_timeout(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->timer = 0;
  finish(job, err("Rendering the page took too long."));
  return G_SOURCE_REMOVE;
}

void start_print(Job* job) {
  job->printing = true;
  if (job->timer) g_source_remove(job->timer);
  job->timer = 0;
  job->scratch = scratch_path();
  if (Status created = create_private_file(job->scratch); !created) {
    job->scratch.clear();
    return finish(job, err("could not create the scratch PDF: " + created.error()));
  }
  const double w = paper_width(job->setup.paper);
  const double h = paper_height(job->setup.paper);
  const double m = job->setup.margin_pts;
  GtkPaperSize* paper = gtk_paper_size_new_custom("qvpdf-created", "Created PDF", w, h, GTK_UNIT_POINTS);
  GtkPageSetup* page = gtk_page_setup_new();
  gtk_page_setup_set_orientation(page, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_paper_size(page, paper);
  gtk_page_setup_set_top_margin(page, m, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(page, m, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(page, m, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(page, m, GTK_UNIT_POINTS);

  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(job->scratch.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set_paper_size(settings, paper);
  gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_print_settings_set_scale(settings, 100);
  gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);

  job->op = webkit_print_operation_new(job->view);
  webkit_print_operation_set_page_setup(job->op, page);
  webkit_print_operation_set_print_settings(job->op, settings);
  g_object_unref(settings);
  g_object_unref(page);
  gtk_paper_size_free(paper);
  g_signal_connect(job->op, "failed", G_CALLBACK(on_print_failed), job);
  g_signal_connect(job->op, "finished", G_CALLBACK(on_print_finished), job);
  job->timer = g_timeout_add(guint(job->limits.print.count()), on_print_timeout, job);
  webkit_print_operation_print(job->op);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* job = static_cast<Job*>(data);
  // Handing a PDF answer to a download ends the page load.
  if (job->download || !job->answered_type.empty()) return TRUE;
  finish(job, err(std::string("The page failed to load: ") + error->message));
  return TRUE;  // no stock error page
}

const char* status_phrase(guint status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

// Why a web address's page is no page to print: the web view opened nothing
// for it (a port it refuses, for one: it shows a blank page instead), or the
// server answered with an error page. Empty when the page is the server's own.
std::string page_failure(const Job* job) {
  WebKitWebResource* main = webkit_web_view_get_main_resource(job->view);
  WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
  // Reached, the server sent the load where the web view would not follow.
  if (!response && job->requested) return kDroppedRedirect;
  if (!response)
    return "The page failed to load: the web view would not open this address (its port may be one that browsers "
           "block).";
  const guint status = webkit_uri_response_get_status_code(response);
  if (status < 400) return "";
  const char* phrase = status_phrase(status);
  return "The page failed to load: the server answered " + std::to_string(status) +
         (phrase ? std::string(" ") + phrase : std::string()) + ".";
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->over || job->printing || job->download || !job->answered_type.empty()) return;
  const bool loaded = event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED;
  if (job->source.kind == RenderSource::Kind::Url && loaded) {
    if (std::string failure = page_failure(job); !failure.empty()) return finish(job, err(failure));
  }
  if (event == WEBKIT_LOAD_FINISHED) start_print(job);
}

gboolean on_load_timeout(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->timer = 0;
  finish(job, err("The page took too long to load."));
  return G_SOURCE_REMOVE;
}

// The media type without its parameters, compared as HTTP compares it: in
// any letter case.
bool is_pdf_type(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && g_ascii_isspace(type.back())) type.remove_suffix(1);
  while (!type.empty() && g_ascii_isspace(type.front())) type.remove_prefix(1);
  const auto same = [&](std::string_view name) {
    return type.size() == name.size() && g_ascii_strncasecmp(type.data(), name.data(), name.size()) == 0;
  };
  return same("application/pdf") || same("application/x-pdf");
}

// The answer asks to be saved as a file rather than shown.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  char* disposition = nullptr;
  if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

// A PDF's bytes: its header within the first 1024 bytes, as readers allow.
bool looks_like_pdf(const Bytes& bytes) {
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1024));
  return head.find("%PDF-") != std::string_view::npos;
}

// The main resource's answer: a PDF, or any file the web view cannot show,
// is fetched whole by a download (under the load's deadline) instead of
// being shown in a viewer and printed.
bool fetch_instead_of_showing(Job* job, WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (webkit_uri_response_get_status_code(response) >= 400) return false;
  const char* type = webkit_uri_response_get_mime_type(response);
  const std::string mime = type ? type : "";
  const bool shown = webkit_response_policy_decision_is_mime_type_supported(decision);
  if (!is_pdf_type(mime) && shown && is_attachment(response)) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    finish(job, err(kAttachmentPage));
    return true;
  }
  if (!is_pdf_type(mime) && shown) return false;
  job->answered_type = mime.empty() ? "of no stated type" : mime;
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->over || job->printing || job->source.kind != RenderSource::Kind::Url) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return fetch_instead_of_showing(job, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  return FALSE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->scratch = scratch_path();
  if (Status created = create_private_file(job->scratch); !created) {
    job->scratch.clear();
    finish(job, err("could not create the scratch PDF: " + created.error()));
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(job->scratch.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_data(WebKitDownload* download, guint64, gpointer data) {
  if (webkit_download_get_received_data_length(download) > kMaxWebPdfBytes)
    finish(static_cast<Job*>(data), err("The PDF at this address is larger than " +
                                        std::to_string(kMaxWebPdfBytes >> 20) + " MB, too large to open."));
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  static_cast<Job*>(data)->download_over = true;
  finish(static_cast<Job*>(data), err(std::string("The PDF at this address could not be fetched: ") + error->message));
}

void on_download_finished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->download_over = true;
  if (job->over) return;
  Result<Bytes> bytes = read_scratch(job->scratch, false);
  if (bytes.ok() && !looks_like_pdf(bytes.value()))
    return finish(job, err(is_pdf_type(job->answered_type)
                               ? "The address answered that it sent a PDF, but its data is not a PDF."
                               : "The page failed to load: the address answered with a file (" + job->answered_type +
                                     ") that is neither a web page nor a PDF."));
  if (bytes.ok() && job->fetched) *job->fetched = true;
  finish(job, std::move(bytes));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto* job = view ? static_cast<Job*>(g_object_get_data(G_OBJECT(view), kJobKey)) : nullptr;
  // Only the answer handed over above is fetched; nothing else downloads.
  if (!job || job->over || job->download || job->answered_type.empty()) return webkit_download_cancel(download);
  job->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
  g_signal_connect(download, "received-data", G_CALLBACK(on_download_data), job);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), job);
}

// A request for the address went out: the server was reached, so a load
// that ends without a page was sent elsewhere, not refused for its port.
void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer data) {
  static_cast<Job*>(data)->requested = true;
}

// The web view drops a redirect to an address a web page may not open (a
// file: or data: address, for one) without a word: the load stops and the
// view's address empties. That is refused at once, not left to the
// deadline. An address it will not open at all (a port browsers block)
// empties it too, but before any request is sent.
void on_address_changed(GObject* view, GParamSpec*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->over || job->printing || job->download || !job->answered_type.empty()) return;
  if (job->source.kind != RenderSource::Kind::Url) return;
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  if (uri && *uri) return;
  if (webkit_web_view_get_main_resource(WEBKIT_WEB_VIEW(view))) return finish(job, err(kDroppedRedirect));
  finish(job, err(page_failure(job)));
}

// Images decoded as the page paints: decoded on threads of their own, a
// large one could still be missing when the page is printed after loading.
void decode_images_when_painted(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "LargeImageAsyncDecoding")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

void render_on_main_thread(const RenderSource& source, const PageSetup& setup, const RenderLimits& limits,
                           Done<Bytes> done, std::shared_ptr<bool> fetched) {
  if (source.kind == RenderSource::Kind::Url && !g_uri_is_valid(source.text.c_str(), G_URI_FLAGS_NONE, nullptr))
    return done(err(kBadWebAddress));
  auto* job = new Job{source, setup, limits, std::move(done)};
  job->fetched = std::move(fetched);
  const int w = int(std::ceil(paper_width(setup.paper)));
  const int h = int(std::ceil(paper_height(setup.paper)));
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  decode_images_when_painted(settings);
  job->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", conversion_context(),
                                           "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  job->window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(job->window), w, h);
  gtk_widget_set_size_request(GTK_WIDGET(job->view), w, h);
  gtk_container_add(GTK_CONTAINER(job->window), GTK_WIDGET(job->view));
  gtk_widget_show_all(job->window);
  g_object_set_data(G_OBJECT(job->view), kJobKey, job);
  g_signal_connect(job->view, "decide-policy", G_CALLBACK(on_decide_policy), job);
  g_signal_connect(job->view, "notify::uri", G_CALLBACK(on_address_changed), job);
  g_signal_connect(job->view, "load-changed", G_CALLBACK(on_load_changed), job);
  g_signal_connect(job->view, "load-failed", G_CALLBACK(on_load_failed), job);
  g_signal_connect(job->view, "resource-load-started", G_CALLBACK(on_resource_load_started), job);
  job->timer = g_timeout_add(guint(limits.load.count()), on_load_timeout, job);
  if (source.kind == RenderSource::Kind::Url)
    webkit_web_view_load_uri(job->view, source.text.c_str());
  else
    webkit_web_view_load_html(job->view, source.text.c_str(), nullptr);
}

namespace {

Result<Bytes> render_claimed(const PostToMain& post, const RenderSource& source, const PageSetup& setup,
                             const RenderLimits& limits, bool* fetched) {
  bool idle = false;
  if (!render_in_flight.compare_exchange_strong(idle, true)) return err(kRenderBusy);
  Claim claim;
  // Written on the main thread before the answer is handed over.
  auto was_fetched = std::make_shared<bool>(false);
  auto result = run_on_main_thread<Bytes>(post, "rendering", [source, setup, limits, was_fetched](Done<Bytes> done) {
    render_on_main_thread(source, setup, limits, std::move(done), was_fetched);
  });
  if (fetched) *fetched = *was_fetched;
  return result;
}

}  // namespace

Result<Bytes> render(const PostToMain& post, const RenderSource& source, const PageSetup& setup,
                     const RenderLimits& limits) {
  return render_claimed(post, source, setup, limits, nullptr);
}

Result<Bytes> render_url_to_pdf(const PostToMain& post, const std::string& url, const PageSetup& setup,
                                const RenderLimits& limits, bool* fetched) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return err(kBadWebAddress);
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!scheme_char(c)) return err(kBadWebAddress);
    scheme += char(g_ascii_tolower(c));
  }
  if (scheme != "http" && scheme != "https") return err(kBadWebAddress);
  return render_claimed(post, RenderSource{RenderSource::Kind::Url, url}, setup, limits, fetched);
}

}  // namespace qv::create
