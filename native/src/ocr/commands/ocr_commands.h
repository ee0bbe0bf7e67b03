// Text recognition and the recognised-text layer on the bridge:
// ocr_recognize (Async lane, one thread per request) and apply_ocr_lines
// (Engine lane).
#pragma once

#include "lib/app.h"
#include "ocr/ocr_layer.h"
#include "ocr/ocr_line.h"

namespace qv::lib {

// {"text", "bbox": [x, y, width, height], "confidence", "words": [{"text",
// "bbox"}]}; a number that is not finite is null.
Json to_json(const ocr::OcrLine& line);
// {"applied_count", "doc_info", "bytes"}, the bytes as a binary blob.
Reply ocr_apply_reply(ocr::OcrApplyResult result);

template <>
struct Decode<ocr::OcrWord> {
  static ocr::OcrWord read(Json& v) {
    RecordReader r(v, "OcrWord", {"text", "bbox"});
    ocr::OcrWord word;
    word.text = r.required<std::string>("text");
    word.bbox = r.required<std::array<float, 4>>("bbox");
    return word;
  }
};

template <>
struct Decode<ocr::OcrLine> {
  static ocr::OcrLine read(Json& v) {
    RecordReader r(v, "OcrLine", {"text", "bbox", "confidence", "words"});
    ocr::OcrLine line;
    line.text = r.required<std::string>("text");
    line.bbox = r.required<std::array<float, 4>>("bbox");
    line.confidence = r.required<float>("confidence");
    // Absent in lines recorded before words were kept.
    line.words = r.optional<std::vector<ocr::OcrWord>>("words").value_or(std::vector<ocr::OcrWord>{});
    return line;
  }
};

void register_ocr_commands(CommandTable& table);

}  // namespace qv::lib

namespace qv::ocr {

// Adds the recognition commands to start-up.
void attach(lib::StartupHooks& hooks);

}  // namespace qv::ocr
