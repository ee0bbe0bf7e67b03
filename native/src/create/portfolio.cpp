#include "create/portfolio.h"
#include "engine/page_tree.h"
#include "engine/page_picture.h"
#include "engine/written_pdf.h"

#include "create/pdf_number.h"
#include "engine/mupdf.h"
#include "engine/password.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace qv::create {

std::string truncate_display(std::string_view text, std::size_t max) {
  const std::string s(text);
  const auto chars = std::size_t(g_utf8_strlen(s.c_str(), gssize(s.size())));
  if (chars <= max) return s;
  if (max == 0) return "";
  const char* end = g_utf8_offset_to_pointer(s.c_str(), glong(max - 1));
  return std::string(s.c_str(), end) + "…";
}

std::string size_text(std::uint64_t n) {
  struct Unit {
    std::uint64_t below;
    double divisor;
    const char* name;
  };
  if (n < 1024) return std::to_string(n) + " B";
  static const Unit units[] = {{1ull << 20, 1024.0, "KB"}, {1ull << 30, 1048576.0, "MB"}};
  double divisor = 1073741824.0;
  const char* name = "GB";
  for (const auto& u : units) {
    if (n < u.below) {
      divisor = u.divisor;
      name = u.name;
      break;
    }
  }
  char out[64];
  std::snprintf(out, sizeof out, "%.1f %s", double(n) / divisor, name);
  return out;
}

namespace {

// The position of the last '.', when it is not the first character.
std::optional<std::size_t> extension_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

}  // namespace

std::string card_label(std::string_view name) {
  const auto dot = extension_dot(name);
  if (!dot || *dot + 1 >= name.size()) return "FILE";
  const std::string ext(name.substr(*dot + 1));
  gchar* upper = g_utf8_strup(ext.c_str(), gssize(ext.size()));
  std::string label = std::string(upper) + " FILE";
  g_free(upper);
  return label;
}

std::string attachment_base_name(std::string_view given) {
  gchar* valid = g_utf8_make_valid(std::string(given).c_str(), gssize(given.size()));
  std::string name = valid;
  g_free(valid);
  const auto cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  return out == "." || out == ".." ? "" : out;
}

std::string AttachmentNames::take(const std::string& given) {
  const std::string name = given.empty() ? "Untitled" : given;
  if (used_.insert(name).second) return name;
  const auto dot = extension_dot(name);
  const std::string stem = dot ? name.substr(0, *dot) : name;
  const std::string ext = dot ? name.substr(*dot + 1) : "";
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext);
    if (used_.insert(candidate).second) return candidate;
  }
}

namespace {

constexpr double kBoxWidth = 504;
constexpr double kBoxHeight = 598;
constexpr double kBoxTop = 652;
constexpr double kMargin = 54;

// A PDF string literal of the text in WinAnsi (characters it lacks as '?').
std::string pdf_string(const std::string& utf8) {
  std::string out = "(";
  const char* p = utf8.c_str();
  const char* end = p + utf8.size();
  while (p < end) {
    const gunichar u = g_utf8_get_char_validated(p, end - p);
    if (u == gunichar(-1) || u == gunichar(-2)) break;
    p = g_utf8_next_char(p);
    int c = fz_windows_1252_from_unicode(int(u));
    if (c <= 0) c = '?';
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c > 0x7e) {
      char oct[8];
      std::snprintf(oct, sizeof oct, "\\%03o", unsigned(c) & 0xff);
      out += oct;
    } else {
      out += char(c);
    }
  }
  return out + ")";
}

std::string text_line(const char* font, double size, double x, double y, const std::string& utf8) {
  return "BT /" + std::string(font) + " " + pdf_number(size) + " Tf " + pdf_number(x) + " " + pdf_number(y) + " Td " +
         pdf_string(utf8) + " Tj ET\n";
}

std::string grey_stroke(int level, double width) {
  const std::string g = pdf_number(level / 255.0);
  return g + " " + g + " " + g + " RG " + pdf_number(width) + " w ";
}

// The item's first page pictured for its cover: 150 pixels per inch of the
// box it is shown in, within a render's budget, and the page's shape
// (height over width); nothing when the bytes are no readable PDF or the
// page cannot be drawn.
struct Cover {
  engine::PageImage image;
  double shape = 1;
};

std::optional<Cover> first_page_picture(fz_context* ctx, const Bytes& bytes) {
  try {
    mu::Document doc = mu::open_pdf_memory(ctx, bytes.data(), bytes.size());
    if (security::password::needs_password(ctx, doc.get())) return std::nullopt;
    if (engine::page_count(ctx, doc.get()) <= 0) return std::nullopt;
    mu::Page page(ctx, mu::call(ctx, [&] { return pdf_load_page(ctx, doc.get(), 0); }));
    const fz_rect bounds = mu::call(ctx, [&] { return pdf_bound_page(ctx, page.get()); });
    const double width = double(bounds.x1) - bounds.x0, height = double(bounds.y1) - bounds.y0;
    auto size = engine::picture_size(engine::Picture::Cover, width, height, engine::width_at_dpi(width, 150));
    if (!size) return std::nullopt;
    auto image = engine::draw_loaded_page(ctx, page.get(), bounds, *size, {});
    if (!image) return std::nullopt;
    return Cover{std::move(image).value(), height / width};
  } catch (const mu::Error&) {
    return std::nullopt;
  }
}

struct Fonts {
  mu::Object regular;
  mu::Object bold;
  fz_font* bold_metrics = nullptr;  // for measuring titles
};

struct FontDrop {
  fz_context* ctx;
  fz_font* font;
  ~FontDrop() { fz_drop_font(ctx, font); }
};

// The width in points of the text drawn in the font at the size, each
// character as WinAnsi draws it ('?' for what it lacks).
double text_width(fz_context* ctx, fz_font* font, const std::string& utf8, double size) {
  double width = 0;
  for (const char* p = utf8.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar u = g_utf8_get_char(p);
    const int c = fz_windows_1252_from_unicode(int(u)) > 0 ? int(u) : '?';
    width += mu::call(ctx, [&] { return fz_advance_glyph(ctx, font, fz_encode_character(ctx, font, c), 0); });
  }
  return width * size;
}

constexpr double kTitleWidth = 504;
constexpr double kTitleSize = 16;
constexpr double kSmallestTitleSize = 10;

struct Title {
  std::string text;
  double size = kTitleSize;
};

// The name in Helvetica-Bold 16 pt when it fits the 504-point line; else in
// a smaller size (10 pt at least) and, when that is not enough, shortened
// with "…" until it fits.
Title fitted_title(fz_context* ctx, fz_font* font, const std::string& name) {
  Title t{truncate_display(name, 70)};
  if (!font) return t;
  const double width = text_width(ctx, font, t.text, kTitleSize);
  if (width <= kTitleWidth) return t;
  t.size = std::max(kSmallestTitleSize, std::floor(kTitleSize * kTitleWidth / width * 10) / 10);
  for (auto chars = std::size_t(g_utf8_strlen(t.text.c_str(), -1));
       chars > 1 && text_width(ctx, font, t.text, t.size) > kTitleWidth; --chars)
    t.text = truncate_display(name, chars - 1);
  return t;
}

mu::Object standard_font(fz_context* ctx, pdf_document* doc, const char* base) {
  return mu::Object(ctx, mu::call(ctx, [&] {
                      pdf_obj* font = pdf_add_new_dict(ctx, doc, 4);
                      pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
                      pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
                      pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), base);
                      pdf_dict_put(ctx, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
                      return font;
                    }));
}

// Runs one step of the build; a MuPDF error becomes "{what}: {error}".
template <typename F>
Status step(const char* what, F&& f) {
  try {
    f();
    return ok_status();
  } catch (const mu::Error& e) {
    return err(std::string(what) + ": " + e.what());
  }
}

struct AttachedFile {
  std::string name;  // UTF-8: the name tree's order
  mu::Object filespec;
};

Status add_cover_page(fz_context* ctx, pdf_document* doc, const Fonts& fonts, const PortfolioItem& item,
                      const std::string& name) {
  const Title title = fitted_title(ctx, fonts.bold_metrics, name);
  std::string content = text_line("F2", title.size, kMargin, 718, title.text);
  content += text_line("F1", 10, kMargin, 700, size_text(item.bytes.size()));
  content += "q " + grey_stroke(200, 1) + "54 680 m 558 680 l S Q\n";

  mu::Object resources;
  if (auto st = step("Could not create a cover page", [&] {
        resources = mu::Object(ctx, mu::call(ctx, [&] {
                                 pdf_obj* res = pdf_new_dict(ctx, doc, 2);
                                 pdf_obj* font = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 2);
                                 pdf_dict_puts(ctx, font, "F1", fonts.regular.get());
                                 pdf_dict_puts(ctx, font, "F2", fonts.bold.get());
                                 return res;
                               }));
      });
      !st)
    return st;

  std::optional<Cover> picture = first_page_picture(ctx, item.bytes);
  if (picture) {
    auto st = step("Could not draw the cover preview", [&] {
      unsigned char* samples = picture->image.samples();
      const int w = picture->image.width(), h = picture->image.height(), stride = int(picture->image.stride());
      mu::Pixmap pixels(ctx, mu::call(ctx, [&] {
                          return fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), w, h, nullptr, 0, stride, samples);
                        }));
      fz_pixmap* pix = pixels.get();
      mu::call(ctx, [&] {
        fz_image* image = fz_new_image_from_pixmap(ctx, pix, nullptr);
        pdf_obj* ref = nullptr;
        fz_try(ctx) { ref = pdf_add_image(ctx, doc, image); }
        fz_always(ctx) { fz_drop_image(ctx, image); }
        fz_catch(ctx) { fz_rethrow(ctx); }
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources.get(), PDF_NAME(XObject), 1);
        pdf_dict_puts_drop(ctx, xobjects, "Im0", ref);
      });
    });
    if (!st) return st;
    // The page's own shape: the picture's pixels round it.
    const double ratio = picture->shape;
    double width = kBoxWidth;
    double height = kBoxWidth * ratio;
    if (height > kBoxHeight) {
      height = kBoxHeight;
      width = kBoxHeight / ratio;
    }
    content += "q " + pdf_number(width) + " 0 0 " + pdf_number(height) + " " + pdf_number(kMargin + (kBoxWidth - width) / 2) +
               " " + pdf_number(kBoxTop - height) + " cm /Im0 Do Q\n";
  } else {
    content += "q " + grey_stroke(160, 1.5) + "196 223 220 260 re S Q\n";
    content += text_line("F1", 14, 212, 353, card_label(name));
  }

  return step("Could not create a cover page", [&] {
    mu::Buffer buffer(ctx, mu::call(ctx, [&] {
                        return fz_new_buffer_from_copied_data(
                            ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
                      }));
    mu::Object page(ctx, mu::call(ctx, [&] {
                      return pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources.get(), buffer.get());
                    }));
    mu::call(ctx, [&] { pdf_insert_page(ctx, doc, -1, page.get()); });
  });
}

Status attach_file(fz_context* ctx, pdf_document* doc, const std::string& name, const Bytes& bytes,
                   std::vector<AttachedFile>& files) {
  AttachedFile file;
  try {
    mu::Buffer buffer(ctx, mu::call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, bytes.data(), bytes.size()); }));
    file.filespec = mu::Object(ctx, mu::call(ctx, [&] {
                                 return pdf_add_embedded_file(ctx, doc, name.c_str(), nullptr, buffer.get(), -1, -1, 0);
                               }));
    file.name = name;
  } catch (const mu::Error& e) {
    return err(e.what());
  }
  files.push_back(std::move(file));
  return ok_status();
}

bool plain_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// A name tree key's bytes: the name's bytes when every name is plain ASCII,
// else UTF-16BE with its byte order mark.
std::string tree_key(const std::string& name, bool utf16) {
  if (!utf16) return name;
  glong units = 0;
  gunichar2* text = g_utf8_to_utf16(name.c_str(), -1, nullptr, &units, nullptr);
  std::string bytes = "\xfe\xff";
  for (glong i = 0; text && i < units; ++i) {
    bytes += char(text[i] >> 8);
    bytes += char(text[i] & 0xff);
  }
  g_free(text);
  return bytes;
}

// /Root/Names/EmbeddedFiles as one flat name tree sorted by the keys' bytes
// as written (readers compare them byte by byte; in UTF-16 a name outside the
// BMP sorts before one in U+E000–U+FFFF, unlike its code points).
void write_name_tree(fz_context* ctx, pdf_document* doc, std::vector<AttachedFile>& files) {
  const bool utf16 = !std::all_of(files.begin(), files.end(), [](const auto& f) { return plain_ascii(f.name); });
  std::vector<std::pair<std::string, AttachedFile*>> keyed;
  for (auto& f : files) keyed.emplace_back(tree_key(f.name, utf16), &f);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](char x, char y) { return std::uint8_t(x) < std::uint8_t(y); });
  });
  for (auto& [bytes, f] : keyed) {
    mu::Object key(ctx, mu::call(ctx, [&] { return pdf_new_string(ctx, bytes.data(), bytes.size()); }));
    pdf_obj* name = key.get();
    pdf_obj* fs = f->filespec.get();
    mu::call(ctx, [&] {
      pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
      pdf_obj* names = pdf_dict_get(ctx, root, PDF_NAME(Names));
      if (!names) names = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 1);
      pdf_obj* tree = pdf_dict_get(ctx, names, PDF_NAME(EmbeddedFiles));
      if (!tree) tree = pdf_dict_put_dict(ctx, names, PDF_NAME(EmbeddedFiles), 1);
      pdf_obj* list = pdf_dict_get(ctx, tree, PDF_NAME(Names));
      if (!list) list = pdf_dict_put_array(ctx, tree, PDF_NAME(Names), 2);
      pdf_array_push(ctx, list, name);
      pdf_array_push(ctx, list, fs);
    });
  }
}

}  // namespace

Result<Bytes> build_portfolio(fz_context* ctx, const std::vector<PortfolioItem>& items,
                              const PortfolioProgress& progress) {
  mu::Document doc;
  Fonts fonts;
  if (auto st = step("Could not start the portfolio", [&] {
        doc = mu::Document(ctx, mu::call(ctx, [&] { return pdf_create_document(ctx); }));
        fonts.bold = standard_font(ctx, doc.get(), "Helvetica-Bold");
        fonts.regular = standard_font(ctx, doc.get(), "Helvetica");
      });
      !st)
    return err(st.error());
  try {
    fonts.bold_metrics = mu::call(ctx, [&] { return fz_new_base14_font(ctx, "Helvetica-Bold"); });
  } catch (const mu::Error&) {
    fonts.bold_metrics = nullptr;  // titles are then only shortened to 70 characters
  }
  FontDrop drop_metrics{ctx, fonts.bold_metrics};

  AttachmentNames names;
  std::vector<AttachedFile> files;
  const auto total = std::uint32_t(items.size());
  for (std::uint32_t i = 0; i < total; ++i) {
    const auto& item = items[i];
    // Only the last component of what the caller sent: a name with folders
    // in it would have extraction tools write outside their folder.
    const std::string shown = attachment_base_name(item.name);
    if (auto st = add_cover_page(ctx, doc.get(), fonts, item, shown.empty() ? "Untitled" : shown); !st)
      return err(st.error());
    const std::string name = names.take(shown);
    if (auto st = attach_file(ctx, doc.get(), name, item.bytes, files); !st)
      return err("Could not attach \"" + truncate_display(item.name, 80) + "\": " + st.error());
    if (progress) progress(i + 1, total);
  }

  Bytes out;
  if (auto st = step("Could not save the portfolio", [&] {
        write_name_tree(ctx, doc.get(), files);
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 1;
        out = mu::write_pdf(ctx, doc.get(), opts, 4096 + items.size() * 1024);
      });
      !st)
    return err(st.error());
  // One cover page for each file.
  engine::WrittenExpect expect;
  expect.pages = int(total);
  if (Status s = engine::verify_written_pdf(ctx, out, expect); !s) return err("Could not save the portfolio: " + s.error());
  return out;
}

}  // namespace qv::create
