// The structure-following writers: accessible plain text and tagged XML 1.0.
// Both walk the tagged structure when the document has one, else the
// content model's block order.
#pragma once

#include "export/content.h"
#include "export/structtree.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::exporter {

using StructureTree = std::optional<std::vector<structtree::PageTree>>;

namespace accessible {
std::string render_untagged(const DocumentContent& content);
void push_event(std::string& out, const structtree::StructEvent& ev);
Bytes write(const DocumentContent& content, const StructureTree& tree);
}  // namespace accessible

namespace xml10 {

struct Written {
  Bytes xml;
  std::vector<std::string> image_files;
};

// The images go to "<stem>_images/img_<n>.png" beside out_path; a failure
// removes the ones stored and the then empty directory.
Result<Written> write(const DocumentContent& content, const StructureTree& tree, const std::string& out_path);
std::string render(const DocumentContent& content, const StructureTree& tree, const std::vector<std::string>& sources);
void push_figure(std::string& out, const std::string* source, const std::optional<std::string>& alt);
void push_event(std::string& out, const structtree::StructEvent& ev, const std::vector<std::string>& sources,
                std::size_t& next_source);

}  // namespace xml10

}  // namespace qv::exporter
