#include "create/commands/create_commands.h"

#include "create/capture.h"
#include "create/clipboard_pdf.h"
#include "create/html.h"
#include "create/image_pdf.h"
#include "create/image_png.h"
#include "create/scanner.h"
#include "create/scratch.h"
#include "create/webpdf.h"
#include "engine/engine_thread.h"
#include "engine/mupdf.h"
#include "engine/written_pdf.h"
#include "lib/bridge/app_hooks.h"
#include "util/stack_thread.h"
#include "create/source_files.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace qv::lib {

namespace {

create::PostToMain poster(Call& c) {
  return [&c](std::function<void()> f) { c.post_to_main(std::move(f)); };
}

// Runs f with the desktop program on the main thread and answers its result;
// false without it (a bridge with no windows).
bool with_app_on_main(Call& c, std::function<bool(AppHooks&)> f) {
  AppHooks* app = nullptr;
  try {
    app = &c.app();
  } catch (const CallError&) {
    return false;
  }
  auto done = create::run_on_main_thread<bool>(poster(c), "window", [app, f](create::Done<bool> d) { d(f(*app)); });
  return done && *done;
}

// Shows the main window again after a capture, asking twice at most.
void restore_main_window(Call& c) {
  auto show = [](AppHooks& app) { return app.show_window("main"); };
  if (with_app_on_main(c, show)) return;
  std::fputs("create_pdf_from_capture: failed to restore the main window, retrying: no window labelled \"main\"\n",
             stderr);
  if (with_app_on_main(c, show)) return;
  std::fputs("create_pdf_from_capture: main window restore failed again, giving up: no window labelled \"main\"\n",
             stderr);
}

// The main window's web view; null without the desktop program or the window.
GtkWidget* main_view(Call& c) {
  try {
    return c.app().window_view("main");
  } catch (const CallError&) {
    return nullptr;
  }
}

// A made PDF is answered once it reads back as other readers read it; one
// that came from elsewhere as it is, with `broken` when it does not.
Reply pdf_reply(Result<Bytes> pdf, const char* broken = nullptr) {
  if (pdf) {
    mu::Context context = mu::Context::clone_for_thread();
    if (!context) return answer(Result<Bytes>(Error{"the PDF library could not start"}), bytes_reply);
    auto pages = engine::pdf_page_count(context.get(), *pdf);
    engine::WrittenExpect expect;
    if (pages) expect.pages = *pages;
    if (Status s = engine::verify_written_pdf(context.get(), *pdf, expect); !s) pdf = Error{broken ? broken : s.error()};
  }
  return answer(std::move(pdf), bytes_reply);
}

Reply html_to_pdf(Call& c, Result<std::string> html, const create::PageSetup& setup) {
  if (!html) return error_reply(html.error());
  create::RenderSource source{create::RenderSource::Kind::Html, std::move(html).value()};
  return pdf_reply(create::render(poster(c), source, setup));
}

}  // namespace

void register_create_commands(CommandTable& table) {
  table.add({"create_pdf_from_web_page", Lane::Async, "PDF from Web Page task failed: "}, [](Call& c) {
    auto url = c.arg<std::string>("url");
    auto setup = c.arg<create::PageSetup>("setup");
    bool fetched = false;
    auto pdf = create::render_url_to_pdf(poster(c), url, setup, {}, &fetched);
    return pdf_reply(std::move(pdf), fetched ? create::kBrokenWebPdf : nullptr);
  });
  table.add({"create_pdf_from_text_file", Lane::Async, "PDF from text task failed: "}, [](Call& c) {
    auto path = c.arg<FilePath>("path").value;
    auto kind_word = c.arg<std::string>("kind");
    auto setup = c.arg<create::PageSetup>("setup");
    const std::string name = create::display_name(path);
    const auto kind = create::text_kind(kind_word);
    if (!kind) return error_reply("\"" + name + "\" has an unsupported text kind \"" + kind_word + "\".");
    auto text = create::read_utf8_text(path);
    if (!text) return error_reply(text.error());
    return html_to_pdf(c, create::html_for_text(*text, *kind, setup), setup);
  });
  table.add({"create_pdf_from_rtf_file", Lane::Async, "PDF from RTF task failed: "}, [](Call& c) {
    auto path = c.arg<FilePath>("path").value;
    auto setup = c.arg<create::PageSetup>("setup");
    return html_to_pdf(c, create::rtf_file_to_html(path), setup);
  });
  table.add({"create_pdf_from_clipboard", Lane::Async, "PDF from clipboard task failed: "}, [](Call& c) {
    auto pdf = create::clipboard_to_pdf(poster(c));
    if (!pdf) return error_reply(pdf.error());
    return pdf->has_value() ? bytes_reply(std::move(**pdf)) : null_reply();
  });
  table.add({"image_to_png", Lane::Async, "image conversion task failed: "}, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    return answer(create::image_to_png(bytes), bytes_reply);
  });
  table.add({"image_to_pdf", Lane::Async, "image conversion task failed: "}, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    return pdf_reply(create::image_to_pdf(bytes));
  });
  // A PDF the page library cannot read as it stands, as the viewer reads it.
  table.add("copy_pdf_as_shown", Lane::Worker, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    mu::Context context = mu::Context::clone_for_thread();
    if (!context) return error_reply("the PDF library could not start");
    return answer(engine::rewrite_as_shown(context.get(), bytes), bytes_reply);
  });
  table.add({"create_pdf_from_capture", Lane::Async, "Screen capture task failed: "}, [](Call& c) {
    const auto kind = c.arg<create::CaptureKind>("kind");
    // The window is out of the way (and off the screen) before the tool starts.
    const bool hidden = with_app_on_main(c, [](AppHooks& app) { return app.hide_window("main"); });
    if (hidden) g_usleep(150 * 1000);
    auto png = create::run_capture(kind);
    if (hidden) restore_main_window(c);
    if (!png) return error_reply(png.error());
    return png->has_value() ? bytes_reply(std::move(**png)) : null_reply();
  });
  table.add({"create_pdf_portfolio", Lane::Async, "portfolio build task failed: "}, [](Call& c) {
    auto items = c.arg<std::vector<create::PortfolioItem>>("items");
    EventSink* events = &c.events();
    // Emitted from the engine thread; the sink posts it to the main loop.
    create::PortfolioProgress progress = [events](std::uint32_t done, std::uint32_t total) {
      Json p = Json::object();
      p["done"] = done;
      p["total"] = total;
      events->emit("main", "portfolio-progress", std::move(p));
    };
    // The items are its own bytes, so it is built here with a context of its
    // own and the engine goes on serving the open documents meanwhile.
    Result<Bytes> pdf = Error{"Could not start the portfolio: the library context cannot be created"};
    run_with_stack(kDeepStack, [&] {
      mu::Context ctx = mu::Context::clone_for_thread();
      if (ctx) pdf = create::build_portfolio(ctx.get(), items, progress);
    });
    return pdf_reply(std::move(pdf));
  });
  table.add("open_scanner_panel", Lane::Main, [](Call& c) {
    GtkWidget* view = main_view(c);
    GtkWidget* top = view ? gtk_widget_get_toplevel(view) : nullptr;
    return answer(create::scanner::open_scanner_panel(c.events(), top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr));
  });
  table.add("show_share_sheet", Lane::Main, [](Call& c) {
    auto path = c.arg<FilePath>("path").value;
    auto rect = c.arg<create::share::ShareRect>("rect");
    return answer(create::share::show_share_sheet(path, rect, main_view(c)));
  });
}

}  // namespace qv::lib

namespace qv::create {

void attach(lib::StartupHooks& hooks) {
  hooks.command_areas.push_back(lib::register_create_commands);
  hooks.sweep_orphaned_scratch = [] { sweep_orphaned_scratch(g_get_tmp_dir()); };
  hooks.on_exit = [earlier = std::move(hooks.on_exit)] {
    if (earlier) earlier();
    scanner::shut_down();
  };
}

}  // namespace qv::create
