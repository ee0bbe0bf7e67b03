// Archival PDF (PDF/A-2b, PDF/X-4, PDF/E-1): the pre-flight report and the
// conversion pipeline, the sanitiser that removes what archival files may not
// hold, and the output intent, ICC profiles and metadata that identify them.
// Everything works on one MuPDF document held in memory, on the engine thread.
#pragma once

#include "engine/engine.h"
#include "engine/mupdf.h"
#include "export/request.h"
#include "util/bytes.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv::exporter::archival {

enum class Flavour { PdfA, PdfX, PdfE };

// The flavour of an archival export format; nothing for any other format.
std::optional<Flavour> flavour_of(ExportFormat f);

struct Preflight {
  std::vector<std::uint16_t> non_embedded_font_pages;
  bool has_encryption = false;
  bool has_javascript = false;
  bool has_launch_actions = false;
  std::vector<std::uint16_t> device_cmyk_pages;
  // What a conversion of the document will refuse, as its error texts
  // ("archival: ..."); the pre-flight of the Save As flow shows the first.
  std::vector<std::string> refusals;
};

// Keys in declaration order; the lists as arrays of numbers; "refusals"
// only when there are any.
Json to_json(const Preflight& p);

struct RasterPage {
  Bytes jpeg;
  std::uint32_t width_px = 0, height_px = 0;
  float width_pt = 0, height_pt = 0;
};
using RasterPages = std::map<std::uint16_t, RasterPage>;

inline constexpr std::uint32_t kRasterDpi = 300;
inline constexpr int kRasterJpegQuality = 90;

// The pixel width a page of w x h points is rasterised at.
std::uint32_t raster_width(float w, float h);

// Fixed point with four decimals, trailing zeros and point removed ("0" when empty).
std::string fmt_pt(float v);

// The report of the Save As flow; "archival: parse: ..." or "archival: load: ...".
// A page whose text, its form XObjects' included, uses a font that is not
// embedded is listed.
Result<Preflight> preflight(fz_context* ctx, const Bytes& pdf);

// The archival file for `format` ("pdf_a", "pdf_x" or "pdf_e"). Reports five
// steps of progress; "cancelled" when the flag is seen set at a check.
// `notes`, when given, gets a line for each thing removed from the file
// that the user should hear of.
Result<Bytes> convert(fz_context* ctx, const Bytes& pdf, ExportFormat format, const ExportOptions& options,
                      const engine::JobControl& job, std::vector<std::string>* notes = nullptr);

// Replaces every page in `rasters` by its image, drawn over the whole page
// (new media box [0 0 w h], no other boxes, no rotation). The page's
// annotations keep their place on the page as it was shown.
Status apply_rasters(fz_context* ctx, pdf_document* doc, const RasterPages& rasters);

// ---- sanitising ----

using ObjectId = std::pair<int, int>;  // number, generation
using IdSet = std::set<ObjectId>;

// A direct dictionary whose S names an action archival files may not carry.
bool is_forbidden_action(fz_context* ctx, pdf_obj* obj);

// The page's annotation array (cloned), or empty.
std::vector<mu::Object> page_annots(fz_context* ctx, pdf_document* doc, pdf_obj* page);

void sanitize_annotation(fz_context* ctx, pdf_obj* annot, const IdSet& forbidden);

// Removes scripts, forbidden actions, additional actions, hidden annotation
// states, PostScript XObjects, image alternates, OPI, interpolation,
// transfer functions and LZW compression. Answers a note for every stream
// left in its LZW form.
std::vector<std::string> sanitize(fz_context* ctx, pdf_document* doc);

// ---- forms, annotations and attachments ----

// Gives every page's annotations the appearances they lack (and every
// widget a new one when the form asks for new appearances), and removes the
// form's /NeedAppearances. Throws mu::Error.
void settle_appearances(fz_context* ctx, pdf_document* doc);

// Where each annotation that prints nothing sits (a popup, a hidden one, one
// without the print flag), as (page index, place in the page's list); taken
// before sanitising, which makes every annotation printable.
using AnnotPlaces = std::set<std::pair<int, int>>;
AnnotPlaces unprinted_annotations(fz_context* ctx, pdf_document* doc);

// Gives each annotation at `places` that still lacks a normal appearance
// (one MuPDF cannot make: no type, a signed signature) an empty one, so that
// it goes on drawing nothing. Throws mu::Error.
void blank_appearances(fz_context* ctx, pdf_document* doc, const AnnotPlaces& places);

// Annotations that draw nothing of their own (multimedia, watermark,
// printer's marks, a type no standard names, none) and have no appearance
// get an empty one, so that they go on drawing nothing; with `pdfa`, those
// of a type PDF/A-2 forbids (3D, Sound, Screen, Movie, a type ISO 32000-1
// does not define) are removed instead, and a note names them. Throws
// mu::Error.
std::optional<std::string> settle_undrawn_annotations(fz_context* ctx, pdf_document* doc, bool pdfa);

// "archival: annotations without an appearance on pages [..]" when an
// annotation other than a popup or link, with an area, still has none.
std::optional<std::string> missing_appearances(fz_context* ctx, pdf_document* doc);

// PDF/A-2 takes only PDF/A-1 and PDF/A-2 files as attachments: removes the
// others from the embedded-files name tree and the file attachment
// annotations that carry them; answers a note naming them, or nothing.
std::optional<std::string> remove_foreign_files(fz_context* ctx, pdf_document* doc);

// ---- fonts ----

// Embeds, in every simple font that annotation appearances (and the form's
// default resources) name without embedding it and that stands for one of
// the standard fonts (Helvetica, Times, Courier and their Arial, Times New
// Roman and Courier New namesakes, Symbol, ZapfDingbats), the metric-
// compatible face MuPDF draws it with; the font's encoding is kept and its
// widths are the face's. With `page_resources`, the fonts the pages' own
// resources name are embedded too: once the pages that draw text in fonts
// not embedded are refused or rasterised, those left draw nothing or only
// name a font (a field's default appearance), which readers still list.
// Answers how many fonts were embedded. Throws mu::Error.
int embed_standard_fonts(fz_context* ctx, pdf_document* doc, bool page_resources = false);

// ---- output intent and metadata ----

struct IccProfile {
  Bytes bytes;
  int components = 0;
  std::string condition_identifier;  // OutputConditionIdentifier
  std::string info;                  // Info: what the profile really is
};

// sRGB (IEC 61966-2-1), made with Little CMS; its description names it.
const IccProfile& srgb_profile();
// Ghostscript's default CMYK output profile (Artifex's SWOP characterisation),
// read from the system's colour directory. Throws std::runtime_error when it
// is missing.
const IccProfile& cmyk_profile();

// A new stream object of `data` with the entries of `dict` (which is not
// taken), Flate-compressed when that is smaller; its number.
int add_compressed_stream(fz_context* ctx, pdf_document* doc, const unsigned char* data, std::size_t len,
                          pdf_obj* dict);

// A new ICC stream object (Flate-compressed when that is smaller); its number.
int add_icc_stream(fz_context* ctx, pdf_document* doc, const IccProfile& profile);

// The key's value in the page or its nearest ancestor (a copy), or null.
mu::Object inherited(fz_context* ctx, pdf_obj* page, pdf_obj* key);

// Where device colour is painted: pages (by index) and form XObjects or
// appearance streams with resources of their own (by object number).
struct DeviceColour {
  std::vector<std::uint16_t> cmyk_pages, rgb_pages;
  std::vector<int> cmyk_forms, rgb_forms;
};

// The output intent of the flavour; for PDF/A an ICC-based DefaultCMYK where
// DeviceCMYK is painted, for PDF/X an sRGB DefaultRGB where DeviceRGB is
// painted (so that it is colour-managed under the CMYK intent) and trim
// boxes. Fails with "archival: catalog: ...".
Status add_output_intent(fz_context* ctx, pdf_document* doc, Flavour flavour, const DeviceColour& use);

struct XmpFields {
  std::optional<std::string> title, author, subject, keywords, creator;
  std::string producer = "Quorvane PDF Editor";
  std::string date;  // "YYYY-MM-DDTHH:MM:SSZ"
};

struct UtcTime {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
std::optional<UtcTime> parse_iso_utc(const std::string& text);

// The XMP packet, ending with a writable packet trailer.
std::string xmp_packet(Flavour flavour, const XmpFields& fields);

// The Info dictionary, XMP metadata stream and trailer ID; `now` is seconds
// since the Unix epoch.
void write_metadata(fz_context* ctx, pdf_document* doc, Flavour flavour, const Bytes& input, std::int64_t now);

}  // namespace qv::exporter::archival
