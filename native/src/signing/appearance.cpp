/*
 * Works out where a visible signature goes on a page and builds the content and font objects that
 * draw it. place_widget turns a corner as seen by the viewer into a rectangle in the page's own
 * coordinates, with a matrix that undoes the page rotation. make_appearance splits the lines into
 * runs by font face, embeds the faces used, prints the objects this added to the document, and
 * then writes the drawing operators. Sizes passed to it are those of the upright box, before any
 * rotation.
 */
#include "signing/appearance.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "engine/fonts/faces.h"
#include "engine/fonts/substitution_font.h"
#include "signing/pdf_text.h"
#include "util/unicode.h"

namespace qv::signing {

namespace {

namespace fonts = engine::fonts;

// The faces the text is drawn with, the first holding a character winning.
constexpr fonts::Face kFaces[] = {fonts::Face::SansRegular, fonts::Face::DejaVuSans, fonts::Face::CjkFallback};
constexpr int kFaceChoices = sizeof kFaces / sizeof kFaces[0];
constexpr float kFontSize = 8, kLineGap = 14, kInset = 8;


// /Rotate as viewers take it: a multiple of 90 in 0..270.
int shown_rotation(fz_context* ctx, pdf_obj* page) {
  int rotate = mu::call(ctx, [&] { return pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate))); });
  // The remainder keeps the sign, so -90 stays -90 and becomes 270. Odd angles round to the
  // nearest quarter: 100 gives 90, and 350 gives 360, which is returned as 0.
  rotate %= 360;
  if (rotate < 0) rotate += 360;
  rotate = 90 * ((rotate + 45) / 90);
  return rotate >= 360 ? 0 : rotate;
}

std::string hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  // Taken as unsigned, since a byte above 0x7F could otherwise be negative and index outside the
  // table.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out + ">";
}

// An object `doc` holds, written for the update; a stream without a filter
// is compressed.
std::string object_body(fz_context* ctx, pdf_document* doc, int num) {
  mu::Object obj(ctx, mu::call(ctx, [&] { return pdf_load_object(ctx, doc, num); }));
  pdf_obj* o = obj.get();
  if (!mu::call(ctx, [&] { return pdf_obj_num_is_stream(ctx, doc, num) != 0; })) return print_object(ctx, o);
  mu::Buffer raw(ctx, mu::call(ctx, [&] { return pdf_load_raw_stream_number(ctx, doc, num); }));
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx, raw.get(), &data);
  std::string stored(reinterpret_cast<const char*>(data), len);
  // The changes below go to a copy, so the document's own dictionary stays as it was.
  mu::Object dict(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, o); }));
  pdf_obj* d = dict.get();
  if (!mu::call(ctx, [&] { return pdf_dict_get(ctx, d, PDF_NAME(Filter)) != nullptr; })) {
    uLongf packed_len = compressBound(uLong(len));
    std::string packed(packed_len, '\0');
    // packed_len goes in as the buffer's capacity and comes back as the length used. The packed
    // form is kept only when it is smaller; otherwise the data is written plain, without a Filter.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_len, data, uLong(len), Z_BEST_COMPRESSION) == Z_OK &&
        packed_len < len) {
      packed.resize(packed_len);
      stored = std::move(packed);
      mu::call(ctx, [&] { pdf_dict_put(ctx, d, PDF_NAME(Filter), PDF_NAME(FlateDecode)); });
    }
  }
  mu::call(ctx, [&] {
    pdf_dict_del(ctx, d, PDF_NAME(DecodeParms));
    pdf_dict_put_int(ctx, d, PDF_NAME(Length), std::int64_t(stored.size()));
  });
  return print_object(ctx, d) + "\nstream\n" + stored + "\nendstream";
}

}  // namespace

std::string print_object(fz_context* ctx, pdf_obj* obj) {
  std::size_t len = 0;
  // An empty name prints as a lone slash. In tight form the next token could follow it directly
  // and be read as the name's text, so such objects are printed with spacing.
  const int tight = mu::holds_empty_name(ctx, obj) ? 0 : 1;
  char* s = mu::call(ctx, [&] { return pdf_sprint_obj(ctx, nullptr, 0, &len, obj, tight, 0); });
  std::string out(s, len);
  // Given no buffer, pdf_sprint_obj allocates the string itself, so it is released here once
  // copied.
  fz_free(ctx, s);
  return out;
}

WidgetPlace place_widget(fz_context* ctx, pdf_obj* page, Placement corner, float width, float height, float margin) {
  fz_rect box{};
  fz_matrix ctm{};
  mu::call(ctx, [&] { pdf_page_obj_transform(ctx, page, &box, &ctm); });
  const int rotate = shown_rotation(ctx, page);
  const bool left = corner == Placement::BottomLeft || corner == Placement::TopLeft;
  const bool bottom = corner == Placement::BottomLeft || corner == Placement::BottomRight;
  // The page's own corner the shown one stands on: turning the page a
  // quarter clockwise brings its bottom left corner to the top left.
  bool page_left = left, page_bottom = bottom;
  // For the bottom left corner at 90 degrees, left and bottom are both true, so page_left becomes
  // false and page_bottom true: the page's bottom right corner, which the rotation shows at the
  // bottom left.
  switch (rotate) {
    case 90: page_left = !bottom, page_bottom = left; break;
    case 180: page_left = !left, page_bottom = !bottom; break;
    case 270: page_left = bottom, page_bottom = !left; break;
    default: break;
  }
  const bool sideways = rotate == 90 || rotate == 270;
  // A page too small for the box and its margin takes both smaller; viewers
  // fit the appearance into the box, so its text shrinks with it.
  const float shown_w = sideways ? box.y1 - box.y0 : box.x1 - box.x0;
  const float shown_h = sideways ? box.x1 - box.x0 : box.y1 - box.y0;
  // The margin counts on both sides. A width of 180 with margin 10 on a page shown 100 wide gives
  // 0.5, hence 90 and 5, which together fill the 100 exactly. The limit of 1 keeps the box from
  // growing on large pages.
  const float scale = std::min({1.0f, shown_w / (width + 2 * margin), shown_h / (height + 2 * margin)});
  if (scale > 0) width *= scale, height *= scale, margin *= scale;
  // On a sideways page the shown width runs along the page's vertical axis, so a 180 by 50 box
  // takes 50 by 180 in page coordinates.
  const float pw = sideways ? height : width, ph = sideways ? width : height;
  WidgetPlace p{};
  p.x0 = page_left ? box.x0 + margin : box.x1 - margin - pw;
  p.y0 = page_bottom ? box.y0 + margin : box.y1 - margin - ph;
  p.x1 = p.x0 + pw;
  p.y1 = p.y0 + ph;
  // The appearance turned against the page, so that it reads upright.
  switch (rotate) {
    // A quarter turn counterclockwise, cancelling the clockwise page rotation. No offset is needed
    // because viewers move the transformed box into the widget's rectangle.
    case 90: p.matrix = "[0 1 -1 0 0 0]"; break;
    case 180: p.matrix = "[-1 0 0 -1 0 0]"; break;
    case 270: p.matrix = "[0 -1 1 0 0 0]"; break;
    default: break;
  }
  return p;
}

Appearance make_appearance(fz_context* ctx, pdf_document* doc, const std::vector<std::string>& lines, float w, float h) {
  std::optional<fonts::FaceMetrics> metrics[kFaceChoices];
  auto face_of = [&](char32_t c) {
    for (int i = 0; i < kFaceChoices; ++i) {
      // Faces are parsed when first needed and kept, so text covered by the first face never loads
      // the later ones. One that fails to parse is passed over.
      if (!metrics[i]) {
        auto parsed = fonts::FaceMetrics::parse(fonts::face_bytes(kFaces[i]));
        if (!parsed) continue;
        metrics[i] = std::move(*parsed);
      }
      if (metrics[i]->has_glyph(c)) return i;
    }
    return 0;  // drawn as nothing by the first face
  };
  face_of(U' ');
  // Each line as runs of one face.
  struct Run {
    int face;
    std::u32string text;
  };
  std::vector<std::vector<Run>> runs(lines.size());
  std::u32string chars[kFaceChoices];
  for (std::size_t l = 0; l < lines.size(); ++l) {
    for (char32_t c : from_utf8(lines[l])) {
      // Control characters such as tabs and line breaks become spaces; new lines come from the
      // vector alone.
      if (c < 0x20) c = U' ';
      const int f = face_of(c);
      // A new run starts only where the face changes: characters with faces 0, 0, 2 make two runs.
      // chars gathers the same characters per face, which is what the embedding below receives.
      if (runs[l].empty() || runs[l].back().face != f) runs[l].push_back({f, {}});
      runs[l].back().text.push_back(c);
      chars[f].push_back(c);
    }
  }
  Appearance a;
  std::map<int, std::string> names;  // face choice -> resource name
  // The object count before embedding marks where the new objects begin; the loop further down
  // collects from here up to the count afterwards, so it must be taken before the first font is
  // added.
  const int first_new = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  for (int f = 0; f < kFaceChoices; ++f) {
    if (chars[f].empty()) continue;
    mu::Object font(ctx, fonts::embed_cid_face(ctx, doc, kFaces[f], chars[f]));
    pdf_obj* fo = font.get();
    const int font_num = mu::call(ctx, [&] { return pdf_to_num(ctx, fo); });
    // The right side is evaluated before names[f] inserts its entry, so the first name is F1.
    // Numbering follows the faces used: with only faces 0 and 2 they are F1 and F2.
    names[f] = "F" + std::to_string(names.size() + 1);
    a.font_entries += "/" + names[f] + " " + std::to_string(font_num) + " 0 R";
  }
  const int last = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  for (int n = first_new; n < last; ++n) {
    mu::Object o(ctx, mu::call(ctx, [&] { return pdf_load_object(ctx, doc, n); }));
    pdf_obj* made = o.get();
    if (made && !mu::call(ctx, [&] { return pdf_is_null(ctx, made) != 0; })) a.objects.push_back({n, object_body(ctx, doc, n)});
  }

  // The frame lies 2 units inside the box on each side, hence w - 4 and h - 4.
  std::string s = "q\n0.5 w\n2 2 " + pdf_number(w - 4) + " " + pdf_number(h - 4) + " re\nS\nBT\n";
  for (std::size_t l = 0; l < lines.size(); ++l) {
    // Td moves relative to the start of the previous line, so only the first one carries the inset
    // and the height. With h = 50 the baselines fall at 34, 20 and 6. An empty line still moves
    // down.
    s += l == 0 ? std::to_string(int(kInset)) + " " + pdf_number(h - 16) + " Td\n" : "0 -" + std::to_string(int(kLineGap)) + " Td\n";
    for (const Run& r : runs[l]) {
      std::string codes = fonts::cid_codes(*metrics[r.face], r.text);
      // Tj advances the text position, so the next run continues where this one ends, with its own
      // font selected.
      s += "/" + names[r.face] + " " + std::to_string(int(kFontSize)) + " Tf\n" + hex(codes) + " Tj\n";
    }
  }
  a.content = s + "ET\nQ";
  return a;
}

}  // namespace qv::signing
