// The structure tree read by hand from /StructTreeRoot, /ParentTree and the
// pages' /StructParents, and the walk that hands out text segments.
#include "export/structtree.h"

#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/test_doc.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::exporter::structtree;

namespace {

// Page 1 untagged; page 2 tagged: Document > [P (MCID 0), Figure "A chart"
// with a P child, Span with ActualText and an MCR kid, an element whose /P
// loops back to itself].
Bytes tagged_pdf() {
  // Objects are numbered by their place in this list, from 1, so adding or moving one means
  // renumbering each reference after it. In the parent tree, entry 0 belongs to the page with
  // /StructParents 0, and the place in its array is the MCID: MCID 1 leads to object 8, the
  // Figure, which has no /Pg of its own.
  return test::raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked true >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /StructParents 0 >>",
      "<< /Type /StructTreeRoot /K [6 0 R 11 0 R] /ParentTree << /Nums [0 [7 0 R 8 0 R 9 0 R 10 0 R 11 0 R]] >> >>",
      "<< /Type /StructElem /S /Document /P 5 0 R /K [7 0 R 8 0 R 9 0 R] >>",
      "<< /Type /StructElem /S /P /P 6 0 R /Pg 4 0 R /K 0 >>",
      "<< /Type /StructElem /S /Figure /P 6 0 R /Alt (A chart) /K [1 10 0 R] >>",
      "<< /Type /StructElem /S /Span /P 6 0 R /ActualText <FEFF00E9> /K [<< /Type /MCR /MCID 2 >> -1] >>",
      "<< /Type /StructElem /S /P /P 8 0 R /K 3 >>",
      "<< /Type /StructElem /S () /P 11 0 R /K 4 >>",
  }, "/Root 1 0 R");
}

TEST(StructureTree, ReadsEachPagesRootsAndTheirElements) {
  // This one-page document only lends its context; the bytes under test go to read() directly. It
  // has to outlive each use of ctx below.
  test::TestDoc ctx_owner(test::make_pdf({test::text_page("x")}));
  fz_context* ctx = ctx_owner.ctx();

  auto tagged = read(ctx, tagged_pdf());
  ASSERT_TRUE(tagged) << tagged.error();
  // Two layers are checked before the double dereference: the outer one holds an error or a
  // result, the inner one is empty when the PDF has no tags.
  ASSERT_TRUE(tagged->has_value());
  const auto& pages = **tagged;
  // An untagged page still gets its entry, with no nodes, so the index in the vector matches the
  // zero-based page number.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].page, 0);
  EXPECT_TRUE(pages[0].nodes.empty());
  ASSERT_EQ(pages[1].nodes.size(), 1u);  // the looping element has no way up to the root
  const StructNode& document = pages[1].nodes[0];
  EXPECT_EQ(document.kind, "Document");
  EXPECT_TRUE(document.mcids.empty());
  ASSERT_EQ(document.children.size(), 3u);
  EXPECT_EQ(document.children[0].kind, "P");
  EXPECT_EQ(document.children[0].mcids, std::vector<std::int32_t>{0});
  const StructNode& figure = document.children[1];
  EXPECT_EQ(figure.alt_text, "A chart");
  EXPECT_EQ(figure.mcids, std::vector<std::int32_t>{1});
  ASSERT_EQ(figure.children.size(), 1u);
  const StructNode& span = document.children[2];
  // The UTF-16BE text FEFF00E9 comes back as UTF-8 without its byte order mark: U+00E9 becomes C3
  // A9.
  EXPECT_EQ(span.actual_text, "\xC3\xA9");
  // The kid -1 beside the MCR is dropped, since an MCID can't be negative.
  EXPECT_EQ(span.mcids, std::vector<std::int32_t>{2});
  EXPECT_FALSE(span.alt_text);

  // No tags is a success with an empty value, while bytes that don't load are an error.
  auto untagged = read(ctx, test::make_pdf({test::text_page("plain")}));
  ASSERT_TRUE(untagged);
  EXPECT_FALSE(untagged->has_value());
  std::string junk = "not a pdf at all";
  auto garbage = read(ctx, Bytes(junk.begin(), junk.end()));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "structtree: could not load document");
}

TEST(StructureTree, WalkHandsOutSegmentsInOrder) {
  // The fields run kind, MCIDs, children, alternate text, actual text. The child P is there to
  // show that the walk doesn't go below a figure.
  StructNode figure{"Figure", {1}, {StructNode{"P", {5}, {}, {}, {}}}, std::string("Chart"), {}};
  StructNode para{"P", {0}, {}, {}, {}};
  StructNode spoken{"Span", {}, {}, {}, std::string("spoken")};
  StructNode late{"P", {7}, {}, {}, std::string("late text")};
  StructNode root{"Document", {}, {para, figure, spoken, late}, {}, {}};
  exporter::TextBlock only;
  // One segment for two nodes with MCIDs outside the figure: para takes it, and late finds none
  // left.
  std::vector<const exporter::TextBlock*> segments = {&only};
  std::vector<std::string> seen;
  std::size_t cursor = 0;
  walk_node(root, segments, cursor, [&](const StructEvent& ev) {
    if (ev.kind == StructEvent::Kind::Figure)
      seen.push_back("Figure " + ev.alt_text.value_or("-"));
    else
      seen.push_back("Text " + ev.node->kind + (ev.segment ? " segment" : " no segment"));
  }, 0);
  // The root has no content and gives no event. The last two nodes are handed out without a
  // segment, as both carry actual text.
  EXPECT_EQ(seen, (std::vector<std::string>{"Text P segment", "Figure Chart", "Text Span no segment",
                                            "Text P no segment"}));
  // The cursor moves only when a segment is taken, so it stops at 1 and doesn't run past the list.
  EXPECT_EQ(cursor, 1u);
}

}  // namespace
