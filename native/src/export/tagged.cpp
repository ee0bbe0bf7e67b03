/*
 * Writes a document's content as plain text or as XML, following its tagged structure when there
 * is one and the order of blocks otherwise. For a tagged page, the text blocks are collected and
 * the structure walk hands them out one by one as events, which each format turns into its own
 * output. The XML side first stores the images as PNG files, then renders with their relative
 * paths, taken in order as figures come up. Both formats return the finished bytes to the caller.
 */
#include "export/tagged.h"

#include "export/writers.h"
#include "util/atomic_file.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace qv::exporter {

namespace {

// The block's lines, `sep` between them; without one they run on, a space
// between them unless their script takes none.
std::string joined(const TextBlock& block, const char* sep = nullptr) {
  std::string out;
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    if (i) out += sep ? std::string_view(sep) : engine::line_joint(block.lines[i - 1].text, block.lines[i].text);
    out += block.lines[i].text;
  }
  return out;
}

// Image blocks are left out, so the walk's cursor counts text blocks only. The pointers reach into
// the page, which must outlive them.
std::vector<const TextBlock*> segments_of(const PageContent& page) {
  std::vector<const TextBlock*> out;
  for (const Block& b : page.blocks)
    if (const auto* t = std::get_if<TextBlock>(&b)) out.push_back(t);
  return out;
}

// Null both for a document without structure and for a page without a tree; callers test the
// structure itself first to tell the two apart.
const structtree::PageTree* tree_of(const StructureTree& tree, const PageContent& page) {
  if (!tree) return nullptr;
  for (const auto& t : *tree)
    if (t.page == page.index) return &t;
  return nullptr;
}

template <typename Sink>
void walk_page(const structtree::PageTree& tree, const PageContent& page, Sink&& sink) {
  const auto segments = segments_of(page);
  // Shared by the page's roots, so a later root goes on with the block after the last one taken;
  // each page starts again at its first block.
  std::size_t cursor = 0;
  for (const auto& root : tree.nodes) structtree::walk_node(root, segments, cursor, sink, 0);
}

const char* element_for(std::uint8_t level) {
  static const char* names[] = {"P", "H1", "H2", "H3"};
  // Level 0 is a paragraph, and levels above 3 are held at H3 to stay inside the table: level 5
  // gives H3.
  return names[std::min<int>(level, 3)];
}

// Text from a path with invalid UTF-8 replaced.
std::string valid_utf8(const std::string& s) {
  // GLib allocates the returned string, so it is copied and then released with g_free.
  gchar* v = g_utf8_make_valid(s.c_str(), gssize(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

}  // namespace

namespace accessible {

std::string render_untagged(const DocumentContent& content) {
  std::string out;
  for (std::size_t p = 0; p < content.pages.size(); ++p) {
    const PageContent& page = content.pages[p];
    // A page without blocks writes nothing at all, not even its page break.
    if (page.blocks.empty()) continue;
    for (std::size_t b = 0; b < page.blocks.size(); ++b) {
      if (b) out += "\n\n";
      if (const auto* t = std::get_if<TextBlock>(&page.blocks[b])) out += joined(*t, "\n");
      else out += std::get<ImageBlock>(page.blocks[b]).full_page ? "[Image: Page image]" : "[Image]";
    }
    out += "\n";
    if (p + 1 < content.pages.size()) out += "\f\n";
  }
  return out;
}

void push_event(std::string& out, const structtree::StructEvent& ev) {
  if (ev.kind == structtree::StructEvent::Kind::Figure) {
    out += ev.alt_text ? "[Alt: " + *ev.alt_text + "]\n" : std::string("[Image]\n");
    return;
  }
  // The node's actual text replaces the block's own text. An event with neither still ends in a
  // newline.
  if (ev.node && ev.node->actual_text) out += *ev.node->actual_text;
  else if (ev.segment) out += joined(*ev.segment, "\n");
  out += "\n";
}

Bytes write(const DocumentContent& content, const StructureTree& tree) {
  std::string out;
  if (!tree) {
    out = render_untagged(content);
  } else {
    for (std::size_t p = 0; p < content.pages.size(); ++p) {
      if (const auto* t = tree_of(tree, content.pages[p]))
        walk_page(*t, content.pages[p], [&](const structtree::StructEvent& ev) { push_event(out, ev); });
      // Written for pages without a tree too, so the number of breaks is one less than the number
      // of pages.
      if (p + 1 < content.pages.size()) out += "\f\n";
    }
  }
  return Bytes(out.begin(), out.end());
}

}  // namespace accessible

namespace xml10 {

void push_figure(std::string& out, const std::string* source, const std::optional<std::string>& alt) {
  // A stored image comes first; the alt text is written only when there is no image path, and an
  // empty element when there is neither.
  if (source) out += "<Figure><ImageData src=\"" + html::xml_text(*source) + "\"/></Figure>";
  else if (alt) out += "<Figure>" + html::xml_text(*alt) + "</Figure>";
  else out += "<Figure/>";
}

void push_event(std::string& out, const structtree::StructEvent& ev, const std::vector<std::string>& sources,
                std::size_t& next_source) {
  if (ev.kind == structtree::StructEvent::Kind::Figure) {
    // Figures and images pair by order alone: each figure takes the next path and moves the
    // caller's counter on. Once the paths run out, figures fall back to their alt text.
    const std::string* src = next_source < sources.size() ? &sources[next_source++] : nullptr;
    push_figure(out, src, ev.alt_text);
    return;
  }
  // The element follows the block's level even when the text comes from the node; an event without
  // a block is a paragraph.
  const char* name = ev.segment ? element_for(ev.segment->level) : "P";
  std::string text;
  if (ev.node && ev.node->actual_text) text = *ev.node->actual_text;
  else if (ev.segment) text = joined(*ev.segment);
  out += std::string("<") + name + ">" + html::xml_text(text) + "</" + name + ">";
}

std::string render(const DocumentContent& content, const StructureTree& tree, const std::vector<std::string>& sources) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TaggedPDF-doc><xmp>";
  out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">";
  out += content.title ? html::xml_text(*content.title) : std::string("Document");
  out += "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?></xmp>";
  if (!content.outline.empty()) {
    out += "<bookmark-tree>";
    for (const auto& e : content.outline)
      out += "<bookmark name=\"" + html::xml_text(e.title) + "\" depth=\"" + std::to_string(e.depth) + "\"/>";
    out += "</bookmark-tree>";
  }
  // One counter for the whole document, because the paths run on across pages: after two figures
  // on the first page, the next page starts at index 2.
  std::size_t next_source = 0;
  for (const PageContent& page : content.pages) {
    // Each page gets its Part, even when nothing is written inside it.
    out += "<Part>";
    if (!tree) {
      for (const Block& b : page.blocks) {
        if (const auto* t = std::get_if<TextBlock>(&b)) {
          const char* name = element_for(t->level);
          out += std::string("<") + name + ">" + html::xml_text(joined(*t)) + "</" + name + ">";
        } else {
          push_figure(out, next_source < sources.size() ? &sources[next_source++] : nullptr, std::nullopt);
        }
      }
    } else if (const auto* t = tree_of(tree, page)) {
      walk_page(*t, page,
                [&](const structtree::StructEvent& ev) { push_event(out, ev, sources, next_source); });
    }
    out += "</Part>";
  }
  out += "</TaggedPDF-doc>";
  return out;
}

Result<Written> write(const DocumentContent& content, const StructureTree& tree, const std::string& out_path) {
  namespace fs = std::filesystem;
  // Gathered in page and block order, the same order in which render takes the paths for an
  // untagged document.
  std::vector<const ImageBlock*> images;
  for (const PageContent& page : content.pages)
    for (const Block& b : page.blocks)
      if (const auto* i = std::get_if<ImageBlock>(&b)) images.push_back(i);

  const fs::path target(out_path);
  const std::string parent = valid_utf8(target.parent_path().string());
  std::string stem = valid_utf8(target.stem().string());
  if (stem.empty()) stem = "document";
  // For "out/report.xml" the files go to "out/report_images", while the XML refers to
  // "report_images/img_1.png", relative to its own place.
  const std::string dir_name = stem + "_images";
  const std::string dir = parent.empty() ? dir_name : parent + "/" + dir_name;

  Written out;
  std::vector<std::string> sources;
  // Without images no directory is created and the path list stays empty.
  if (!images.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(dir), ec);
    if (ec) return Error{"xml10: could not create images directory: " + ec.message()};
    for (std::size_t n = 1; n <= images.size(); ++n) {
      const std::string file = "img_" + std::to_string(n) + ".png";
      const std::string path = dir + "/" + file;
      if (Status s = write_document_atomic(path, images[n - 1]->png); !s) {
        // Only files stored by this call are removed, and the directory stays if it holds anything
        // else. Errors here are ignored so that the write's own error is the one returned.
        std::error_code ignore;
        for (const auto& p : out.image_files) fs::remove(p, ignore);
        if (fs::is_empty(dir, ignore)) fs::remove(dir, ignore);
        return Error{s.error()};
      }
      out.image_files.push_back(path);
      sources.push_back(dir_name + "/" + file);
    }
  }
  // Rendered only after every image is stored, so the paths in the XML name files that were
  // written.
  const std::string xml = render(content, tree, sources);
  out.xml = Bytes(xml.begin(), xml.end());
  return out;
}

}  // namespace xml10

}  // namespace qv::exporter
