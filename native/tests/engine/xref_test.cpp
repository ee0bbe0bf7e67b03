// Cross-reference sections that are odd or hostile: the file opens with its
// pages, through a repair where the section cannot be trusted.
#include "engine/engine.h"
#include "engine/xref_check.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using engine::EngineHandle;

namespace {

using Str = std::string;

// Object numbers come from the order of the add calls: the catalog must go in first to be object
// 1, then the page tree as 2 and the page as 3, or the references written in these strings point
// at the wrong objects.
const Str kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const Str kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const Str kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>";

// Writes v as width bytes, highest byte first, as cross-reference streams store numbers:
// field(300, 4) gives the bytes 0, 0, 1, 44. Bits that do not fit in the width are dropped.
Str field(std::uint64_t v, int width) {
  Str out;
  for (int i = width - 1; i >= 0; --i) out += char((v >> (8 * i)) & 255);
  return out;
}

struct Body {
  Str text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  // The leading 0 stands for object 0, so that at[n] is the offset of object n.
  std::vector<std::size_t> at = {0};  // by object number

  void add(const Str& obj) {
    // The offset is noted before the text grows, so it points at the object's own "n 0 obj" line.
    at.push_back(text.size());
    text += std::to_string(at.size() - 1) + " 0 obj\n" + obj + "\nendobj\n";
  }
};

// Objects 1-3 and a cross-reference stream (object 4) whose dictionary
// declares the widths given; the entries are written 1, 4, 1 bytes wide.
Bytes xref_stream_file(const Str& widths) {
  Body b;
  for (const Str& o : {kCatalog, kPages, kPage}) b.add(o);
  std::size_t xref_at = b.text.size();
  // Object 0 is a free entry (type 0). Five rows of 6 bytes follow from /Size 5, and they are the
  // same for every widths string, so only the dictionary differs between the cases.
  Str rows = field(0, 1) + field(0, 4) + field(255, 1);
  for (int n = 1; n <= 3; ++n) rows += field(1, 1) + field(b.at[n], 4) + field(0, 1);
  rows += field(1, 1) + field(xref_at, 4) + field(0, 1);
  b.text += "4 0 obj\n" + test::stream_object("/Type /XRef /Size 5 /W " + widths + " /Root 1 0 R", rows) +
            "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return Bytes(b.text.begin(), b.text.end());
}

// A classic table without the page, which only the /XRefStm stream lists
// (inside an object stream).
Bytes hybrid_file() {
  Body b;
  b.add(kCatalog);
  b.add(kPages);
  // Holds number 3 free, so that the object stream added next becomes object 4.
  b.at.push_back(0);  // 3: in the object stream
  b.text += "";
  // The stream's header says that object 3 starts at offset 0 after /First, which is the header's
  // length, 4.
  Str head = "3 0 ";
  b.add(test::stream_object("/Type /ObjStm /N 1 /First " + std::to_string(head.size()), head + kPage));
  std::size_t stm_at = b.text.size();
  Str rows = field(0, 1) + field(0, 4) + field(255, 1);
  rows += field(2, 1) + field(4, 4) + field(0, 1);
  // /Index [3 1] limits this stream to object 3, and its one row reads: type 2, in object stream
  // 4, at index 0.
  b.text += "5 0 obj\n" +
            test::stream_object("/Type /XRef /Size 6 /Index [3 1] /W [1 4 1]", field(2, 1) + field(4, 4) + field(0, 1)) +
            "\nendobj\n";
  b.at.push_back(stm_at);
  std::size_t table_at = b.text.size();
  b.text += "xref\n0 6\n0000000000 65535 f \n";
  for (int n = 1; n <= 5; ++n) {
    // An entry is exactly 20 bytes, as the classic table requires, plus the closing null.
    char line[32];
    // The table calls object 3 free, so a reader that passes over /XRefStm finds no page.
    if (n == 3)
      std::snprintf(line, sizeof line, "0000000000 00001 f \n");
    else
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", b.at[n]);
    b.text += line;
  }
  b.text += "trailer\n<< /Size 6 /Root 1 0 R /XRefStm " + std::to_string(stm_at) + " >>\nstartxref\n" +
            std::to_string(table_at) + "\n%%EOF\n";
  return Bytes(b.text.begin(), b.text.end());
}

TEST(CrossReference, OddSectionsOpenWithTheirPages) {
  struct Case {
    const char* name;
    Bytes pdf;
    bool repaired;  // the section is not read as it stands
  };
  const std::vector<Case> cases = {
      {"stream with sound widths", xref_stream_file("[1 4 1]"), false},
      {"stream with a 2 GiB wide field", xref_stream_file("[2147483647 1 1]"), true},
      {"stream with a 9-byte field", xref_stream_file("[1 9 1]"), true},
      {"hybrid table with /XRefStm", hybrid_file(), false},
  };
  EngineHandle engine = EngineHandle::start();
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers as a file would: nothing from the end onwards, and a short read where fewer than len
    // bytes are left.
    engine::ReadAt read = [&](std::uint64_t at, std::size_t len) {
      if (at >= c.pdf.size()) return Str();
      return Str(c.pdf.begin() + std::ptrdiff_t(at), c.pdf.begin() + std::ptrdiff_t(std::min(c.pdf.size(), at + len)));
    };
    EXPECT_EQ(engine::has_oversized_xref_fields(read, c.pdf.size()), c.repaired);
    std::string path = dir.file("x.pdf");
    test::write_file(path, c.pdf);
    // Both documents are opened before the first pass of the loop, so they are open side by side,
    // one from memory and one from the path.
    for (auto info : {engine.open_document_bytes(c.pdf, std::nullopt), engine.open(path, std::nullopt)}) {
      ASSERT_TRUE(info.ok()) << info.error();
      EXPECT_EQ(info->page_count, 1);
      ASSERT_EQ(info->page_sizes.size(), 1u);
      EXPECT_EQ(info->page_sizes[0], (engine::PageSize{200, 300}));
      EXPECT_TRUE(engine.render_page(info->doc_id, 0, 100).ok());
      EXPECT_TRUE(engine.close(info->doc_id).ok());
    }
  }
}

}  // namespace
