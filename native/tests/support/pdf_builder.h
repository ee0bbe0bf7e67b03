// Test PDFs made with MuPDF's writer, and small file helpers for tests.
#pragma once

#include "util/bytes.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct Box {
  float x0, y0, x1, y1;
};

// One page: its media box, /Rotate, optional crop box and content stream.
// The resources hold Helvetica as /F1 and, when `image` is set, a 2 x 2 RGB
// image as /Im1.
struct PageSpec {
  float width = 612;
  float height = 792;
  int rotate = 0;
  std::optional<Box> crop;
  std::string content;
  bool image = false;
};

enum class Encrypt { None, Rc4_128, Aes128, Aes256 };

struct WriteSpec {
  Encrypt encrypt = Encrypt::None;
  std::string user_password;
  std::string owner_password;
};

// A page showing `text` in 24 pt Helvetica near its top-left corner.
PageSpec text_page(const std::string& text, float width = 612, float height = 792);

Bytes make_pdf(const std::vector<PageSpec>& pages, const WriteSpec& write = {});

// A folder under the build tree's test scratch (or /tmp), removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

// A decoded image (via MuPDF), for checking rendered PNGs.
struct Decoded {
  int width = 0;
  int height = 0;
  int components = 0;  // colour components, alpha not counted
  bool alpha = false;
  std::vector<std::uint8_t> samples;  // packed rows, components (+alpha) a pixel
};
Decoded decode_image(const Bytes& bytes);

}  // namespace qv::test
