#include "export/opc.h"

#include "export/writers.h"

#include <zip.h>

#include <deque>

namespace qv::exporter::opc {

const std::vector<Pair>& default_types() {
  static const std::vector<Pair> types = {
      {"rels", "application/vnd.openxmlformats-package.relationships+xml"},
      {"xml", "application/xml"},
      {"png", "image/png"},
  };
  return types;
}

std::string content_types(const std::vector<Pair>& defaults, const std::vector<Pair>& overrides) {
  using html::xml_text;
  std::string out = std::string(kProlog) + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)";
  for (const auto& [ext, type] : defaults)
    out += "<Default Extension=\"" + xml_text(ext) + "\" ContentType=\"" + xml_text(type) + "\"/>";
  for (const auto& [part, type] : overrides)
    out += "<Override PartName=\"" + xml_text(part) + "\" ContentType=\"" + xml_text(type) + "\"/>";
  return out + "</Types>";
}

std::string rels(const std::vector<Relationship>& relationships) {
  using html::xml_text;
  std::string out =
      std::string(kProlog) + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const auto& r : relationships)
    out += "<Relationship Id=\"" + xml_text(r.id) + "\" Type=\"" + xml_text(r.type) + "\" Target=\"" +
           xml_text(r.target) + "\"/>";
  return out + "</Relationships>";
}

std::string rel_type(std::string_view word) { return std::string(kRel) + "/" + std::string(word); }

struct Package::State {
  zip_source_t* source = nullptr;
  zip_t* archive = nullptr;
  std::deque<Bytes> held;  // entry bytes stay alive until the archive is closed
};

namespace {

std::string zip_text(zip_error_t* err) { return zip_error_strerror(err); }

}  // namespace

Package::Package() : state_(std::make_unique<State>()) {
  zip_error_t err;
  zip_error_init(&err);
  state_->source = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (state_->source) {
    zip_source_keep(state_->source);
    state_->archive = zip_open_from_source(state_->source, ZIP_TRUNCATE, &err);
  }
  zip_error_fini(&err);
}

Package::~Package() {
  if (state_->archive) zip_discard(state_->archive);
  if (state_->source) zip_source_free(state_->source);
}

Status Package::add(const std::string& name, Bytes bytes) {
  if (!state_->archive) return Error{"zip: the archive could not be created"};
  state_->held.push_back(std::move(bytes));
  const Bytes& data = state_->held.back();
  zip_source_t* src = zip_source_buffer(state_->archive, data.data(), data.size(), 0);
  if (!src) return Error{zip_strerror(state_->archive)};
  zip_int64_t index = zip_file_add(state_->archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(src);
    return Error{zip_strerror(state_->archive)};
  }
  auto i = zip_uint64_t(index);
  if (zip_set_file_compression(state_->archive, i, ZIP_CM_DEFLATE, 0) < 0 ||
      zip_file_set_dostime(state_->archive, i, 0, 0x0021, 0) < 0 ||
      zip_file_set_external_attributes(state_->archive, i, 0, ZIP_OPSYS_DOS, 0) < 0)
    return Error{zip_strerror(state_->archive)};
  return ok_status();
}

Result<Bytes> Package::finish() {
  if (!state_->archive) return Error{"zip: the archive could not be created"};
  if (zip_close(state_->archive) < 0) return Error{zip_strerror(state_->archive)};
  state_->archive = nullptr;
  state_->held.clear();
  zip_source_t* src = state_->source;
  zip_stat_t st;
  if (zip_source_stat(src, &st) < 0 || zip_source_open(src) < 0) return Error{zip_text(zip_source_error(src))};
  Bytes out(std::size_t(st.size));
  zip_int64_t n = zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  if (n < 0 || zip_uint64_t(n) != st.size) return Error{zip_text(zip_source_error(src))};
  return out;
}

}  // namespace qv::exporter::opc
