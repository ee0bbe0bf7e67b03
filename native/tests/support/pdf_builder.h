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
// image as /Im1. With `more_fonts`: Times-Roman /F2, Courier /F3 and
// Helvetica-Bold /F4 (embedded), Times-Bold /F5 (not embedded) and a Type 3
// font /T3 whose glyphs "a", "b" and "c" (the last standing for U+1F600) are
// squares one text unit wide. With `form`, /Fm1 is a form XObject with that content (bounding box
// `form_bbox`, the same fonts). `annots` are extra annotation dictionaries,
// written in PDF syntax. Every page has /GS50, an ExtGState of fill alpha 0.5.
struct PageSpec {
  float width = 612;
  float height = 792;
  int rotate = 0;
  std::optional<Box> crop;
  std::string content;
  bool image = false;
  bool more_fonts = false;
  std::optional<std::string> form;
  Box form_bbox{0, 0, 612, 792};
  std::vector<std::string> annots;
};

// A widget annotation: its page and its entries in PDF syntax, without
// /Type, /Subtype, /P and /Parent (for example "/Rect [72 700 92 720] /AS /Off").
struct WidgetSpec {
  int page = 0;
  std::string entries;
};

// An interactive form field. A field with one widget and no entries of its
// own is that widget; otherwise the field is an object of its own (entries
// such as "/FT /Btn /Ff 32768 /T (group) /V /B") with the widgets as kids.
// `listed` puts it in /AcroForm /Fields.
struct FieldSpec {
  std::string entries;
  std::vector<WidgetSpec> widgets;
  bool listed = true;
};

// An embedded file in /Names /EmbeddedFiles. `broken` stores the number 5 in
// place of the file specification.
struct FileSpec {
  std::string name;
  Bytes data;
  bool compress = false;
  bool broken = false;
};

struct DocExtras {
  std::vector<FieldSpec> fields;
  std::vector<FileSpec> files;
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
Bytes make_pdf(const std::vector<PageSpec>& pages, const DocExtras& extras,
               const WriteSpec& write = {});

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

// A decoded image (via MuPDF), for checking rendered PNGs. Grey images
// are expanded to RGB, so that pixels compare with RGB drawings.
struct Decoded {
  int width = 0;
  int height = 0;
  int components = 0;  // colour components, alpha not counted
  int stored_components = 0;  // as the file holds them: 1 for a grey PNG
  bool alpha = false;
  std::vector<std::uint8_t> samples;  // packed rows, components (+alpha) a pixel
};
Decoded decode_image(const Bytes& bytes);

}  // namespace qv::test
