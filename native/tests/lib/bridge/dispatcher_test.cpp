// The command surface against the real engine: name matching, the engine
// commands, the shell's commands, lanes, replies and registration.
#include "support/bridge_harness.h"
#include "engine/engine_thread.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <stdexcept>

using namespace qv;
using lib::Call;
using test::error_of;
using test::json_of;
using lib::CommandTable;
using lib::Lane;
using lib::Reply;

namespace {

// The length test runs first, so the four index reads stay in range on an empty reply. More than 8
// bytes means that something follows the eight-byte PNG signature, of which the first four bytes
// are compared.
bool is_png(const Bytes& b) {
  return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}

// Turns a path into a quoted and escaped JSON string, so that it can be spliced between the raw
// pieces of an argument object. A quote or backslash in the path would otherwise break the object.
std::string json_text(const std::string& s) { return qv::Json(s).dump(); }

// Member order matters here: dir must exist before two_pages takes a path from it, and since
// members are destroyed in reverse, the bridge goes down while the folder is still there. Each
// test gets a fresh fixture, hence a fresh bridge, which is why document ids start at 1 in every
// test below.
class EngineCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Bridge bridge;
  std::string two_pages = dir.file("two.pdf");
  void SetUp() override {
    // The first page keeps the default size, 612 by 792 points, and the second is 300 by 400, so
    // an answer that mixed up the two pages would show in its sizes.
    test::write_file(two_pages, test::make_pdf({test::text_page("one"), test::text_page("two", 300, 400)}));
  }
};

TEST_F(EngineCommands, OpenRenderReloadAndClose) {
  // A null password counts as none given, and the bookmark is accepted without changing the
  // answer.
  Reply opened = bridge.call("open_document", R"({"path":)" + json_text(two_pages) + R"(,"bookmark":"x","password":null})");
  ASSERT_EQ(json_of(opened),
            R"({"doc_id":1,"page_count":2,"page_sizes":[{"width_pts":612.0,"height_pts":792.0},{"width_pts":300.0,"height_pts":400.0}]})");

  // The second page is 300 by 400 points, so a width of 150 pixels is a scale of one half and the
  // height must come out as 200.
  Reply page = bridge.call("render_page", R"({"docId":1,"pageIndex":1,"widthPx":150})");
  ASSERT_EQ(page.kind, Reply::Kind::Raw);
  ASSERT_TRUE(is_png(page.raw));
  EXPECT_EQ(test::decode_image(page.raw).width, 150);
  EXPECT_EQ(test::decode_image(page.raw).height, 200);
  Reply low = bridge.call("render_page_low", R"({"docId":1,"pageIndex":0,"widthPx":61})");
  ASSERT_EQ(low.kind, Reply::Kind::Raw);
  EXPECT_EQ(test::decode_image(low.raw).width, 61);

  // The reload's bytes travel as a blob; the id stays.
  Bytes three = test::make_pdf({test::text_page("a"), test::text_page("b"), test::text_page("c")});
  // The marker {"$qvbytes":0} stands for entry 0 of the blob list passed as the third argument.
  // The expected answer has the same shape as that of an open, with the old id and the new pages.
  EXPECT_EQ(json_of(bridge.call("reload_document", R"({"docId":1,"bytes":{"$qvbytes":0}})", {three})),
            R"({"doc_id":1,"page_count":3,"page_sizes":[{"width_pts":612.0,"height_pts":792.0},{"width_pts":612.0,"height_pts":792.0},{"width_pts":612.0,"height_pts":792.0}]})");
  // Page index 2 exists only in the three-page document, so this render succeeds only if the
  // engine now draws from the reloaded bytes.
  EXPECT_EQ(bridge.call("render_page", R"({"docId":1,"pageIndex":2,"widthPx":40})").kind, Reply::Kind::Raw);

  // Closing forgets the id: a later render and a second close both fail with the same text, so a
  // repeated close is an error and not a silent success.
  EXPECT_EQ(json_of(bridge.call("close_document", R"({"docId":1})")), "null");
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":40})")), "unknown doc_id 1");
  EXPECT_EQ(error_of(bridge.call("close_document", R"({"docId":1})")), "unknown doc_id 1");
}

TEST_F(EngineCommands, OpenFromBytesAsBlobOrNumbersAndPasswords) {
  Bytes pdf = test::make_pdf({test::text_page("x", 200, 100)});
  EXPECT_EQ(json_of(bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf})),
            R"({"doc_id":1,"page_count":1,"page_sizes":[{"width_pts":200.0,"height_pts":100.0}]})");
  // Here the bytes are spelled out as a JSON array of numbers and no blob is sent. The first
  // document is still open, so the same content opened again becomes a separate document with id
  // 2.
  EXPECT_EQ(json_of(bridge.call("open_document_bytes", R"({"password":null,"bytes":)" + Json(pdf).dump() + "}")),
            R"({"doc_id":2,"page_count":1,"page_sizes":[{"width_pts":200.0,"height_pts":100.0}]})");

  std::string locked = dir.file("locked.pdf");
  test::write_file(locked, test::make_pdf({test::text_page("s")}, {test::Encrypt::Aes128, "user", "owner"}));
  // The object is left open on purpose: each call below appends either the closing brace or a
  // password key followed by the brace.
  const std::string path = R"({"path":)" + json_text(locked);
  EXPECT_EQ(error_of(bridge.call("open_document", path + "}")), "NEEDS_PASSWORD");
  EXPECT_EQ(error_of(bridge.call("open_document", path + R"(,"password":null})")), "NEEDS_PASSWORD");
  // An empty password is a password, tried and refused by the engine.
  EXPECT_EQ(error_of(bridge.call("open_document", path + R"(,"password":""})")), "NEEDS_PASSWORD");
  // The three refused opens used up no id, so this document gets 3, right after the two opened
  // above. The 12 characters compared take in the comma after the number, so an id such as 30
  // would not match.
  EXPECT_EQ(json_of(bridge.call("open_document", path + R"(,"password":"user"})")).substr(0, 12), R"({"doc_id":3,)");

  // An empty array is a valid byte argument, so the refusal comes from opening the document and
  // carries its text, not the "invalid args" form.
  EXPECT_EQ(error_of(bridge.call("open_document_bytes", R"({"bytes":[]})")),
            "could not open PDF: not a valid PDF (the file is empty)");
}

TEST_F(EngineCommands, BadArgumentsRunNothing) {
  // Opens document 1 first, so that the calls below name a real document and can fail for nothing
  // but their arguments.
  ASSERT_EQ(bridge.call("open_document", R"({"path":)" + json_text(two_pages) + "}").kind, Reply::Kind::Json);
  // A number with a fraction is refused for an integer argument; it is not rounded to 1 or 2.
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":1.5})")),
            "invalid args `widthPx` for command `render_page`: invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":-1,"widthPx":10})")),
            "invalid args `pageIndex` for command `render_page`: invalid value: integer `-1`, expected u16");
  // Several arguments are wrong at once: docId is a string, 70000 is above the u16 limit of 65535,
  // and widthPx is absent. The error names docId, so the arguments are read in turn and the first
  // bad one ends the reading.
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":"1","pageIndex":70000})")),
            "invalid args `docId` for command `render_page`: invalid type: string \"1\", expected u64");
  EXPECT_EQ(error_of(bridge.call("open_document", R"({"path":null})")),
            "invalid args `path` for command `open_document`: invalid type: null, expected a string");
  EXPECT_EQ(error_of(bridge.call("open_document", R"({"path":"/x","bookmark":5})")),
            "invalid args `bookmark` for command `open_document`: invalid type: integer `5`, expected a string");
  // The elements are checked one by one: 37 and 80 fit in a byte, 300 is above 255, and the error
  // names that element rather than the whole array.
  EXPECT_EQ(error_of(bridge.call("reload_document", R"({"docId":1,"bytes":[37,80,300]})")),
            "invalid args `bytes` for command `reload_document`: invalid value: integer `300`, expected u8");
  // Nothing above reached the engine: the document is as it was.
  EXPECT_EQ(json_of(bridge.call("reload_document", R"({"docId":1,"bytes":{"$qvbytes":0}})",
                                {test::make_pdf({test::text_page("z")})}))
                .rfind(R"({"doc_id":1,"page_count":1,)", 0),
            0u);
}

TEST(CommandNames, MatchExactly) {
  test::Bridge bridge({}, false);
  // Near misses of two real names: other letter case, a space before or after, one letter too few
  // or too many. A send that reports handled as false means that no command took the name, so a
  // prefix or case-blind match would fail here.
  for (const char* name : {"File_size", "file_size ", "file_siz", "file_sizee", " file_size", "FILE_SIZE",
                           "create_pdf_from_clipboar", "create_pdf_from_clipboardx", "", "nope"}) {
    EXPECT_FALSE(bridge.send(name, "{}").handled) << name;
  }
  // The exact name is taken, which shows that the refusals above come from the spelling and not
  // from a table without the command.
  EXPECT_TRUE(bridge.send("file_size", R"({"path":"/"})").handled);
  // A command of the bridge whose area is not in this build says so.
  EXPECT_EQ(error_of(bridge.call("show_share_sheet")), "`show_share_sheet` is not available in this build");
  EXPECT_EQ(error_of(bridge.call("open_scanner_panel")), "`open_scanner_panel` is not available in this build");
  EXPECT_EQ(lib::unknown_command_text("nope"), "command nope not found");
}

TEST(ShellCommands, SetHasDirtyAndCancelExport) {
  // The false argument gives a bridge without an engine, so these commands are shown to work
  // before any engine has been set.
  test::Bridge bridge({}, false);
  EXPECT_EQ(json_of(bridge.call("set_has_dirty", R"({"dirty":true})")), "null");
  EXPECT_TRUE(bridge.states.has_dirty_tabs.load());
  // The integer 1 is not taken for true. A missing key has its own text, which names both the
  // command and the key.
  EXPECT_EQ(error_of(bridge.call("set_has_dirty", R"({"dirty":1})")),
            "invalid args `dirty` for command `set_has_dirty`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(error_of(bridge.call("set_has_dirty", "{}")),
            "invalid args `dirty` for command `set_has_dirty`: command set_has_dirty missing required key dirty");
  // Still true from the first call: neither of the two refused calls wrote the flag.
  EXPECT_TRUE(bridge.states.has_dirty_tabs.load());
  EXPECT_EQ(json_of(bridge.call("set_has_dirty", R"({"dirty":false})")), "null");
  EXPECT_FALSE(bridge.states.has_dirty_tabs.load());

  // No export running: null, and the slot stays empty.
  EXPECT_EQ(json_of(bridge.call("cancel_export", "not even json")), "null");
  EXPECT_FALSE(bridge.states.export_state.busy());
  // The slot holds one export at a time: while this claim lives, a second claim comes back empty.
  // cancel_export sets the cancel flag of the claimed job but does not free the slot; that happens
  // when the claim is reset, after which busy() is false again.
  auto claim = bridge.states.export_state.claim();
  ASSERT_TRUE(claim);
  EXPECT_FALSE(bridge.states.export_state.claim());
  EXPECT_EQ(json_of(bridge.call("cancel_export")), "null");
  EXPECT_TRUE(claim->job()->cancel->load());
  claim.reset();
  EXPECT_FALSE(bridge.states.export_state.busy());
}

TEST(EngineState, MissingBeforeTheSetUpHook) {
  // Without an engine the handle in the bridge's states is unset, so a command that asks for it
  // fails with a text that names both the state and the command.
  test::Bridge bridge({}, false);
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":10})")),
            "state `EngineState` is not managed for command `render_page`");
  // Its arguments are still read first.
  EXPECT_EQ(error_of(bridge.call("close_document", "{}")),
            "invalid args `docId` for command `close_document`: command close_document missing required key docId");
}

TEST(EngineState, NeverReachedFromTheMainLane) {
  // This bridge does have an engine, so the refusal comes from the lane alone. c.engine() fails
  // before close(1) can run; otherwise the answer would be about an unknown document.
  test::Bridge bridge([](CommandTable& t) {
    t.add("t_main_engine", Lane::Main, [](Call& c) { return lib::answer(c.engine().close(1)); });
  });
  EXPECT_EQ(error_of(bridge.call("t_main_engine")),
            "command `t_main_engine` runs on the main thread, which never waits for the engine");
}

TEST(EngineState, EngineGoneAnswersItsText) {
  test::Bridge bridge({}, false);
  // The context factory returns null, so the engine thread has nothing to work with and does not
  // serve requests. The handle itself is set, which is why the text differs from the "not managed"
  // one above.
  bridge.states.engine.set(engine::EngineHandle::start([]() -> fz_context* { return nullptr; }));
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":10})")), "engine thread is gone");
  EXPECT_EQ(error_of(bridge.call("open_document", R"({"path":"/x.pdf"})")), "engine thread is gone");
}

TEST(Registration, RefusesRepeatsAndPendingNames) {
  CommandTable t = lib::build_command_table({});
  auto noop = [](Call&) { return lib::null_reply(); };
  EXPECT_THROW(t.add("file_size", Lane::Main, noop), std::logic_error);
  // The table from build_command_table does not yet hold the engine commands, so the first
  // registration succeeds and a second one meets its own names and throws.
  lib::register_engine_commands(t);
  EXPECT_THROW(lib::register_engine_commands(t), std::logic_error);
  // A command still listed as not built must leave the list when it is.
  EXPECT_THROW(t.add("open_wizard_window", Lane::Main, noop), std::logic_error);
  t.add("my_own_command", Lane::Main, noop);
  // The lane differs but the name is the same: the name alone decides what counts as a repeat.
  EXPECT_THROW(t.add("my_own_command", Lane::Async, noop), std::logic_error);
  // The refused add left nothing behind, so the name still finds no command.
  EXPECT_FALSE(t.find("open_wizard_window"));
}

TEST(AsyncCommands, FailedTasksAnswerTheirTaskText) {
  test::Bridge bridge(
      [](CommandTable& t) {
        auto boom = [](Call&) -> Reply { throw std::runtime_error("boom"); };
        // The third field is the text put before the message of an exception that escapes the
        // handler. An empty one, as for t_suggest, leaves the message bare: "boom".
        t.add({"t_export", Lane::Async, "export task failed: "}, boom);
        t.add({"t_suggest", Lane::Async, ""}, boom);
        // The argument is read before the throw, so a bad one is reported as an argument error
        // without the task text. The thrown int is not a std::exception and has no message to
        // show, so the answer says "unknown error".
        t.add({"t_certify", Lane::Async, "Signing task failed: "}, [](Call& c) -> Reply {
          c.arg<Bytes>("bytes");
          throw 42;
        });
        // An error that is returned rather than thrown is an ordinary answer and passes through
        // without the prefix.
        t.add({"t_image", Lane::Async, "image conversion task failed: "},
              [](Call&) { return lib::error_reply("not an image"); });
        // Added by name and lane alone, the command gets a task text built from its own name:
        // "my_long_job task failed: ".
        t.add("my_long_job", Lane::Async, boom);
      },
      false);
  EXPECT_EQ(error_of(bridge.call("t_export")), "export task failed: boom");
  EXPECT_EQ(error_of(bridge.call("t_suggest")), "boom");
  EXPECT_EQ(error_of(bridge.call("t_certify", R"({"bytes":[1]})")), "Signing task failed: unknown error");
  // Argument errors and the work's own errors are not task failures.
  EXPECT_EQ(error_of(bridge.call("t_certify", R"({"bytes":"x"})")),
            "invalid args `bytes` for command `t_certify`: invalid type: string \"x\", expected a sequence");
  EXPECT_EQ(error_of(bridge.call("t_image")), "not an image");
  EXPECT_EQ(error_of(bridge.call("my_long_job")), "my_long_job task failed: boom");
}

TEST(AsyncCommands, RunSideBySide) {
  // The first waits for the second, which can only run beside it.
  auto second_ran = std::make_shared<std::atomic<bool>>(false);
  test::Bridge bridge(
      [second_ran](CommandTable& t) {
        // One handler plays both parts, chosen by the argument. The flag is captured as a shared
        // pointer by value, so it lives as long as any copy of the handler does.
        t.add("t_side", Lane::Async, [second_ran](Call& c) {
          if (c.arg<bool>("first")) {
            while (!second_ran->load()) g_usleep(100);
            return lib::json_reply("first");
          }
          second_ran->store(true);
          return lib::json_reply("second");
        });
      },
      false);
  std::vector<std::string> order;
  test::Pending a = bridge.send("t_side", R"({"first":true})");
  test::Pending b = bridge.send("t_side", R"({"first":false})");
  // Both replies must be there before either is read. On a lane that ran one call at a time, the
  // first would spin on the flag and this wait would fail.
  ASSERT_TRUE(test::spin_until([&] { return a.done() && b.done(); }));
  EXPECT_EQ(json_of(a.get()), "\"first\"");
  EXPECT_EQ(json_of(b.get()), "\"second\"");
}

// Background engine work queued first, then interactive work: while the
// engine thread is held, each lane hands the engine one request; once free,
// every interactive command runs before the background work that waited at
// the bridge, and each class keeps its order and its answers.
TEST(EngineLanes, VisibleRenderOvertakesQueuedBackgroundWork) {
  test::TempDir dir;
  std::vector<test::PageSpec> pages;
  // Each page carries its own number, so a search of page 7 can be told from that of any other
  // page by its snippet, "page 7".
  for (int i = 0; i < 24; ++i) pages.push_back(test::text_page("page " + std::to_string(i)));
  std::string searched = dir.file("searched.pdf"), shown = dir.file("shown.pdf");
  test::write_file(searched, test::make_pdf(pages));
  test::write_file(shown, test::make_pdf({test::text_page("a"), test::text_page("b")}));
  test::Bridge bridge;
  ASSERT_EQ(json_of(bridge.call("open_document", R"({"path":)" + json_text(searched) + "}")).substr(0, 11),
            R"({"doc_id":1)");
  ASSERT_EQ(json_of(bridge.call("open_document", R"({"path":)" + json_text(shown) + "}")).substr(0, 11),
            R"({"doc_id":2)");

  // Holds the engine thread until released.
  struct Hold {
    // The thread is the last member because members are initialised in order: its function uses
    // the engine handle and both flags, which must exist before it starts.
    engine::EngineHandle engine;
    std::atomic<bool> holding{false}, released{false};
    std::thread thread{[this] {
      (void)engine.run<Unit>(engine::Queue::Interactive, [this](engine::EngineThread&) -> Status {
        holding = true;
        while (!released) g_usleep(100);
        return Unit{};
      });
    }};
    // May be called twice, by the test and again by the destructor; the joinable check skips the
    // second join. The destructor is needed because a failed ASSERT returns early, and destroying
    // a std::thread that is still joinable ends the program.
    void release() {
      released = true;
      if (thread.joinable()) thread.join();
    }
    ~Hold() { release(); }
  } hold{*bridge.states.engine.get()};
  engine::EngineHandle& engine = hold.engine;
  // Nothing may be sent before the engine thread is really held, or the first commands would run
  // at once instead of queueing.
  ASSERT_TRUE(test::spin_until([&] { return hold.holding.load(); }));

  struct Sent {
    std::string tag;
    bool interactive;
    // Held by shared pointer because the vector moves its elements when it grows; the reply
    // callback keeps its own copy of the pointer and still writes to the right slot.
    std::shared_ptr<std::optional<Reply>> reply = std::make_shared<std::optional<Reply>>();
  };
  std::vector<Sent> sent;
  std::vector<std::size_t> landed;
  // Records the command under its position in sent and sends it past the test's usual call helper,
  // so that the callback can note in landed the order in which replies arrive.
  auto send = [&](std::string tag, bool interactive, const std::string& command, const std::string& args) {
    std::size_t index = sent.size();
    sent.push_back({std::move(tag), interactive});
    auto slot = sent.back().reply;
    ASSERT_TRUE(bridge.dispatcher->invoke({command, args, {}, "main", ""}, [&landed, slot, index](Reply r) {
      *slot = std::move(r);
      landed.push_back(index);
    }));
  };
  for (int i = 0; i < 24; ++i) {
    // The first search reaches the engine before anything else is sent.
    if (i == 1) ASSERT_TRUE(test::spin_until([&] { return engine.queued() == 1; }));
    send("search " + std::to_string(i), false, "search_page",
         R"({"docId":1,"pageIndex":)" + std::to_string(i) +
             R"(,"query":"page","opts":{"matchCase":false,"wholeWord":false}})");
    // True for i = 7, 15 and 23, giving low renders 37, 45 and 53 pixels wide. They share the
    // background class with the searches, so that class holds 27 commands against 7 interactive
    // ones.
    if (i % 8 == 7) send("low " + std::to_string(i), false, "render_page_low", R"({"docId":1,"pageIndex":0,"widthPx":)" + std::to_string(30 + i) + "}");
  }
  for (int w = 100; w < 104; ++w)
    send("render " + std::to_string(w), true, "render_page", R"({"docId":2,"pageIndex":1,"widthPx":)" + std::to_string(w) + "}");
  send("fields", true, "get_form_fields", R"({"docId":2})");
  send("close", true, "close_document", R"({"docId":2})");
  // Sent after the close of the same document, so it must fail. If it succeeded, the interactive
  // commands would have been run out of order.
  send("closed", true, "render_page", R"({"docId":2,"pageIndex":0,"widthPx":100})");

  // One request of each class waits on the engine; the rest wait at the bridge.
  ASSERT_TRUE(test::spin_until([&] { return engine.queued() == 2; }));
  // A count of 2 might just be passed on the way up. After 20 ms with the engine still held it
  // must be the same, which shows that each lane keeps its further requests back.
  g_usleep(20000);
  EXPECT_EQ(engine.queued(), 2u);
  hold.release();

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Watch {
    GMainLoop* loop;
    std::vector<std::size_t>* landed;
    std::size_t total;
  } watch{loop, &landed, sent.size()};
  // Looks every millisecond whether all replies are in and then ends the loop, which has to run
  // for the replies to be delivered.
  guint check = g_timeout_add(
      1, [](gpointer p) -> gboolean {
        auto* w = static_cast<Watch*>(p);
        if (w->landed->size() == w->total) g_main_loop_quit(w->loop);
        return G_SOURCE_CONTINUE;
      },
      &watch);
  // Ends the loop after a minute if a reply is missing, so the size check below fails instead of
  // the test hanging.
  guint guard = g_timeout_add_seconds(
      60, [](gpointer p) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(p));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(check);
  g_source_remove(guard);
  g_main_loop_unref(loop);
  ASSERT_EQ(landed.size(), sent.size());

  // Every interactive command is answered before the background work, but
  // for the one search that had reached the engine before them.
  std::vector<std::string> interactive_sent, background_sent;
  for (const Sent& s : sent) (s.interactive ? interactive_sent : background_sent).push_back(s.tag);
  std::vector<std::string> interactive, background, background_first;
  for (std::size_t i : landed) {
    if (sent[i].interactive) {
      interactive.push_back(sent[i].tag);
    } else {
      background.push_back(sent[i].tag);
      // Counts a background reply as early when some interactive reply is still to come. With 7
      // interactive commands, one that lands after the sixth is early and one that lands after the
      // seventh is not.
      if (interactive.size() < interactive_sent.size()) background_first.push_back(sent[i].tag);
    }
  }
  // Zero is also accepted, since search 0 may itself be overtaken while it waits in the engine's
  // queue.
  EXPECT_LE(background_first.size(), 1u);
  if (!background_first.empty()) EXPECT_EQ(background_first[0], "search 0");
  // Each class in the order it was sent.
  EXPECT_EQ(interactive, interactive_sent);
  EXPECT_EQ(background, background_sent);

  // And the answers are the commands' own.
  for (const Sent& s : sent) {
    // The first star follows the shared pointer, the second opens the optional, which was filled
    // when the reply landed.
    const Reply& r = **s.reply;
    // rfind with position 0 tests for a prefix, and substr then skips it: "search 12" gives "12".
    // For "low 15" the prefix has 4 characters and the expected width is 30 + 15 = 45.
    if (s.tag.rfind("search ", 0) == 0) {
      Json hits = Json::parse(r.json);
      ASSERT_EQ(hits.size(), 1u) << s.tag;
      EXPECT_EQ(hits[0]["snippet"], "page " + s.tag.substr(7)) << s.tag;
    } else if (s.tag.rfind("low ", 0) == 0) {
      EXPECT_EQ(test::decode_image(r.raw).width, 30 + std::stoi(s.tag.substr(4))) << s.tag;
    } else if (s.tag.rfind("render ", 0) == 0) {
      EXPECT_EQ(test::decode_image(r.raw).width, std::stoi(s.tag.substr(7))) << s.tag;
    } else if (s.tag == "fields") {
      EXPECT_EQ(json_of(r), "[]");
    } else if (s.tag == "close") {
      EXPECT_EQ(json_of(r), "null");
    } else {
      EXPECT_EQ(error_of(r), "unknown doc_id 2");
    }
  }
}

TEST(DeferredReplies, AnswerOnceFromAnyThreadOrSayTheyWereDropped) {
  std::thread worker;
  test::Bridge bridge(
      [&worker](CommandTable& t) {
        // Once c.defer() has been called, the returned reply is ignored and the responder gives
        // the answer. It is copied into the thread and may be used after the handler has returned;
        // its first call counts.
        t.add("t_later", Lane::Main, [&worker](Call& c) {
          lib::Responder respond = c.defer();
          worker = std::thread([respond] {
            respond(lib::json_reply("later"));
            respond(lib::json_reply("again"));  // dropped
          });
          return lib::error_reply("ignored");
        });
        // The responder is destroyed unused at once. The caller still gets an answer, an error
        // naming the command, and not the null that the handler returns.
        t.add("t_dropped", Lane::Async, [](Call& c) {
          (void)c.defer();
          return lib::null_reply();
        });
        t.add("t_posted", Lane::Async, [](Call& c) {
          auto respond = c.defer();
          // The handler runs off the main thread, but the posted function must run on it: there
          // the default main context is owned by the calling thread and the answer is "main".
          c.post_to_main([respond] { respond(lib::json_reply(g_main_context_is_owner(nullptr) ? "main" : "?")); });
          return lib::null_reply();
        });
      },
      false);
  EXPECT_EQ(json_of(bridge.call("t_later")), "\"later\"");
  // The first answer can arrive while the thread is still making its second call. The join waits
  // for that, and a joinable std::thread must not be destroyed.
  worker.join();
  EXPECT_EQ(error_of(bridge.call("t_dropped")), "command `t_dropped` ended without an answer");
  EXPECT_EQ(json_of(bridge.call("t_posted")), "\"main\"");
}

TEST(Replies, JsonWritesBytesAsBlobs) {
  lib::JsonReply r;
  // Each call to bytes() stores a blob and returns a marker with its index. Braced lists are
  // evaluated left to right, so {1, 2} gets 0 and {3} gets 1.
  Json v = {{"name", "a"}, {"data", r.bytes({1, 2})}, {"more", r.bytes({3})}};
  Reply reply = std::move(r).finish(v);
  EXPECT_EQ(reply.json, R"({"name":"a","data":{"$qvbytes":0},"more":{"$qvbytes":1}})");
  ASSERT_EQ(reply.blobs.size(), 2u);
  EXPECT_EQ(reply.blobs[1], Bytes{3});
  // Text that is not UTF-8 (a file name) is written, not refused.
  EXPECT_EQ(lib::json_reply(std::string("a\xff")).json, "\"a\xef\xbf\xbd\"");
}

}  // namespace
