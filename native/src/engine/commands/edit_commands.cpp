// The engine's edits on the bridge: in-place text editing.
#include "engine/commands/engine_commands.h"
#include "engine/commands/engine_json.h"
#include "engine/text_edit.h"

#include <array>
#include <cstdint>
#include <string>

namespace qv::lib {

// Used through EditRegion below, whose `rect` is read as a MatchRect. All four numbers are in
// points.
template <>
struct Decode<engine::MatchRect> {
  static engine::MatchRect read(Json& v) {
    RecordReader r(v, "MatchRect", {"x_pts", "y_pts", "w_pts", "h_pts"});
    engine::MatchRect m;
    m.x_pts = r.required<float>("x_pts");
    m.y_pts = r.required<float>("y_pts");
    m.w_pts = r.required<float>("w_pts");
    m.h_pts = r.required<float>("h_pts");
    return m;
  }
};

template <>
struct Decode<engine::EditRegion> {
  static engine::EditRegion read(Json& v) {
    RecordReader r(v, "EditRegion", {"rect", "object_indices"});
    engine::EditRegion region;
    region.rect = r.required<engine::MatchRect>("rect");
    // Indices are passed on as sent; nothing here checks them against the page's objects.
    region.object_indices = r.required<std::vector<std::uint32_t>>("object_indices");
    return region;
  }
};

template <>
struct Decode<textedit::Align> {
  static textedit::Align read(Json& v) {
    // The decoded number is cast straight to Align, so the order of these names must follow the
    // values of the enumerators: a new alignment has to be added at the same position in both.
    return textedit::Align(decode_enum(v, "Align", {"left", "center", "right"}));
  }
};

template <>
struct Decode<engine::EditStyle> {
  static engine::EditStyle read(Json& v) {
    RecordReader r(v, "EditStyle",
                   {"font_name", "size", "color", "serif", "fixed", "bold", "italic", "align",
                    "line_spacing"});
    engine::EditStyle s;
    s.font_name = r.required<std::string>("font_name");
    s.size = r.required<float>("size");
    // Four channels of one byte each, so a channel's range is 0 to 255.
    s.color = r.required<std::array<std::uint8_t, 4>>("color");
    s.serif = r.required<bool>("serif");
    s.fixed = r.required<bool>("fixed");
    s.bold = r.required<bool>("bold");
    s.italic = r.required<bool>("italic");
    // Only align and line_spacing may be left out: a style without them is read as left-aligned
    // with a spacing of 0. The other seven fields are required.
    s.align = r.with_default<textedit::Align>("align", textedit::Align::Left);
    s.line_spacing = r.with_default<float>("line_spacing", 0.0f);
    return s;
  }
};

namespace {

Reply text_edit_reply(engine::TextEditResult result) {
  JsonReply reply;
  // Braced items are evaluated from left to right, so the document's bytes are moved out last,
  // after the other fields have been read. They go through the reply object, which must also be
  // the one that finishes the answer.
  Json v = {{"overflow", result.overflow},
            {"written_height_pts", json_f32(result.written_height_pts)},
            {"written_width_pts", json_f32(result.written_width_pts)},
            {"doc_info", to_json(result.doc_info)},
            {"bytes", reply.bytes(std::move(result.bytes))}};
  return std::move(reply).finish(v);
}

}  // namespace

void register_edit_commands(CommandTable& table) {
  table.add("apply_text_edit", Lane::Engine, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    auto page = c.arg<std::uint16_t>("page");
    auto region = c.arg<engine::EditRegion>("region");
    auto text = c.arg<std::string>("newText");
    auto style = c.arg<engine::EditStyle>("style");
    auto line_height = c.arg<float>("lineHeight");
    // The line height is an argument of its own, separate from the style's line_spacing, and both
    // reach the editor. Region, text and style are moved, so they cannot be used after this call.
    return answer(engine::apply_text_edit(c.engine(), doc, page, std::move(region), std::move(text),
                                          std::move(style), line_height),
                  text_edit_reply);
  });
}

}  // namespace qv::lib
