#include "lib/host/print_job.h"

#include "engine/documents.h"
#include "engine/page_workers.h"
#include "engine/raster_size.h"
#include "engine/render_budget.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace qv::lib {

namespace {

// Sheets drawn ahead of the one printing (fewer for large pages, so their
// images stay within the byte budget), and the threads drawing them.
constexpr int kAhead = 2;
constexpr double kAheadBytes = 96.0 * (1 << 20);
constexpr int kDrawThreads = kAhead + 1;

// The paper a sheet prints on, in points.
struct Paper {
  double width = 0, height = 0;
};

// About the bytes of a sheet's image on the paper: 3 a pixel drawn, 4 in cairo.
double sheet_bytes(const PrintedPage& page, Paper paper) {
  const engine::RasterSize s = engine::print_picture_size(page.width, page.height, paper.width, paper.height);
  return double(s.width) * double(s.height) * 7;
}

// A sheet's page image as a cairo surface, or why it could not be drawn.
struct Drawn {
  struct Free {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };
  std::unique_ptr<cairo_surface_t, Free> image;
  std::string error;
};

// The engine's pixels as a cairo image (on the drawing thread, so the
// main loop only paints).
Drawn to_surface(const engine::PageImage& image) {
  Drawn drawn;
  drawn.image.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width(), image.height()));
  if (cairo_surface_status(drawn.image.get()) != CAIRO_STATUS_SUCCESS) return {nullptr, "render failed: out of memory"};
  cairo_surface_flush(drawn.image.get());
  std::uint8_t* rows = cairo_image_surface_get_data(drawn.image.get());
  const int stride = cairo_image_surface_get_stride(drawn.image.get());
  const int n = image.components();
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* px = image.samples() + y * image.stride();
    auto* d = reinterpret_cast<std::uint32_t*>(rows + std::size_t(y) * stride);
    for (int x = 0; x < image.width(); ++x, px += n) {
      const std::uint32_t r = px[0], g = n >= 3 ? px[1] : r, b = n >= 3 ? px[2] : r;
      d[x] = 0xff000000u | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(drawn.image.get());
  return drawn;
}

// What the engine draws for one sheet on its paper, drawn on this thread
// from its own copy of the document (page_workers.h), so that several sheets
// draw at once.
Drawn draw_sheet(const engine::DocCopy& copy, const PrintedPage& page, Paper paper) {
  auto image = print_picture(copy, page, paper.width, paper.height);
  if (!image) return {nullptr, image.error()};
  return to_surface(*image);
}

// The page image centred on the sheet, shrunk to fit it, never enlarged.
void paint_sheet(GtkPrintContext* context, const PrintedPage& page, cairo_surface_t* image) {
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  const double sheet_w = gtk_print_context_get_width(context), sheet_h = gtk_print_context_get_height(context);
  const double s = std::min({1.0, sheet_w / page.width, sheet_h / page.height});
  const double w = page.width * s, h = page.height * s;
  cairo_save(cr);
  cairo_translate(cr, (sheet_w - w) / 2, (sheet_h - h) / 2);
  cairo_scale(cr, w / cairo_image_surface_get_width(image), h / cairo_image_surface_get_height(image));
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// One print run. The GTK side runs on the main thread; the drawing threads
// only take sheet numbers and hand back images through the main loop.
class PrintRun : public std::enable_shared_from_this<PrintRun> {
 public:
  explicit PrintRun(PrintJob job) : job_(std::move(job)) {}

  void start_threads() {
    for (int i = 0; i < kDrawThreads; ++i)
      threads_.emplace_back([self = shared_from_this()] { self->draw_loop(); });
  }

  // Ends the drawing threads without waiting for them: a sheet still being
  // drawn is dropped when it comes back (the threads hold the run till then).
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      todo_.clear();
    }
    // A sheet being drawn stops where it is.
    cancel_->store(true);
    wake_.notify_all();
    for (auto& t : threads_) t.detach();
    threads_.clear();
    finished_ = true;
    ready_.clear();
  }

  static void on_draw_page(GtkPrintOperation* op, GtkPrintContext* context, int nr, gpointer data) {
    static_cast<PrintRun*>(data)->draw_page(op, context, nr);
  }

  static void on_done(GtkPrintOperation* op, GtkPrintOperationResult result, gpointer data) {
    auto* run = static_cast<PrintRun*>(data);
    if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
      GError* error = nullptr;
      gtk_print_operation_get_error(op, &error);
      g_printerr("printing failed: %s\n", error ? error->message : "unknown error");
      if (error) g_error_free(error);
    }
    run->stop();
    g_object_unref(op);
  }

  bool finished() const { return finished_; }

  GtkPrintOperation* op = nullptr;

 private:
  void draw_page(GtkPrintOperation* op, GtkPrintContext* context, int nr) {
    context_ = context;
    current_ = nr;
    // The paper chosen in the dialog, which the sheets are drawn for.
    paper_ = {gtk_print_context_get_width(context), gtk_print_context_get_height(context)};
    // Only this sheet and the ones just after it stay drawn.
    for (auto it = ready_.begin(); it != ready_.end();)
      it = it->first == nr || wanted_ahead(it->first) ? std::next(it) : ready_.erase(it);
    auto it = ready_.find(nr);
    if (it != ready_.end()) {
      Drawn drawn = std::move(it->second);
      ready_.erase(it);
      ask_ahead(nr);
      paint(nr, drawn);
      return;
    }
    gtk_print_operation_set_defer_drawing(op);
    waiting_ = nr;
    ask(nr);
    ask_ahead(nr);
  }

  bool wanted_ahead(int k) const { return k > current_ && k <= current_ + kAhead; }

  void ask(int k) {
    if (k < 0 || k >= int(job_.pages.size()) || ready_.count(k) || asked_.count(k)) return;
    asked_.insert(k);
    {
      std::lock_guard lock(mutex_);
      todo_.push_back({k, paper_});
    }
    wake_.notify_one();
  }

  void ask_ahead(int nr) {
    double bytes = 0;
    for (int k = nr + 1; k <= nr + kAhead && k < int(job_.pages.size()); ++k) {
      bytes += sheet_bytes(job_.pages[k], paper_);
      if (bytes > kAheadBytes) break;
      ask(k);
    }
  }

  // Paints the sheet, or cancels the run when its page could not be drawn.
  void paint(int nr, Drawn& drawn) {
    if (drawn.image) return paint_sheet(context_, job_.pages[nr], drawn.image.get());
    fail(drawn.error);
  }

  void fail(const std::string& error) {
    g_printerr("printing stopped: %s\n", error.c_str());
    gtk_print_operation_cancel(op);
    if (job_.failed) job_.failed(error);
  }

  // A sheet came back from a drawing thread (main thread).
  void arrived(int nr, Drawn drawn) {
    if (finished_) return;
    asked_.erase(nr);
    if (nr == waiting_) {
      waiting_ = -1;
      paint(nr, drawn);
      gtk_print_operation_draw_page_finish(op);
    } else if (wanted_ahead(nr)) {
      ready_[nr] = std::move(drawn);
    }
  }

  // The document as the run prints it, taken from the engine once for all
  // the drawing threads.
  Result<engine::DocSource> source() {
    std::lock_guard lock(source_mutex_);
    if (!source_) {
      const engine::DocId doc = job_.doc;
      source_ = job_.engine.run<engine::DocSource>(
          engine::Queue::Background, [doc](engine::EngineThread& e) { return engine::DocSource::of(e, doc); });
    }
    return *source_;
  }

  // This thread's copy of the document, opened at its first sheet.
  Result<const engine::DocCopy*> copy(std::optional<engine::DocCopy>& mine) {
    if (!mine) {
      auto from = source();
      if (!from) return Error{from.error()};
      auto opened = engine::DocCopy::open(*from);
      if (!opened) return Error{"render failed: " + opened.error()};
      mine.emplace(std::move(opened).value());
    }
    return &*mine;
  }

  void draw_loop() {
    // The run's budget: its end stops this thread's drawing and allocations.
    engine::JobBudget budget(cancel_, engine::job_memory(0));
    std::optional<engine::DocCopy> mine;
    for (;;) {
      Sheet sheet;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
        if (stopping_) return;
        sheet = todo_.front();
        todo_.pop_front();
      }
      const int nr = sheet.nr;
      Drawn drawn;
      try {
        auto copy_of = copy(mine);
        if (copy_of) drawn = draw_sheet(**copy_of, job_.pages[nr], sheet.paper);
        else drawn.error = copy_of.error();
      } catch (const std::bad_alloc&) {
        drawn.error = "render failed: out of memory";
      }
      struct Delivery {
        std::shared_ptr<PrintRun> run;
        int nr;
        Drawn drawn;
      };
      auto* d = new Delivery{shared_from_this(), nr, std::move(drawn)};
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* d = static_cast<Delivery*>(p);
            d->run->arrived(d->nr, std::move(d->drawn));
            return G_SOURCE_REMOVE;
          },
          d, [](gpointer p) { delete static_cast<Delivery*>(p); });
    }
  }

  // A sheet to draw and the paper it prints on.
  struct Sheet {
    int nr = 0;
    Paper paper;
  };

  PrintJob job_;
  // Main thread.
  GtkPrintContext* context_ = nullptr;
  Paper paper_;
  int current_ = -1, waiting_ = -1;
  std::map<int, Drawn> ready_;
  std::set<int> asked_;
  bool finished_ = false;
  std::vector<std::thread> threads_;
  // Shared with the drawing threads.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Sheet> todo_;
  bool stopping_ = false;
  std::mutex source_mutex_;
  std::optional<Result<engine::DocSource>> source_;
  const std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

// The dialog's first settings: the last ones given by a test (a key file of
// GTK's print settings), else GTK's defaults.
GtkPrintSettings* initial_settings() {
  if (const char* file = std::getenv("QVPDF_TEST_PRINT_SETTINGS"); file && *file) {
    if (GtkPrintSettings* s = gtk_print_settings_new_from_file(file, nullptr)) return s;
  }
  return gtk_print_settings_new();
}

}  // namespace

Result<engine::PageImage> print_picture(const engine::DocCopy& copy, const PrintedPage& page, double paper_w_pt,
                                        double paper_h_pt) {
  const std::uint32_t width = print_width_px(page.width, page.height, paper_w_pt, paper_h_pt);
  return engine::draw_page_image(copy.ctx(), copy.doc(), copy.id(), page.index, width, false, {},
                                 engine::Picture::Print);
}

Result<engine::PageImage> draw_print_picture(const engine::EngineHandle& engine, engine::DocId doc,
                                             const PrintedPage& page, double paper_w_pt, double paper_h_pt) {
  auto source = engine.run<engine::DocSource>(engine::Queue::Background,
                                              [doc](engine::EngineThread& e) { return engine::DocSource::of(e, doc); });
  if (!source) return Error{source.error()};
  auto copy = engine::DocCopy::open(*source);
  if (!copy) return Error{"render failed: " + copy.error()};
  return print_picture(*copy, page, paper_w_pt, paper_h_pt);
}

std::uint32_t print_width_px(double width_pt, double height_pt, double paper_w_pt, double paper_h_pt) {
  return std::uint32_t(engine::print_picture_size(width_pt, height_pt, paper_w_pt, paper_h_pt).width);
}

Status start_page_print(GtkWindow* window, PrintJob job) {
  if (!window) return err("print window is unavailable");
  const double paper_width = job.paper_width, paper_height = job.paper_height;
  const int sheets = int(job.pages.size());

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

  GtkPrintOperation* op = gtk_print_operation_new();
  gtk_print_operation_set_default_page_setup(op, setup);
  gtk_print_operation_set_print_settings(op, settings);
  gtk_print_operation_set_n_pages(op, sheets);
  gtk_print_operation_set_use_full_page(op, TRUE);
  gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
  gtk_print_operation_set_allow_async(op, TRUE);
  g_object_unref(settings);
  g_object_unref(setup);
  gtk_paper_size_free(paper);

  auto run = std::make_shared<PrintRun>(std::move(job));
  run->op = op;
  // The operation owns the run; the drawing threads hold it while they draw.
  auto* owner = new std::shared_ptr<PrintRun>(run);
  g_object_set_data_full(G_OBJECT(op), "qv-print-run", owner,
                         [](gpointer p) { delete static_cast<std::shared_ptr<PrintRun>*>(p); });
  g_signal_connect(op, "draw-page", G_CALLBACK(PrintRun::on_draw_page), run.get());
  g_signal_connect(op, "done", G_CALLBACK(PrintRun::on_done), run.get());
  run->start_threads();

  // With asynchronous runs the dialog shows and this returns at once; "done"
  // comes once the job is sent, cancelled or failed.
  GError* error = nullptr;
  const GtkPrintOperationResult result =
      gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, window, &error);
  if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    if (!run->finished()) {
      run->stop();
      g_object_unref(op);
    }
    return err("could not open the print dialog: " + text);
  }
  return ok_status();
}

}  // namespace qv::lib
