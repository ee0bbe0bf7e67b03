// The main loop never waits on the engine: while a long engine job runs,
// short commands are answered at once, engine commands queue off the main
// thread, progress events flow and cancel gets through.
#include "engine/engine_thread.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

using namespace qv;
using lib::Call;
using lib::CommandTable;
using lib::Lane;
using lib::Reply;
using test::error_of;
using test::json_of;

namespace {

// An export stand-in: claims the export slot and runs an engine job that
// reports progress until its cancel flag is set.
void register_long_export(CommandTable& t) {
  // The handler waits on the async lane while the job runs on the engine thread. The claim is a
  // local, so the slot is freed whenever the handler returns, and a second call in the meantime
  // gets the "already running" error.
  t.add("t_long_export", Lane::Async, [](Call& c) -> Reply {
    auto claim = c.states().export_state.claim();
    if (!claim) return lib::error_reply("An export is already running");
    engine::JobControl control;
    // The job watches the same flag that cancel_export sets through the export slot; with a flag
    // of its own it could not be stopped from outside.
    control.cancel = claim->job()->cancel;
    lib::EventSink& events = c.events();
    control.progress = [&events](std::uint32_t done, std::uint32_t total, const std::string& label) {
      events.emit("main", "export-progress", Json{{"done", done}, {"total", total}, {"label", label}});
    };
    auto done = c.engine().run_job<Unit>(
        engine::Queue::Interactive, control, [](engine::EngineThread&, const engine::JobControl& job) -> Status {
          // Has no end of its own: the total of 1000000 is just reported, and cancelling is the
          // one way out. Each round checks the flag before reporting, and the count starts at 0
          // with the label "Page 1".
          for (std::uint32_t page = 0;; ++page) {
            if (job.cancelled()) return Error{"cancelled"};
            job.report(page, 1000000, "Page " + std::to_string(page + 1));
            g_usleep(1000);
          }
        });
    return lib::answer(done);
  });
}

// A small state machine driven by a timer on the main loop. Each tick does at most one step and
// returns, since waiting inside it would stop the very loop under test.
struct Scenario {
  test::Bridge* bridge;
  GMainLoop* loop;
  int step = 0;
  int ticks = 0;
  int ticks_at_issue = 0;
  std::size_t events_at_issue = 0;
  test::Pending exporting, render, dirty, size, cancel, second_export;
  std::string failure;

  std::size_t progress_events() const { return bridge->sink.events().size(); }

  // Ends the loop and keeps the reason for the test body to check, because an ASSERT inside a
  // callback would leave just that callback.
  void fail(const std::string& why) {
    failure = why;
    g_main_loop_quit(loop);
  }

  void tick() {
    ++ticks;
    switch (step) {
      case 0:
        exporting = bridge->send("t_long_export", R"({"req":{}})");
        step = 1;
        break;
      case 1:
        // The first progress event proves that the job is running. Had the render been sent
        // earlier, it could have got to the engine first and finished.
        if (progress_events() == 0) break;
        // The job holds the engine thread now.
        render = bridge->send("render_page", R"({"docId":1,"pageIndex":0,"widthPx":64})");
        dirty = bridge->send("set_has_dirty", R"({"dirty":true})");
        size = bridge->send("file_size", R"({"path":"/"})");
        second_export = bridge->send("t_long_export", R"({"req":{}})");
        // Checked straight after sending, with no turn of the loop in between, so both commands
        // must be answered within the send itself.
        if (!dirty.done() || !size.done()) return fail("a short command waited");
        ticks_at_issue = ticks;
        events_at_issue = progress_events();
        step = 2;
        break;
      case 2:
        // 25 ticks of 2 ms are about 50 ms, while the job reports roughly once a millisecond, so
        // new events must have arrived by then.
        if (ticks - ticks_at_issue < 25) break;
        // The loop kept turning while the engine was busy.
        if (exporting.done() || render.done()) return fail("the long job ended by itself");
        if (progress_events() <= events_at_issue) return fail("no progress while the loop ran");
        cancel = bridge->send("cancel_export");
        if (!cancel.done()) return fail("cancel waited");
        step = 3;
        break;
      case 3:
        // The render can finish only after the cancelled job has let go of the engine thread, so
        // all three replies are awaited.
        if (exporting.done() && render.done() && second_export.done()) g_main_loop_quit(loop);
        break;
    }
  }
};

TEST(Threading, LongEngineJobLeavesTheMainLoopFree) {
  test::TempDir dir;
  std::string path = dir.file("a.pdf");
  test::write_file(path, test::make_pdf({test::text_page("a")}));
  test::Bridge bridge(register_long_export);
  ASSERT_EQ(json_of(bridge.call("open_document", R"({"path":)" + Json(path).dump() + "}")).substr(0, 11),
            R"({"doc_id":1)");

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Declared after the bridge and so destroyed before it, together with the pending replies it
  // holds.
  Scenario s{&bridge, loop};
  guint ticker = g_timeout_add(
      2, [](gpointer p) -> gboolean {
        static_cast<Scenario*>(p)->tick();
        return G_SOURCE_CONTINUE;
      },
      &s);
  guint guard = g_timeout_add_seconds(
      60, [](gpointer p) -> gboolean {
        static_cast<Scenario*>(p)->fail("timed out");
        return G_SOURCE_REMOVE;
      },
      &s);
  g_main_loop_run(loop);
  g_source_remove(ticker);
  g_source_remove(guard);
  g_main_loop_unref(loop);

  // Comes before any get(): if a step failed or the time ran out, some replies were never sent for
  // or have not arrived.
  ASSERT_EQ(s.failure, "");
  EXPECT_EQ(json_of(s.dirty.get()), "null");
  EXPECT_TRUE(bridge.states.has_dirty_tabs.load());
  EXPECT_EQ(json_of(s.cancel.get()), "null");
  EXPECT_EQ(error_of(s.exporting.get()), "cancelled");
  EXPECT_EQ(error_of(s.second_export.get()), "An export is already running");
  Reply page = s.render.get();
  ASSERT_EQ(page.kind, Reply::Kind::Raw);
  EXPECT_EQ(test::decode_image(page.raw).width, 64);
  // The cancelled export gave its claim back, so another one could start.
  EXPECT_FALSE(bridge.states.export_state.busy());

  // Progress came from the engine thread, to the main window, in order.
  auto events = bridge.sink.events();
  ASSERT_GT(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].event, "export-progress");
  EXPECT_EQ(events[0].payload.dump(), R"({"done":0,"total":1000000,"label":"Page 1"})");
  // Event i must carry the count i, so a lost, repeated or reordered event would shift the numbers
  // and fail here.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].payload["done"], i);
}

}  // namespace
