// The command surface against the real engine: name matching, the engine
// commands, the shell's commands, lanes, replies and registration.
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace qv;
using lib::Call;
using test::error_of;
using test::json_of;
using lib::CommandTable;
using lib::Lane;
using lib::Reply;

namespace {

bool is_png(const Bytes& b) {
  return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}

std::string json_text(const std::string& s) { return qv::Json(s).dump(); }

class EngineCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Bridge bridge;
  std::string two_pages = dir.file("two.pdf");
  void SetUp() override {
    test::write_file(two_pages, test::make_pdf({test::text_page("one"), test::text_page("two", 300, 400)}));
  }
};

TEST_F(EngineCommands, OpenRenderReloadAndClose) {
  Reply opened = bridge.call("open_document", R"({"path":)" + json_text(two_pages) + R"(,"bookmark":"x","password":null})");
  ASSERT_EQ(json_of(opened),
            R"({"doc_id":1,"page_count":2,"page_sizes":[{"width_pts":612.0,"height_pts":792.0},{"width_pts":300.0,"height_pts":400.0}]})");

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
  EXPECT_EQ(json_of(bridge.call("reload_document", R"({"docId":1,"bytes":{"$qvbytes":0}})", {three})),
            R"({"doc_id":1,"page_count":3,"page_sizes":[{"width_pts":612.0,"height_pts":792.0},{"width_pts":612.0,"height_pts":792.0},{"width_pts":612.0,"height_pts":792.0}]})");
  EXPECT_EQ(bridge.call("render_page", R"({"docId":1,"pageIndex":2,"widthPx":40})").kind, Reply::Kind::Raw);

  EXPECT_EQ(json_of(bridge.call("close_document", R"({"docId":1})")), "null");
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":40})")), "unknown doc_id 1");
  EXPECT_EQ(error_of(bridge.call("close_document", R"({"docId":1})")), "unknown doc_id 1");
}

TEST_F(EngineCommands, OpenFromBytesAsBlobOrNumbersAndPasswords) {
  Bytes pdf = test::make_pdf({test::text_page("x", 200, 100)});
  EXPECT_EQ(json_of(bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf})),
            R"({"doc_id":1,"page_count":1,"page_sizes":[{"width_pts":200.0,"height_pts":100.0}]})");
  EXPECT_EQ(json_of(bridge.call("open_document_bytes", R"({"password":null,"bytes":)" + Json(pdf).dump() + "}")),
            R"({"doc_id":2,"page_count":1,"page_sizes":[{"width_pts":200.0,"height_pts":100.0}]})");

  std::string locked = dir.file("locked.pdf");
  test::write_file(locked, test::make_pdf({test::text_page("s")}, {test::Encrypt::Aes128, "user", "owner"}));
  const std::string path = R"({"path":)" + json_text(locked);
  EXPECT_EQ(error_of(bridge.call("open_document", path + "}")), "NEEDS_PASSWORD");
  EXPECT_EQ(error_of(bridge.call("open_document", path + R"(,"password":null})")), "NEEDS_PASSWORD");
  // An empty password is a password, tried and refused by the engine.
  EXPECT_EQ(error_of(bridge.call("open_document", path + R"(,"password":""})")), "NEEDS_PASSWORD");
  EXPECT_EQ(json_of(bridge.call("open_document", path + R"(,"password":"user"})")).substr(0, 12), R"({"doc_id":3,)");

  EXPECT_EQ(error_of(bridge.call("open_document_bytes", R"({"bytes":[]})")),
            "could not open PDF: not a valid PDF (the file is empty)");
}

TEST_F(EngineCommands, BadArgumentsRunNothing) {
  ASSERT_EQ(bridge.call("open_document", R"({"path":)" + json_text(two_pages) + "}").kind, Reply::Kind::Json);
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":1.5})")),
            "invalid args `widthPx` for command `render_page`: invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":-1,"widthPx":10})")),
            "invalid args `pageIndex` for command `render_page`: invalid value: integer `-1`, expected u16");
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":"1","pageIndex":70000})")),
            "invalid args `docId` for command `render_page`: invalid type: string \"1\", expected u64");
  EXPECT_EQ(error_of(bridge.call("open_document", R"({"path":null})")),
            "invalid args `path` for command `open_document`: invalid type: null, expected a string");
  EXPECT_EQ(error_of(bridge.call("open_document", R"({"path":"/x","bookmark":5})")),
            "invalid args `bookmark` for command `open_document`: invalid type: integer `5`, expected a string");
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
  for (const char* name : {"File_size", "file_size ", "file_siz", "file_sizee", " file_size", "FILE_SIZE",
                           "create_pdf_from_clipboar", "create_pdf_from_clipboardx", "", "nope"}) {
    EXPECT_FALSE(bridge.send(name, "{}").handled) << name;
  }
  EXPECT_TRUE(bridge.send("file_size", R"({"path":"/"})").handled);
  // A command of the bridge whose area is not in this build says so.
  EXPECT_EQ(error_of(bridge.call("create_pdf_from_clipboard")), "`create_pdf_from_clipboard` is not available in this build");
  EXPECT_EQ(error_of(bridge.call("use_app_identity")), "`use_app_identity` is not available in this build");
  EXPECT_EQ(lib::unknown_command_text("nope"), "command nope not found");
}

TEST(ShellCommands, SetHasDirtyAndCancelExport) {
  test::Bridge bridge({}, false);
  EXPECT_EQ(json_of(bridge.call("set_has_dirty", R"({"dirty":true})")), "null");
  EXPECT_TRUE(bridge.states.has_dirty_tabs.load());
  EXPECT_EQ(error_of(bridge.call("set_has_dirty", R"({"dirty":1})")),
            "invalid args `dirty` for command `set_has_dirty`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(error_of(bridge.call("set_has_dirty", "{}")),
            "invalid args `dirty` for command `set_has_dirty`: command set_has_dirty missing required key dirty");
  EXPECT_TRUE(bridge.states.has_dirty_tabs.load());
  EXPECT_EQ(json_of(bridge.call("set_has_dirty", R"({"dirty":false})")), "null");
  EXPECT_FALSE(bridge.states.has_dirty_tabs.load());

  // No export running: null, and the slot stays empty.
  EXPECT_EQ(json_of(bridge.call("cancel_export", "not even json")), "null");
  EXPECT_FALSE(bridge.states.export_state.busy());
  auto claim = bridge.states.export_state.claim();
  ASSERT_TRUE(claim);
  EXPECT_FALSE(bridge.states.export_state.claim());
  EXPECT_EQ(json_of(bridge.call("cancel_export")), "null");
  EXPECT_TRUE(claim->job()->cancel->load());
  claim.reset();
  EXPECT_FALSE(bridge.states.export_state.busy());
}

TEST(EngineState, MissingBeforeTheSetUpHook) {
  test::Bridge bridge({}, false);
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":10})")),
            "state `EngineState` is not managed for command `render_page`");
  // Its arguments are still read first.
  EXPECT_EQ(error_of(bridge.call("close_document", "{}")),
            "invalid args `docId` for command `close_document`: command close_document missing required key docId");
}

TEST(EngineState, NeverReachedFromTheMainLane) {
  test::Bridge bridge([](CommandTable& t) {
    t.add("t_main_engine", Lane::Main, [](Call& c) { return lib::answer(c.engine().close(1)); });
  });
  EXPECT_EQ(error_of(bridge.call("t_main_engine")),
            "command `t_main_engine` runs on the main thread, which never waits for the engine");
}

TEST(EngineState, EngineGoneAnswersItsText) {
  test::Bridge bridge({}, false);
  bridge.states.engine.set(engine::EngineHandle::start([]() -> fz_context* { return nullptr; }));
  EXPECT_EQ(error_of(bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":10})")), "engine thread is gone");
  EXPECT_EQ(error_of(bridge.call("open_document", R"({"path":"/x.pdf"})")), "engine thread is gone");
}

TEST(Registration, RefusesRepeatsAndPendingNames) {
  CommandTable t = lib::build_command_table({});
  auto noop = [](Call&) { return lib::null_reply(); };
  EXPECT_THROW(t.add("file_size", Lane::Main, noop), std::logic_error);
  lib::register_engine_commands(t);
  EXPECT_THROW(lib::register_engine_commands(t), std::logic_error);
  // A command still listed as not built must leave the list when it is.
  EXPECT_THROW(t.add("export_document", Lane::Async, noop), std::logic_error);
  EXPECT_THROW(t.add({"apply_text_edit", Lane::Engine, ""}, noop), std::logic_error);
  t.add("my_own_command", Lane::Main, noop);
  EXPECT_THROW(t.add("my_own_command", Lane::Async, noop), std::logic_error);
  EXPECT_FALSE(t.find("export_document"));
}

TEST(AsyncCommands, FailedTasksAnswerTheirTaskText) {
  test::Bridge bridge(
      [](CommandTable& t) {
        auto boom = [](Call&) -> Reply { throw std::runtime_error("boom"); };
        t.add({"t_export", Lane::Async, "export task failed: "}, boom);
        t.add({"t_suggest", Lane::Async, ""}, boom);
        t.add({"t_certify", Lane::Async, "Signing task failed: "}, [](Call& c) -> Reply {
          c.arg<Bytes>("bytes");
          throw 42;
        });
        t.add({"t_image", Lane::Async, "image conversion task failed: "},
              [](Call&) { return lib::error_reply("not an image"); });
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
  ASSERT_TRUE(test::spin_until([&] { return a.done() && b.done(); }));
  EXPECT_EQ(json_of(a.get()), "\"first\"");
  EXPECT_EQ(json_of(b.get()), "\"second\"");
}

TEST(EngineLane, RepliesComeBackInOrder) {
  test::TempDir dir;
  std::string path = dir.file("a.pdf");
  test::write_file(path, test::make_pdf({test::text_page("a"), test::text_page("b")}));
  test::Bridge bridge;
  std::vector<std::string> answered;
  std::vector<test::Pending> pending;
  auto send = [&](const std::string& cmd, const std::string& args) {
    test::Pending p = bridge.send(cmd, args);
    pending.push_back(p);
  };
  send("open_document", R"({"path":)" + Json(path).dump() + "}");
  for (int i = 0; i < 12; ++i) {
    send(i % 2 ? "render_page_low" : "render_page", R"({"docId":1,"pageIndex":)" + std::to_string(i % 2) +
                                                         R"(,"widthPx":)" + std::to_string(20 + i) + "}");
  }
  send("close_document", R"({"docId":1})");
  send("render_page", R"({"docId":1,"pageIndex":0,"widthPx":20})");
  // Record the order in which replies land.
  std::vector<std::size_t> landed;
  ASSERT_TRUE(test::spin_until([&] {
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (pending[i].done() && std::find(landed.begin(), landed.end(), i) == landed.end()) landed.push_back(i);
    return landed.size() == pending.size();
  }));
  for (std::size_t i = 0; i < landed.size(); ++i) EXPECT_EQ(landed[i], i);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(test::decode_image(pending[1 + i].get().raw).width, 20 + i);
  EXPECT_EQ(json_of(pending[13].get()), "null");
  EXPECT_EQ(error_of(pending[14].get()), "unknown doc_id 1");
}

TEST(DeferredReplies, AnswerOnceFromAnyThreadOrSayTheyWereDropped) {
  std::thread worker;
  test::Bridge bridge(
      [&worker](CommandTable& t) {
        t.add("t_later", Lane::Main, [&worker](Call& c) {
          lib::Responder respond = c.defer();
          worker = std::thread([respond] {
            respond(lib::json_reply("later"));
            respond(lib::json_reply("again"));  // dropped
          });
          return lib::error_reply("ignored");
        });
        t.add("t_dropped", Lane::Async, [](Call& c) {
          (void)c.defer();
          return lib::null_reply();
        });
        t.add("t_posted", Lane::Async, [](Call& c) {
          auto respond = c.defer();
          c.post_to_main([respond] { respond(lib::json_reply(g_main_context_is_owner(nullptr) ? "main" : "?")); });
          return lib::null_reply();
        });
      },
      false);
  EXPECT_EQ(json_of(bridge.call("t_later")), "\"later\"");
  worker.join();
  EXPECT_EQ(error_of(bridge.call("t_dropped")), "command `t_dropped` ended without an answer");
  EXPECT_EQ(json_of(bridge.call("t_posted")), "\"main\"");
}

TEST(Replies, JsonWritesBytesAsBlobs) {
  lib::JsonReply r;
  Json v = {{"name", "a"}, {"data", r.bytes({1, 2})}, {"more", r.bytes({3})}};
  Reply reply = std::move(r).finish(v);
  EXPECT_EQ(reply.json, R"({"name":"a","data":{"$qvbytes":0},"more":{"$qvbytes":1}})");
  ASSERT_EQ(reply.blobs.size(), 2u);
  EXPECT_EQ(reply.blobs[1], Bytes{3});
  // Text that is not UTF-8 (a file name) is written, not refused.
  EXPECT_EQ(lib::json_reply(std::string("a\xff")).json, "\"a\xef\xbf\xbd\"");
}

}  // namespace
