/*
 * Serves two bridge commands: one opens a window on a print page whose URL carries the document,
 * page sizes and range, the other builds a PrintJob from its arguments and hands it to the main
 * thread. Both pass their sizes through check_page_sizes, so there is one size per page and each
 * side is positive and finite. The second command answers through a deferred PrintReply, once
 * print_window has returned.
 */
#include "lib/host/print.h"

#include "lib/app_context.h"
#include "lib/bridge/app_hooks.h"

#include "engine/engine_thread.h"
#include "lib/host/print_job.h"

#include <glib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

namespace qv::lib {

namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// Answers once; unanswered when dropped, it answers that printing never started.
class PrintReply {
 public:
  explicit PrintReply(Responder respond) : respond_(std::move(respond)) {}
  // Runs when the last shared holder goes, for instance if the posted task is dropped without
  // running, so the caller still gets an answer.
  ~PrintReply() {
    if (respond_) respond_(error_reply("print setup did not complete"));
  }
  void operator()(Reply reply) {
    // Empties respond_ before calling it, so neither a second reply nor the destructor can answer
    // again.
    if (respond_) std::exchange(respond_, nullptr)(std::move(reply));
  }

 private:
  Responder respond_;
};

}  // namespace

// Writes the shortest plain decimal that reads back as the same value, with no exponent and no
// locale: 612.0 gives "612", 595.28 gives "595.28". A value too long for the 64 characters gives
// "0".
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

// Document 7 with pages of 612 x 792 and 595.5 x 842 and the range "1-2,5" gives
// print.html?doc=7&pages=2&sizes=612x792,595.5x842&range=1-2%2C5. An empty range leaves its
// parameter out.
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

void register_print_commands(CommandTable& table) {
  // Replaces any print window with a new one on the print page; the page
  // asks for the dialog itself.
  table.add("open_print_window", Lane::Main, [](Call& c) {
    const auto doc_id = c.arg<std::uint64_t>("docId");
    const auto page_count = c.arg<std::uint16_t>("pageCount");
    const auto pairs = c.arg<std::vector<std::array<double, 2>>>("pageSizes");
    const auto range = c.arg<std::optional<std::string>>("range");
    std::vector<PageSize> sizes;
    for (const auto& p : pairs) sizes.emplace_back(p[0], p[1]);
    // Checked before the old window is destroyed, so a request with bad sizes leaves it open.
    if (Status checked = check_page_sizes(page_count, sizes); !checked) return answer(checked);

    AppHooks& app = c.app();
    // Goes first because the new window takes the same label.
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

  // Checks the job, then opens the dialog over the calling window and
  // answers once it is shown; the pages are drawn while the job prints.
  table.add({"print_current_window", Lane::Async, "print setup failed: "}, [](Call& c) {
    const double width = c.arg<double>("paperWidth");
    const double height = c.arg<double>("paperHeight");
    if (!positive_finite(width) || !positive_finite(height)) throw CallError("invalid print paper dimensions");
    const auto doc = c.arg<std::uint64_t>("docId");
    const auto indices = c.arg<std::vector<std::uint16_t>>("pageIndices");
    const auto pairs = c.arg<std::vector<std::array<double, 2>>>("pageSizes");
    std::vector<PageSize> sizes;
    for (const auto& p : pairs) sizes.emplace_back(p[0], p[1]);
    // The upper bound is tested before the cast to 16 bits: 65537 indices would otherwise wrap to
    // 1 and could pass with a single page size.
    if (indices.empty() || indices.size() > 0xffff || !check_page_sizes(std::uint16_t(indices.size()), sizes))
      throw CallError("invalid print page dimensions");

    PrintJob job{c.engine()};
    job.doc = doc;
    job.paper_width = width;
    job.paper_height = height;
    for (std::size_t i = 0; i < indices.size(); ++i) job.pages.push_back({indices[i], sizes[i].first, sizes[i].second});
    // A document closed since the window opened fails before any dialog.
    Status open = job.engine.run<Unit>(engine::Queue::Background, [doc](engine::EngineThread& e) -> Status {
      if (!e.find(doc)) return err("unknown doc_id " + std::to_string(doc));
      return ok_status();
    });
    if (!open) throw CallError(kPrintPreparationFailed + open.error());

    // Copied because the failure handler and the posted task can run after this handler has
    // returned.
    const std::string label = c.window();
    EventSink* events = &c.events();
    job.failed = [events, label](const std::string& error) { events->emit(label, "print-failed", Json(error)); };
    AppHooks* app = &c.app();
    auto reply = std::make_shared<PrintReply>(c.defer());
    // Held by a shared pointer so that the task can be copied, while the job itself is moved out
    // when the task runs.
    auto held = std::make_shared<PrintJob>(std::move(job));
    c.post_to_main([app, label, held, reply] { (*reply)(answer(app->print_window(label, std::move(*held)))); });
    return null_reply();
  });
}

}  // namespace qv::lib
