/*
 * Turns the extracted page content into a Word package held in memory. The pages are walked once,
 * writing paragraphs and inline pictures into a body string while the PNG bytes are gathered in a
 * list. A picture's position in that list fixes its relationship id and its file name, so the
 * relationships and media parts are built after the walk, by the same numbering. The parts are
 * then added to the package one by one, and the first failure ends the export with its error.
 */
#include "export/opc.h"
#include "export/writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv::exporter::docx {

namespace {

// Sizes here are in half points, so 32 means 16 pt. Runs written by append_run carry their own
// size, which overrides the one from the style.
const char* kStyles =
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:pPr><w:spacing w:after="120"/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="240" w:after="120"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="200" w:after="100"/></w:pPr><w:rPr><w:b/><w:sz w:val="28"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="heading 3"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="160" w:after="80"/></w:pPr><w:rPr><w:b/><w:sz w:val="26"/></w:rPr></w:style>)"
    R"(</w:styles>)";

// Indexed by TextBlock::level, so the order matters, and each name must match a w:styleId in
// kStyles.
const char* kStyleIds[] = {"Normal", "Heading1", "Heading2", "Heading3"};

// Writes one run with its formatting spelled out. A fixed-width font wins over serif when both
// flags are set.
void append_run(std::string& out, const engine::Run& run) {
  out += "<w:r><w:rPr>";
  const char* family = run.fixed ? "Liberation Mono" : run.serif ? "Liberation Serif" : "Liberation Sans";
  out += std::string("<w:rFonts w:ascii=\"") + family + "\" w:hAnsi=\"" + family + "\" w:cs=\"" + family + "\"/>";
  if (run.bold) out += "<w:b/>";
  if (run.italic) out += "<w:i/>";
  const auto& c = run.color;
  // Opaque black is left out so the text keeps Word's default colour. Alpha itself is not written:
  // half-transparent black comes out as 000000.
  if (!(c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 255)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", c[0], c[1], c[2]);
    out += std::string("<w:color w:val=\"") + hex + "\"/>";
  }
  // Word counts font sizes in half points, so 10.5 pt becomes 21 and 11.3 pt rounds to 23.
  const std::string half = std::to_string(std::lround(double(run.size) * 2));
  out += "<w:sz w:val=\"" + half + "\"/><w:szCs w:val=\"" + half + "\"/>";
  out += "</w:rPr><w:t xml:space=\"preserve\">" + html::xml_text(run.text) + "</w:t></w:r>";
}

// Points to English Metric Units, 12700 to the point: 72 pt, one inch, gives 914400.
std::string emu(float pts) { return std::to_string(std::llround(double(pts) * 12700.0)); }

}  // namespace

Result<Bytes> write(const DocumentContent& content, const ExportOptions& options) {
  std::string body;
  std::vector<Bytes> images;
  for (std::size_t p = 0; p < content.pages.size(); ++p) {
    const PageContent& page = content.pages[p];
    // The break sits in a paragraph of its own before each page but the first, so a page without
    // blocks still takes its place.
    if (p > 0) body += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
    for (const Block& block : page.blocks) {
      if (const auto* text = std::get_if<TextBlock>(&block)) {
        // The level is capped at 3 to stay inside kStyleIds.
        body += std::string("<w:p><w:pPr><w:pStyle w:val=\"") + kStyleIds[std::min<int>(text->level, 3)] + "\"/>" +
                (text->right_to_left() ? "<w:bidi/>" : "") + "</w:pPr>";
        for (std::size_t l = 0; l < text->lines.size(); ++l) {
          // Lines of a paragraph flow together. A space goes between two of them where line_joint
          // answers something other than an empty string.
          if (l > 0 && !engine::line_joint(text->lines[l - 1].text, text->lines[l].text).empty())
            body += R"(<w:r><w:t xml:space="preserve"> </w:t></w:r>)";
          for (const engine::Run& run : text->lines[l].runs) append_run(body, run);
        }
        body += "</w:p>";
        continue;
      }
      const auto& image = std::get<ImageBlock>(block);
      // Skipped before a number is taken, so the pictures that are written count up from 1 without
      // gaps.
      if (!options.include_images) continue;
      const std::size_t n = images.size() + 1;
      // rId1 belongs to the styles part, so picture 1 is rId2. The loop that fills doc_rels must
      // use the same formula, or the drawing points at the wrong part.
      const std::string id = "rId" + std::to_string(n + 1);
      // 144 pt is the left and right margin together, 1440 twips each as set in w:pgMar below. On
      // a 612 pt page a 600 pt picture shrinks to 468 pt. The lower bound of 36 pt is applied
      // last, so it holds on very narrow pages too.
      float w = std::max(std::min(image.w_pts, page.width_pts - 144.0f), 36.0f);
      // Height follows the final width to keep the proportions: 600 by 300 pt drawn 468 wide is
      // 234 high. Without a usable size in points the pixel ratio serves, with the divisor held at
      // 1 or more.
      float h = image.w_pts > 0 && image.h_pts > 0
                    ? w * image.h_pts / image.w_pts
                    : w * float(image.px_height) / float(std::max<std::uint32_t>(image.px_width, 1));
      const std::string cx = emu(w), cy = emu(h), num = std::to_string(n);
      body += "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx +
              "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + num + "\" name=\"Picture " + num + "\" descr=\"" +
              (image.full_page ? "Page image" : "Image") + "\"/><a:graphic xmlns:a=\"" + opc::kA +
              "\"><a:graphicData uri=\"" + opc::kPic + "\"><pic:pic xmlns:pic=\"" + opc::kPic +
              "\"><pic:nvPicPr><pic:cNvPr id=\"" + num + "\" name=\"image" + num +
              ".png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + id +
              "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
              cx + "\" cy=\"" + cy +
              "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
      images.push_back(image.png);
    }
  }
  // Page size in twips, 20 to the point; the default is 612 by 792 pt. The document has a single
  // section, so the first page's size applies to all pages.
  long long pw = 12240, ph = 15840;
  if (!content.pages.empty()) {
    pw = std::llround(double(content.pages[0].width_pts) * 20);
    ph = std::llround(double(content.pages[0].height_pts) * 20);
  }
  const std::string document = std::string(opc::kProlog) + "<w:document xmlns:w=\"" + opc::kW + "\" xmlns:r=\"" +
                               opc::kRel + "\" xmlns:wp=\"" + opc::kWp + "\"><w:body>" + body +
                               "<w:sectPr><w:pgSz w:w=\"" + std::to_string(pw) + "\" w:h=\"" + std::to_string(ph) +
                               "\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\"/>"
                               "</w:sectPr></w:body></w:document>";

  std::vector<opc::Relationship> doc_rels = {{"rId1", opc::rel_type("styles"), "styles.xml"}};
  // Mirrors the ids given out in the page loop: picture 1 is rId2 and media/image1.png.
  for (std::size_t n = 1; n <= images.size(); ++n)
    doc_rels.push_back({"rId" + std::to_string(n + 1), opc::rel_type("image"), "media/image" + std::to_string(n) + ".png"});

  opc::Package pkg;
  const std::vector<opc::Pair> overrides = {
      {"/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"},
      {"/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"},
  };
  if (Status s = pkg.add("[Content_Types].xml", opc::content_types(opc::default_types(), overrides)); !s) return Error{s.error()};
  if (Status s = pkg.add("_rels/.rels", opc::rels({{"rId1", opc::rel_type("officeDocument"), "word/document.xml"}})); !s)
    return Error{s.error()};
  if (Status s = pkg.add("word/document.xml", document); !s) return Error{s.error()};
  if (Status s = pkg.add("word/_rels/document.xml.rels", opc::rels(doc_rels)); !s) return Error{s.error()};
  if (Status s = pkg.add("word/styles.xml", std::string(opc::kProlog) + kStyles); !s) return Error{s.error()};
  // The image bytes are moved out, as this is their last use; the names must match the targets in
  // doc_rels.
  for (std::size_t n = 1; n <= images.size(); ++n)
    if (Status s = pkg.add("word/media/image" + std::to_string(n) + ".png", std::move(images[n - 1])); !s)
      return Error{s.error()};
  return pkg.finish();
}

}  // namespace qv::exporter::docx
