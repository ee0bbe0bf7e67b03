// The recent files' pictures: their names, and the two commands on a real
// engine with the user's data folder moved under the test scratch.
#include "recents/commands/recents_commands.h"
#include "recents/thumbs.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace qv;

namespace {

// Set before GLib first reads it.
const std::string kDataHome = [] {
  // An empty variable counts as unset, and /tmp is used instead.
  const char* base = std::getenv("QV_TEST_TMP");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/recents-XXXXXX";
  // g_mkdtemp creates only the last folder of the path, so its parent has to exist first.
  g_mkdir_with_parents(base && *base ? base : "/tmp", 0700);
  // g_mkdtemp writes the chosen name over the X's in place, which is why it gets the string's own
  // writable buffer and `tmpl` then holds the real path.
  std::string dir = g_mkdtemp(tmpl.data()) ? tmpl : "/tmp";
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  return dir;
}();

// The name is 16 hex digits of the hash plus ".png". The path is hashed as text, without being
// normalised, so two spellings of one file get two names. The empty path is valid and gives the
// start of SHA-256's well-known empty digest.
TEST(ThumbName, IsTheCutSha256OfThePathText) {
  struct Row {
    const char* path;
    const char* name;
  } rows[] = {
      {"/a/b.pdf", "688f072c2f4fa68c.png"},
      {"/a/./b.pdf", "49c53e79717ab2c7.png"},  // the same file, another text
      {"/home/u/R\u00e9sum\u00e9.pdf", "e437e69ba4f1af87.png"},
      {"", "e3b0c44298fc1c14.png"},
  };
  for (const Row& r : rows) EXPECT_EQ(thumbs::thumb_name(r.path), r.name) << r.path;
  EXPECT_EQ(thumbs::thumb_hash("/a/b.pdf"), thumbs::thumb_hash("/a/b.pdf"));
}

// Drives the commands through a bridge that is new for each test, while the folder on disk is
// shared by all of them. SetUp therefore empties it, so that no test sees another's pictures.
class RecentThumbs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = lib::thumbs_dir();
    ASSERT_TRUE(d.ok()) << d.error();
    dir = *d;
    // Must stay a fatal check ahead of the deletion below: if the folder were not under the
    // scratch path, the loop would delete the user's own pictures.
    ASSERT_EQ(dir, kDataHome + "/com.quorvane.pdfeditor/thumbs");
    // Each case starts from an empty folder.
    if (GDir* g = g_dir_open(dir.c_str(), 0, nullptr)) {
      while (const gchar* n = g_dir_read_name(g)) g_unlink((dir + "/" + n).c_str());
      g_dir_close(g);
    }
  }

  // Opens a two-page document whose first page is 300 x 600 and returns its id. The password is
  // pasted into the JSON unescaped, so it must not contain quotes or backslashes.
  std::uint64_t open(const test::WriteSpec& write = {}, std::string password = "") {
    Bytes pdf = test::make_pdf({test::text_page("first", 300, 600), test::text_page("second")}, write);
    std::string args = password.empty() ? R"({"bytes":{"$qvbytes":0},"password":null})"
                                        : R"({"bytes":{"$qvbytes":0},"password":")" + password + "\"}";
    auto r = bridge.call("open_document_bytes", args, {pdf});
    EXPECT_EQ(r.kind, lib::Reply::Kind::Json) << test::error_of(r);
    return nlohmann::json::parse(r.json).at("doc_id").get<std::uint64_t>();
  }

  // Returns the raw reply, so a test can expect either "null" for success or an error.
  lib::Reply save(std::uint64_t doc, const std::string& path) {
    return bridge.call("save_recent_thumb", nlohmann::json{{"docId", doc}, {"path", path}}.dump());
  }

  // Returns an object from path to data URL. After a failed call it is empty, so the test goes on
  // to its own checks instead of throwing in the parser.
  nlohmann::json thumbs(const std::vector<std::string>& paths) {
    auto r = bridge.call("get_recent_thumbs", nlohmann::json{{"paths", paths}}.dump());
    EXPECT_EQ(r.kind, lib::Reply::Kind::Json) << test::json_of(r);
    return nlohmann::json::parse(r.kind == lib::Reply::Kind::Json ? r.json : "{}");
  }

  std::string file_of(const std::string& path) const { return dir + "/" + thumbs::thumb_name(path); }
  bool exists(const std::string& file) const { return g_file_test(file.c_str(), G_FILE_TEST_EXISTS); }

  test::Bridge bridge{lib::register_recents_commands};
  std::string dir;
};

TEST_F(RecentThumbs, SavedPictureIsThePrivateFirstPageAt320) {
  auto doc = open();
  ASSERT_EQ(test::json_of(save(doc, "/docs/a.pdf")), "null");
  const std::string file = file_of("/docs/a.pdf");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the owner may read and write the picture, since it shows a page of a private document.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Bytes png = test::read_file(file);
  auto img = test::decode_image(png);
  EXPECT_EQ(img.width, 320);
  // The width is fixed at 320 and the height follows: 320 * 600 / 300 = 640.
  EXPECT_EQ(img.height, 640);  // the first page's 300 x 600 proportions

  // A path asked for twice gives one entry, and a path without a picture is left out rather than
  // being null.
  auto got = thumbs({"/docs/a.pdf", "/docs/a.pdf", "/docs/none.pdf"});
  ASSERT_EQ(got.size(), 1u);
  std::string url = got.at("/docs/a.pdf");
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  gsize len = 0;
  guchar* raw = g_base64_decode(url.c_str() + prefix.size(), &len);
  // The URL carries the file's bytes unchanged.
  EXPECT_EQ(Bytes(raw, raw + len), png);
  g_free(raw);

  EXPECT_TRUE(thumbs({}).empty());
}

TEST_F(RecentThumbs, ProtectedDocumentLeavesNoPicture) {
  test::WriteSpec locked{test::Encrypt::Aes256, "secret", "owner"};
  // A picture from before the file was protected goes as well.
  auto plain = open();
  ASSERT_EQ(test::json_of(save(plain, "/docs/locked.pdf")), "null");
  ASSERT_TRUE(exists(file_of("/docs/locked.pdf")));

  auto doc = open(locked, "secret");
  // Saving for a protected document still answers "null", as on success, but removes the old
  // picture instead of writing a new one.
  EXPECT_EQ(test::json_of(save(doc, "/docs/locked.pdf")), "null");
  EXPECT_FALSE(exists(file_of("/docs/locked.pdf")));
  EXPECT_TRUE(thumbs({"/docs/locked.pdf"}).empty());
}

TEST_F(RecentThumbs, ClosedDocumentWritesNothing) {
  auto doc = open();
  ASSERT_EQ(test::json_of(bridge.call("close_document", nlohmann::json{{"docId", doc}}.dump())), "null");
  // The closed id is refused by name, and the next check shows that no file was made before the
  // refusal.
  EXPECT_EQ(test::error_of(save(doc, "/docs/gone.pdf")), "unknown doc_id " + std::to_string(doc));
  EXPECT_FALSE(exists(file_of("/docs/gone.pdf")));
}

TEST_F(RecentThumbs, PicturesOfFilesNoLongerRecentAreRemoved) {
  auto doc = open();
  for (const char* p : {"/r/kept.pdf", "/r/menu.pdf", "/r/dropped.pdf"})
    ASSERT_EQ(test::json_of(save(doc, p)), "null") << p;
  const std::string other = dir + "/notes.txt";
  std::ofstream(other) << "not a picture";
  // menu.pdf is not in the request below, so only this menu entry keeps its picture.
  bridge.states.menu.recents.set({lib::RecentEntry{"/r/menu.pdf", "menu"}});

  // Asking for pictures also tidies the folder. What stays is the union of the paths asked for and
  // the menu's recent files; dropped.pdf is in neither and goes. notes.txt is not a picture and
  // must be left alone.
  auto got = thumbs({"/r/kept.pdf", "/r/deleted-by-user.pdf"});
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(got.contains("/r/kept.pdf"));
  EXPECT_TRUE(exists(file_of("/r/kept.pdf")));
  EXPECT_TRUE(exists(file_of("/r/menu.pdf")));
  EXPECT_FALSE(exists(file_of("/r/dropped.pdf")));
  EXPECT_TRUE(exists(other));
}

TEST_F(RecentThumbs, ReopeningReplacesThePicture) {
  auto doc = open();
  ASSERT_EQ(test::json_of(save(doc, "/docs/a.pdf")), "null");
  Bytes before = test::read_file(file_of("/docs/a.pdf"));
  // The page is turned to 600 x 300, so the new picture can be told by its size: 320 * 300 / 600 =
  // 160.
  Bytes other = test::make_pdf({test::text_page("changed", 600, 300)});
  auto r = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0},"password":null})", {other});
  auto again = nlohmann::json::parse(r.json).at("doc_id").get<std::uint64_t>();
  // The file name depends on the path alone, so a second document saved under the same path
  // overwrites the first one's picture.
  ASSERT_EQ(test::json_of(save(again, "/docs/a.pdf")), "null");
  auto img = test::decode_image(test::read_file(file_of("/docs/a.pdf")));
  EXPECT_EQ(img.width, 320);
  EXPECT_EQ(img.height, 160);
}

}  // namespace
