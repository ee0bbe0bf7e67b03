// Bridge readers of the export records (snake_case keys): ExportRequest,
// ExportOptions, OptimizeOptions and ExportFormat.
#pragma once

#include "export/request.h"
#include "lib/bridge/args.h"
#include "security/commands/security_args.h"

namespace qv::lib {

// Turns the JSON arguments of the export commands into typed values, one Decode specialisation per
// type. A request is read from the outside in: its reader asks for the format and the options by
// type, and those requests lead to the specialisations above it. The nested types therefore have
// to be specialised before the readers that use them. Optimisation options are also read on their
// own, by optimize_pdf_bytes.
template <>
struct Decode<exporter::ExportFormat> {
  static exporter::ExportFormat read(Json& v) {
    // The cast takes the result of decode_enum as the enumerator's value, so kFormatNames and
    // ExportFormat must stay in step.
    return exporter::ExportFormat(decode_enum(v, "ExportFormat", exporter::kFormatNames));
  }
};

template <>
struct Decode<exporter::OptimizeOptions> {
  static exporter::OptimizeOptions read(Json& v) {
    // These keys are repeated in the reads below, so adding or renaming a field means changing
    // both.
    RecordReader r(v, "OptimizeOptions",
                   {"threshold_dpi", "target_dpi", "jpeg_quality", "discard_metadata", "remove_thumbnails",
                    "flatten_forms", "remove_bookmarks", "remove_embedded_files"});
    // `d` stays untouched as the source of defaults, which keeps their values in the struct's own
    // definition; `o` receives what was read.
    exporter::OptimizeOptions d, o;
    o.threshold_dpi = r.with_default("threshold_dpi", d.threshold_dpi);
    o.target_dpi = r.with_default("target_dpi", d.target_dpi);
    o.jpeg_quality = r.with_default("jpeg_quality", d.jpeg_quality);
    o.discard_metadata = r.with_default("discard_metadata", d.discard_metadata);
    o.remove_thumbnails = r.with_default("remove_thumbnails", d.remove_thumbnails);
    o.flatten_forms = r.with_default("flatten_forms", d.flatten_forms);
    o.remove_bookmarks = r.with_default("remove_bookmarks", d.remove_bookmarks);
    o.remove_embedded_files = r.with_default("remove_embedded_files", d.remove_embedded_files);
    return o;
  }
};

template <>
struct Decode<exporter::ExportOptions> {
  static exporter::ExportOptions read(Json& v) {
    RecordReader r(v, "ExportOptions",
                   {"dpi", "jpeg_quality", "grayscale", "pages", "include_images", "one_sheet_per_page",
                    "optimize", "rasterize_unembeddable"});
    exporter::ExportOptions d, o;
    o.dpi = r.with_default("dpi", d.dpi);
    o.jpeg_quality = r.with_default("jpeg_quality", d.jpeg_quality);
    o.grayscale = r.with_default("grayscale", d.grayscale);
    // Has no default: an absent selection stays distinct from an empty list.
    o.pages = r.optional<std::vector<std::uint16_t>>("pages");
    o.include_images = r.with_default("include_images", d.include_images);
    o.one_sheet_per_page = r.with_default("one_sheet_per_page", d.one_sheet_per_page);
    o.optimize = r.with_default("optimize", d.optimize);
    o.rasterize_unembeddable = r.with_default("rasterize_unembeddable", d.rasterize_unembeddable);
    return o;
  }
};

template <>
struct Decode<exporter::ExportRequest> {
  static exporter::ExportRequest read(Json& v) {
    RecordReader r(v, "ExportRequest", {"doc_id", "session_bytes", "format", "options", "out_path", "encryption"});
    exporter::ExportRequest req;
    req.doc_id = r.required<std::uint64_t>("doc_id");
    // When absent, export_document counts the input as 0 bytes in sizing the job's memory budget.
    req.session_bytes = r.optional<Bytes>("session_bytes");
    req.format = r.required<exporter::ExportFormat>("format");
    // The record itself must be present, though its fields may each be left out.
    req.options = r.required<exporter::ExportOptions>("options");
    req.out_path = r.required<FilePath>("out_path").value;
    req.encryption = r.optional<security::encrypt::EncryptionParams>("encryption");
    return req;
  }
};

}  // namespace qv::lib
