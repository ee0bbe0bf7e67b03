/*
 * Puts two commands in the command table and turns their results into replies. Recognition defers
 * its answer and sends it later from the callback handed to recognize_on_own_thread, while
 * applying lines returns its answer directly from the handler. attach does not register anything
 * itself: it queues register_ocr_commands in the start-up hooks, which need it before they build
 * the table.
 */
#include "ocr/commands/ocr_commands.h"

#include "engine/commands/engine_json.h"
#include "ocr/recognize.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::lib {

namespace {

Json box_json(const std::array<float, 4>& bbox) {
  Json box = Json::array();
  for (float v : bbox) box.push_back(json_f32(v));
  return box;
}

}  // namespace

Json to_json(const ocr::OcrLine& line) {
  Json words = Json::array();
  for (const auto& w : line.words) words.push_back(Json{{"text", w.text}, {"bbox", box_json(w.bbox)}});
  return Json{{"text", line.text},
              {"bbox", box_json(line.bbox)},
              {"confidence", json_f32(line.confidence)},
              {"words", std::move(words)}};
}

Reply ocr_apply_reply(ocr::OcrApplyResult result) {
  JsonReply reply;
  // The blob goes into the reply while the value is built, because finish() consumes the reply and
  // so has to come last.
  Json value = {{"applied_count", result.applied_count},
                {"doc_info", to_json(result.doc_info)},
                {"bytes", reply.bytes(std::move(result.bytes))}};
  return std::move(reply).finish(value);
}

void register_ocr_commands(CommandTable& table) {
  table.add({"ocr_recognize", Lane::Async, ocr::kRecognitionFailed}, [](Call& c) {
    auto image = c.arg<Bytes>("pngBytes");
    // Taken before the work starts and copied into the callback, which may run after this handler
    // has returned and must not touch `c`.
    Responder respond = c.defer();
    ocr::recognize_on_own_thread(std::move(image), [respond](Result<ocr::Lines> lines) {
      respond(answer(std::move(lines), [](const ocr::Lines& found) {
        Json out = Json::array();
        for (const auto& line : found) out.push_back(to_json(line));
        return json_reply(out);
      }));
    });
    // The call is deferred, so the real answer is the one respond sends.
    return null_reply();
  });
  table.add("apply_ocr_lines", Lane::Engine, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    auto page = c.arg<std::uint16_t>("page");
    auto lines = c.arg<std::vector<ocr::OcrLine>>("lines");
    auto replace = c.arg<std::vector<std::uint32_t>>("replaceObjectIndices");
    return answer(ocr::apply_ocr_lines(c.engine(), doc, page, std::move(lines), std::move(replace)),
                  ocr_apply_reply);
  });
}

}  // namespace qv::lib

namespace qv::ocr {

void attach(lib::StartupHooks& hooks) { hooks.command_areas.push_back(lib::register_ocr_commands); }

}  // namespace qv::ocr
