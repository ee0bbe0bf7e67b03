/*
 * Turns the selected pages of a document into a presentation with one slide per page, each slide
 * holding a single PNG picture of its page. export_document measures the pages, has
 * write_shared_parts lay down what the slides have in common, draws the pictures on page workers,
 * and then calls add_slide in page order before the package is finished and written. The shared
 * parts already refer to slides 1 to n by name and relationship id, so add_slide has to follow for
 * each of those numbers, with the slide size that write_shared_parts answered. The first page
 * alone decides that size; the other pages are fitted into it.
 */
#include "export/pptx.h"

#include "export/content.h"

#include "export/raster.h"
#include "export/run.h"
#include "util/atomic_file.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace qv::exporter::pptx {

namespace {

// Starts with a space so that it can be appended straight after an element name.
const std::string kNs = std::string(" xmlns:a=\"") + opc::kA + "\" xmlns:p=\"" + opc::kP + "\" xmlns:r=\"" + opc::kRel + "\"";

// The root group takes shape id 1, which is why the picture in add_slide has id 2: ids must differ
// within a slide.
const char* kGroupProps =
    R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)";

std::string empty_tree() { return std::string("<p:spTree>") + kGroupProps + "</p:spTree>"; }

// The format scheme needs at least three fills, lines, effects and background fills, so the same
// plain entry is repeated. The master's background reference 1001 selects the first background
// fill, and its bg1 colour maps to lt1, which gives a window-white slide. phClr stands for the
// colour given by whatever refers to the style.
std::string theme_xml() {
  std::string solid = R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
  std::string fills = solid + solid + solid;
  // Widths are in EMU: 9525 is 0.75 pt, 25400 is 2 pt and 38100 is 3 pt.
  auto line = [&](const char* w) { return std::string("<a:ln w=\"") + w + "\">" + solid + "</a:ln>"; };
  std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
  auto srgb = [](const char* name, const char* v) {
    return std::string("<a:") + name + "><a:srgbClr val=\"" + v + "\"/></a:" + name + ">";
  };
  return std::string(opc::kProlog) + "<a:theme xmlns:a=\"" + opc::kA + "\" name=\"Office Theme\"><a:themeElements>" +
         R"(<a:clrScheme name="Office"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>)" +
         srgb("dk2", "1F497D") + srgb("lt2", "EEECE1") + srgb("accent1", "4F81BD") + srgb("accent2", "C0504D") +
         srgb("accent3", "9BBB59") + srgb("accent4", "8064A2") + srgb("accent5", "4BACC6") + srgb("accent6", "F79646") +
         srgb("hlink", "0000FF") + srgb("folHlink", "800080") + "</a:clrScheme>" +
         R"(<a:fontScheme name="Office"><a:majorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme>)" +
         "<a:fmtScheme name=\"Office\"><a:fillStyleLst>" + fills + "</a:fillStyleLst><a:lnStyleLst>" + line("9525") +
         line("25400") + line("38100") + "</a:lnStyleLst><a:effectStyleLst>" + effect + effect + effect +
         "</a:effectStyleLst><a:bgFillStyleLst>" + fills + "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

// A point is 12700 EMU, so 612 pt gives 7772400. The floor of 1 keeps an empty page side from
// causing a division by zero in slide_size and add_slide.
std::int64_t emu(double pts) { return std::max<std::int64_t>(1, std::llround(pts * 12700.0)); }

}  // namespace

// Shrinks both sides by one factor when either is over the maximum, which keeps the page's
// proportions. Raising a short side to the minimum afterwards can change them, and add_slide then
// leaves a margin around the picture.
SlideSize slide_size(float width_pt, float height_pt) {
  double cx = double(emu(width_pt)), cy = double(emu(height_pt));
  if (cx > kMaxSlide || cy > kMaxSlide) {
    // The smaller ratio wins, so the side that is furthest over lands on kMaxSlide and the other
    // stays within it.
    double s = std::min(double(kMaxSlide) / cx, double(kMaxSlide) / cy);
    // Rounded here because the later cast truncates, and a product just under a whole number would
    // lose one EMU.
    cx = std::round(cx * s);
    cy = std::round(cy * s);
  }
  // Office refuses a side below one inch; the pictures are fitted anyway.
  return {std::max(std::int64_t(cx), kMinSlide), std::max(std::int64_t(cy), kMinSlide)};
}

std::string pres_props_xml() { return std::string(opc::kProlog) + "<p:presentationPr" + kNs + "/>"; }

std::string slide_layout_xml() {
  return std::string(opc::kProlog) + "<p:sldLayout" + kNs + " type=\"blank\" preserve=\"1\"><p:cSld>" + empty_tree() +
         "</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
}

// Writes the parts that depend only on the page count and the first page's size. The count is
// fixed from here on, since the content types, the slide list and the relationships each name
// every slide. An empty list is refused before front() is read.
Result<SlideSize> write_shared_parts(opc::Package& pkg, const std::vector<std::pair<float, float>>& pages) {
  if (pages.empty()) return Error{"pptx: at least one slide is required"};
  const SlideSize size = slide_size(pages.front().first, pages.front().second);
  const std::size_t n = pages.size();
  const std::string ml = "application/vnd.openxmlformats-officedocument.presentationml.";
  // Part names here start with a slash, unlike the names given to pkg.add. The slide pictures get
  // no override, so their type has to come from the defaults.
  std::vector<opc::Pair> overrides = {
      {"/ppt/presentation.xml", ml + "presentation.main+xml"},
      {"/ppt/slideMasters/slideMaster1.xml", ml + "slideMaster+xml"},
      {"/ppt/slideLayouts/slideLayout1.xml", ml + "slideLayout+xml"},
      {"/ppt/presProps.xml", ml + "presProps+xml"},
      {"/ppt/viewProps.xml", ml + "viewProps+xml"},
      {"/ppt/tableStyles.xml", ml + "tableStyles+xml"},
      {"/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"},
  };
  for (std::size_t k = 1; k <= n; ++k)
    overrides.push_back({"/ppt/slides/slide" + std::to_string(k) + ".xml", ml + "slide+xml"});

  std::string slides;
  std::vector<opc::Relationship> pres_rels = {{"rId1", opc::rel_type("slideMaster"), "slideMasters/slideMaster1.xml"}};
  // Slides take the relationship ids after the master's rId1, and the remaining parts follow them.
  // With three slides these are rId2 to rId4, then rId5 for presProps up to rId8 for the theme.
  // Slide ids start at 256, the lowest the format allows, hence 255 + k.
  for (std::size_t k = 1; k <= n; ++k) {
    const std::string rid = "rId" + std::to_string(k + 1);
    slides += "<p:sldId id=\"" + std::to_string(255 + k) + "\" r:id=\"" + rid + "\"/>";
    pres_rels.push_back({rid, opc::rel_type("slide"), "slides/slide" + std::to_string(k) + ".xml"});
  }
  pres_rels.push_back({"rId" + std::to_string(n + 2), opc::rel_type("presProps"), "presProps.xml"});
  pres_rels.push_back({"rId" + std::to_string(n + 3), opc::rel_type("viewProps"), "viewProps.xml"});
  pres_rels.push_back({"rId" + std::to_string(n + 4), opc::rel_type("tableStyles"), "tableStyles.xml"});
  pres_rels.push_back({"rId" + std::to_string(n + 5), opc::rel_type("theme"), "theme/theme1.xml"});

  const std::string presentation =
      std::string(opc::kProlog) + "<p:presentation xmlns:p=\"" + opc::kP + "\" xmlns:a=\"" + opc::kA + "\" xmlns:r=\"" +
      opc::kRel + R"("><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst>)" +
      slides + "</p:sldIdLst><p:sldSz cx=\"" + std::to_string(size.cx) + "\" cy=\"" + std::to_string(size.cy) +
      R"("/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>)";
  // The rId1 in the layout list is looked up in the master's own relationships, not in those of
  // the presentation. Master and layout ids share one range starting at 2147483648 and must differ
  // from each other.
  const std::string master =
      std::string(opc::kProlog) + "<p:sldMaster" + kNs +
      R"(><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg>)" + empty_tree() +
      R"(</p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/><p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst></p:sldMaster>)";

  // Relationship targets are relative to the folder of the part that owns them, so parts in
  // subfolders reach their neighbours through "../".
  const std::pair<std::string, std::string> parts[] = {
      {"[Content_Types].xml", opc::content_types(opc::default_types(), overrides)},
      {"_rels/.rels", opc::rels({{"rId1", opc::rel_type("officeDocument"), "ppt/presentation.xml"}})},
      {"ppt/presentation.xml", presentation},
      {"ppt/_rels/presentation.xml.rels", opc::rels(pres_rels)},
      {"ppt/slideMasters/slideMaster1.xml", master},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
       opc::rels({{"rId1", opc::rel_type("slideLayout"), "../slideLayouts/slideLayout1.xml"},
                  {"rId2", opc::rel_type("theme"), "../theme/theme1.xml"}})},
      {"ppt/slideLayouts/slideLayout1.xml", slide_layout_xml()},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
       opc::rels({{"rId1", opc::rel_type("slideMaster"), "../slideMasters/slideMaster1.xml"}})},
      {"ppt/theme/theme1.xml", theme_xml()},
      {"ppt/presProps.xml", pres_props_xml()},
      {"ppt/viewProps.xml", std::string(opc::kProlog) + "<p:viewPr xmlns:a=\"" + opc::kA + "\" xmlns:p=\"" + opc::kP + "\"/>"},
      {"ppt/tableStyles.xml", std::string(opc::kProlog) + "<a:tblStyleLst xmlns:a=\"" + opc::kA +
                                  "\" def=\"{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}\"/>"},
  };
  for (const auto& [name, text] : parts)
    if (Status s = pkg.add(name, text); !s) return Error{s.error()};
  return size;
}

// Fits the page into the slide at its own proportions and centres it, enlarging a smaller page as
// well. On a slide of 7772400 by 10058400, a 792 by 612 pt page gets s = 0.7727, a picture of
// 7772400 by 6005945, x = 0 and y = 2026227. `k` counts from 1 and has to match the numbering in
// write_shared_parts.
Status add_slide(opc::Package& pkg, std::size_t k, Bytes png, SlideSize slide, float width_pt, float height_pt) {
  const double w = double(emu(width_pt)), h = double(emu(height_pt));
  const double s = std::min(double(slide.cx) / w, double(slide.cy) / h);
  const std::int64_t cx = std::llround(s * w), cy = std::llround(s * h);
  const std::int64_t x = (slide.cx - cx) / 2, y = (slide.cy - cy) / 2;
  const std::string num = std::to_string(k);
  const std::string xml =
      std::string(opc::kProlog) + "<p:sld" + kNs + "><p:cSld><p:spTree>" + kGroupProps +
      "<p:pic><p:nvPicPr><p:cNvPr id=\"2\" name=\"Page " + num +
      R"("/><p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rId2"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x=")" +
      std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" +
      std::to_string(cy) +
      R"("/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>)";
  if (Status st = pkg.add("ppt/slides/slide" + num + ".xml", xml); !st) return st;
  // rId2 is what the picture's r:embed refers to, so the two must change together.
  if (Status st = pkg.add("ppt/slides/_rels/slide" + num + ".xml.rels",
                          opc::rels({{"rId1", opc::rel_type("slideLayout"), "../slideLayouts/slideLayout1.xml"},
                                     {"rId2", opc::rel_type("image"), "../media/image" + num + ".png"}}));
      !st)
    return st;
  return pkg.add("ppt/media/image" + num + ".png", std::move(png));
}

Result<ExportResult> export_document(engine::EngineThread& e, const ExportRequest& req, const engine::JobControl& job) {
  auto selected = document_pages(e, req.doc_id, req.options);
  if (!selected) return Error{selected.error()};
  const std::vector<std::uint16_t> pages = std::move(*selected);
  if (pages.empty()) return Error{"pptx: at least one slide is required"};
  // Runs parallel to `pages`, index by index. A page that cannot be measured ends the export
  // before anything is drawn.
  std::vector<std::pair<float, float>> sizes;
  for (std::uint16_t p : pages) {
    auto size = raster::page_points(e, req.doc_id, p);
    if (!size) return Error{size.error()};
    sizes.push_back({size->width, size->height});
  }
  opc::Package pkg;
  auto slide = write_shared_parts(pkg, sizes);
  if (!slide) return Error{slide.error()};
  auto source = engine::DocSource::of(e, req.doc_id);
  if (!source) return Error{source.error()};
  const auto total = std::uint32_t(pages.size());
  // The slides are drawn and encoded on page workers, then added in order.
  std::vector<Bytes> pngs(pages.size());
  raster::PageProgress progress(job, total, "Rendering slide");
  // Captures the locals by reference, and each call stores only into its own slot of `pngs`. The
  // vector is sized beforehand and must not grow while the work runs.
  engine::PageWork work = [&](engine::DocCopy& copy, std::size_t i) -> Status {
    // Resolution follows the page's own width rather than the slide's, so a page scaled down to
    // fit keeps the pixels of its full size.
    auto image = engine::draw_page_image(copy.ctx(), copy.doc(), copy.id(), pages[i],
                                         raster::target_width(sizes[i].first, req.options.dpi), req.options.grayscale,
                                         {}, engine::Picture::Export);
    if (!image) return Error{image.error()};
    // Between every step of a slide, the last one too.
    if (job.cancelled()) return Error{"cancelled"};
    auto png = raster::encode(*image, ExportFormat::Png, 100);
    if (!png) return Error{png.error()};
    pngs[i] = std::move(*png);
    progress.finished();
    return ok_status();
  };
  if (Status s = progress.run(*source, pages.size(), work); !s) return Error{s.error()};
  // Slide numbers are the index plus one. Each PNG is moved out, so `pngs` does not keep a second
  // copy of what the package holds.
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (Status s = add_slide(pkg, i + 1, std::move(pngs[i]), *slide, sizes[i].first, sizes[i].second); !s)
      return Error{s.error()};
  // Cancellation is read before and after the package is finished, so a cancel seen at either
  // point leaves the output path untouched. The flag itself goes on to write_single.
  if (job.cancelled()) return Error{"cancelled"};
  auto bytes = pkg.finish();
  if (!bytes) return Error{bytes.error()};
  if (job.cancelled()) return Error{"cancelled"};
  return write_single(req.out_path, *bytes, std::nullopt, job.cancel.get());
}

}  // namespace qv::exporter::pptx
