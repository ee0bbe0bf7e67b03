// Document reads, saves and protection run off the main thread: the main
// loop goes on while they work, their answers and error texts are those of
// the work itself, and saves and reads of one file land in the order sent.
#include "support/bridge_harness.h"
#include "lib/host/file_services.h"
#include "security/decrypt.h"
#include "security/encrypt.h"
#include "support/pdf_builder.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace qv;
using lib::Reply;
using test::error_of;
using test::json_of;

namespace {

// The result includes its own quotes, so the argument texts below add none around it.
std::string text(const std::string& s) { return Json(s).dump(); }

// Compares every part of a reply, so an error in place of data, or a blob with other bytes, is
// caught. The kinds are cast to int to be printable, and the name says which case failed.
void expect_same(const Reply& got, const Reply& want, const std::string& name) {
  EXPECT_EQ(int(got.kind), int(want.kind)) << name << ": " << error_of(got);
  EXPECT_EQ(got.error, want.error) << name;
  EXPECT_EQ(got.json, want.json) << name;
  EXPECT_EQ(got.blobs, want.blobs) << name;
}

TEST(OffMainCommands, AnswerWhatTheirWorkAnswersWhileTheMainLoopGoesOn) {
  namespace sd = security::decrypt;
  test::TempDir dir;
  Bytes plain = test::make_pdf({test::text_page("secret")});
  // Opens with "pw"; the cases below try it with that password, with a wrong one, and with none at
  // all.
  Bytes locked = test::make_pdf({test::text_page("secret")}, {test::Encrypt::Aes256, "pw", "owner"});
  Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
  std::string file = dir.file("doc.pdf"), missing = dir.file("missing.pdf");
  std::string nowhere = dir.file("no/such/dir/doc.pdf");
  test::write_file(file, plain);
  // Must say the same as the JSON in params below: the one feeds the direct call, the other the
  // command, and their answers are compared.
  security::encrypt::EncryptionParams protect;
  protect.user_password = "u";
  protect.permissions = {security::permissions::Printing::None, security::permissions::Changes::None, false, true};

  struct Case {
    std::string name, command, args;
    std::vector<Bytes> blobs;
    // Captures the test's locals by reference, which is fine because the cases are used within
    // this test and the locals are declared before them.
    std::function<Reply()> work;  // what the work answers, called directly
  };
  // Adjacent literals join into one. The text starts at the "params" key, without an opening brace
  // or comma, so that the byte argument can go before it and the closing brace after it.
  const std::string params =
      R"("params":{"userPassword":"u","ownerPassword":"","permissions":{"printing":"none",)"
      R"("changes":"none","copyContent":false,"accessibility":true},"method":"aes256"})";
  // The command and the direct call each do the work once and their results are compared byte for
  // byte, so a case added here must give the same output on every run.
  const Case cases[] = {
      {"read", "read_document_bytes", R"({"path":)" + text(file) + R"(,"bookmark":null})", {},
       [&] { return lib::answer(lib::read_document_bytes(file), lib::bytes_reply); }},
      {"read missing", "read_document_bytes", R"({"path":)" + text(missing) + "}", {},
       [&] { return lib::answer(lib::read_document_bytes(missing), lib::bytes_reply); }},
      {"read a folder", "read_document_bytes", R"({"path":)" + text(dir.path()) + "}", {},
       [&] { return lib::answer(lib::read_document_bytes(dir.path()), lib::bytes_reply); }},
      {"save nowhere", "save_document", R"({"path":)" + text(nowhere) + R"(,"bytes":{"$qvbytes":0}})", {plain},
       [&] { return lib::answer(write_document_atomic(nowhere, plain)); }},
      {"encrypt junk", "encrypt_pdf_bytes", R"({"bytes":{"$qvbytes":0},)" + params + "}", {junk},
       [&] { return lib::answer(security::encrypt::encrypt_bytes(junk, protect), lib::bytes_reply); }},
      {"encrypt a locked one", "encrypt_pdf_bytes", R"({"bytes":{"$qvbytes":0},)" + params + "}", {locked},
       [&] { return lib::answer(security::encrypt::encrypt_bytes(locked, protect), lib::bytes_reply); }},
      {"decrypt", "decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"pw"})", {locked},
       [&] { return lib::answer(sd::decrypt_bytes(locked, "pw"), lib::bytes_reply); }},
      {"decrypt wrong password", "decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"no"})", {locked},
       [&] { return lib::answer(sd::decrypt_bytes(locked, "no"), lib::bytes_reply); }},
      {"decrypt junk", "decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":""})", {junk},
       [&] { return lib::answer(sd::decrypt_bytes(junk, ""), lib::bytes_reply); }},
      {"security info", "read_security_info", R"({"bytes":{"$qvbytes":0}})", {locked},
       [&] { return lib::answer(sd::read_security_info(locked), [](const sd::SecurityInfo& i) { return lib::json_reply(to_json(i)); }); }},
      {"security info of junk", "read_security_info", R"({"bytes":{"$qvbytes":0}})", {junk},
       [&] { return lib::answer(sd::read_security_info(junk), [](const sd::SecurityInfo& i) { return lib::json_reply(to_json(i)); }); }},
  };

  // No engine is set up, so a command here that needed one would fail with the missing-state
  // error.
  test::Bridge bridge({}, false);
  for (const Case& c : cases) {
    test::Pending p = bridge.send(c.command, c.args, c.blobs);
    ASSERT_TRUE(p.handled) << c.name;
    // Not served inside the call on the main thread, which answers others meanwhile.
    EXPECT_FALSE(p.done()) << c.name;
    // Sent while the first command is still pending and answered before it is collected, so the
    // main thread was free in between.
    EXPECT_EQ(json_of(bridge.call("set_has_dirty", R"({"dirty":true})")), "null") << c.name;
    // get() waits for the command's reply. Running the work again changes nothing on disk: the one
    // save among the cases goes to a folder that does not exist, so both attempts fail alike.
    expect_same(p.get(), c.work(), c.name);
  }
  // Failures are the work's own texts, unwrapped.
  EXPECT_EQ(error_of(bridge.call("read_document_bytes", R"({"path":)" + text(missing) + "}")),
            "No such file or directory (os error 2)");
  // A wrong password gives the same text as a missing one would, without any prefix from the
  // command.
  EXPECT_EQ(error_of(bridge.call("decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"no"})", {locked})),
            "NEEDS_PASSWORD");
}

TEST(OffMainCommands, SavesAndReadsOfAFileLandInOrder) {
  test::TempDir dir;
  std::string file = dir.file("doc.pdf");
  const std::string path = R"({"path":)" + text(file);
  test::Bridge bridge({}, false);
  // Starts a save and returns its pending reply without waiting. Each save carries its own content
  // as blob 0, so a later read shows which save came last before it.
  auto save = [&](const std::string& content) {
    return bridge.send("save_document", path + R"(,"bytes":{"$qvbytes":0},"bookmark":null})",
                       {Bytes(content.begin(), content.end())});
  };
  auto read = [&] { return bridge.send("read_document_bytes", path + "}"); };
  // Sent back to back, answered later.
  std::vector<test::Pending> sent = {save("first"), save("second"), read(), save("third"), read()};
  // None has been answered yet, so all five commands were outstanding together and their order
  // could have gone wrong.
  for (const test::Pending& p : sent) EXPECT_FALSE(p.done());
  // A reply without exactly one blob is shown as its error text in parentheses, so a failed read
  // cannot pass for file content and the reason appears in the test output.
  auto read_text = [](const Reply& r) {
    return r.blobs.size() == 1 ? std::string(r.blobs[0].begin(), r.blobs[0].end()) : "(" + error_of(r) + ")";
  };
  EXPECT_EQ(json_of(sent[0].get()), "null");
  EXPECT_EQ(json_of(sent[1].get()), "null");
  // The third save was already under way to the lane when this read was waiting. Reading "second"
  // shows that it neither overtook the save before it nor fell behind the one after it.
  EXPECT_EQ(read_text(sent[2].get()), "second");
  EXPECT_EQ(json_of(sent[3].get()), "null");
  EXPECT_EQ(read_text(sent[4].get()), "third");
  // Read directly from disk, past the bridge, to show that the last save sent is the one that
  // stays.
  Bytes on_disk = test::read_file(file);
  EXPECT_EQ(std::string(on_disk.begin(), on_disk.end()), "third");
}

// A read that waits on the disk (a pipe whose writer comes late) leaves the
// main loop running; the writer comes only once the loop has turned.
TEST(OffMainCommands, MainLoopTurnsWhileAReadWaits) {
  // A FIFO is no file to read: refused at once, without waiting for a writer.
  test::TempDir dir;
  std::string fifo = dir.file("slow");
  // No writer ever opens this pipe, so an ordinary blocking open for reading would wait without
  // end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> arrived{false};
  test::Bridge bridge(
      [&arrived](lib::CommandTable& t) {
        // A read on the files lane that waits for its bytes.
        t.add("t_slow_read", lib::Lane::Files, [&arrived](lib::Call&) {
          while (!arrived) g_usleep(1000);
          return lib::bytes_reply(Bytes{'l', 'a', 't', 'e', ' ', 'b', 'y', 't', 'e', 's'});
        });
      },
      false);
  EXPECT_EQ(error_of(bridge.call("read_document_bytes", R"({"path":)" + text(fifo) + "}")), "not a regular file");

  std::atomic<int> ticks{0};
  // Lets the read finish once the loop has ticked five times. The 20-second limit is below the 60
  // seconds of the guard: if the read did hold the loop, the writer would still release it and the
  // test would fail on its tick count.
  std::thread writer([&] {
    // Comes after the loop's turns, or, should the read hold the loop, late.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ticks < 5 && std::chrono::steady_clock::now() < deadline) g_usleep(1000);
    arrived = true;
  });
  test::Pending p = bridge.send("t_slow_read", "{}");
  EXPECT_FALSE(p.done());

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Turn {
    GMainLoop* loop;
    std::atomic<int>* ticks;
    test::Pending* read;
    // Stays at -1 if no reply is seen before the guard ends the loop, so the check for at least 5
    // fails in that case too.
    int ticks_at_reply = -1;
  } turn{loop, &ticks, &p};
  guint ticker = g_timeout_add(
      1, [](gpointer data) -> gboolean {
        auto* t = static_cast<Turn*>(data);
        // Checked before the tick is counted, so ticks_at_reply holds completed earlier turns. The
        // bytes are released at 5 ticks, so a reply seen with a lower count means that the loop
        // was held up.
        if (t->read->done()) {
          t->ticks_at_reply = t->ticks->load();
          g_main_loop_quit(t->loop);
        }
        ++*t->ticks;
        return G_SOURCE_CONTINUE;
      },
      &turn);
  guint guard = g_timeout_add_seconds(
      60, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(ticker);
  g_source_remove(guard);
  g_main_loop_unref(loop);
  // The writer uses ticks and arrived by reference, so it has to end before they go out of scope.
  writer.join();

  EXPECT_GE(turn.ticks_at_reply, 5);
  Reply r = p.get();
  // Checked before the blob is read, since an error reply has none; its text is printed instead.
  ASSERT_EQ(r.blobs.size(), 1u) << error_of(r);
  EXPECT_EQ(std::string(r.blobs[0].begin(), r.blobs[0].end()), "late bytes");
}

}  // namespace
