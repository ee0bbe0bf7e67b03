// image_to_png over pictures ImageMagick writes in each format, read back by identify.
#include "create/commands/create_commands.h"
#include "heic/heic.h"

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

using qv::test::error_of;

namespace {

// A 40 x 30 picture with a gradient, in the format of the file's extension.
qv::Bytes picture(qv::test::TempDir& dir, const std::string& ext) {
  // The extension alone picks the encoder that convert uses. The file stays in the folder
  // afterwards, and KeepsThePixelsOfAPng depends on that when it compares against in.png.
  const std::string path = dir.file("in." + ext);
  const auto made = qv::test::run({"convert", "-size", "40x30", "gradient:red-blue", "-depth", "8", path});
  EXPECT_EQ(made.status, 0) << made.out;
  return qv::test::read_file(path);
}

std::string identify(qv::test::TempDir& dir, const qv::Bytes& png) {
  // The name is fixed, so each round of a loop overwrites the picture of the round before.
  const std::string path = dir.file("out.png");
  qv::test::write_file(path, png);
  return qv::test::run({"identify", "-format", "%m %wx%h", path}).out;
}

}  // namespace

TEST(ImageToPng, ConvertsEachFormatAtItsSize) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  for (const char* ext : {"tiff", "gif", "bmp", "heic", "jpg", "png"}) {
    // The number under $qvbytes is the index of the blob in the list that follows, here the one
    // picture.
    const auto reply = bridge.call("image_to_png", R"({"bytes":{"$qvbytes":0}})", {picture(dir, ext)});
    ASSERT_EQ(reply.kind, qv::lib::Reply::Kind::Json) << ext << ": " << error_of(reply);
    // This has to stop the test, because the next line reads blobs[0].
    ASSERT_EQ(reply.blobs.size(), 1u) << ext;
    EXPECT_EQ(identify(dir, reply.blobs[0]), "PNG 40x30") << ext;
  }
}

TEST(ImageToPng, KeepsThePixelsOfAPng) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  const auto reply = bridge.call("image_to_png", R"({"bytes":{"$qvbytes":0}})", {picture(dir, "png")});
  ASSERT_EQ(reply.blobs.size(), 1u);
  qv::test::write_file(dir.file("out.png"), reply.blobs[0]);
  // AE counts the pixels that differ, so 0 means an exact match. The null: target throws the
  // difference picture away.
  const auto diff = qv::test::run({"compare", "-metric", "AE", dir.file("in.png"), dir.file("out.png"), "null:"});
  EXPECT_EQ(diff.out, "0");
}

TEST(ImageToPng, RefusesBytesThatAreNoPicture) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::Bytes noise(300);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t(i * 37 + 11);
  // The full eight-byte PNG signature and a chunk length of 13, ending before the chunk's type. A
  // check of the signature alone would accept these 12 bytes.
  qv::Bytes cut = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  for (const auto& bytes : {qv::Bytes{}, noise, cut}) {
    const auto reply = bridge.call("image_to_png", R"({"bytes":{"$qvbytes":0}})", {bytes});
    EXPECT_EQ(error_of(reply), qv::heic::kImageUnreadable) << bytes.size();
  }
}
