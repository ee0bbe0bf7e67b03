// The signature's incremental update, written here rather than by the PDF
// writer so that the placeholders keep their exact form: changed and new
// objects, then a cross-reference section of the same kind as the file's
// last one, linked to it with /Prev.
#include "signing/sign.h"
#include "engine/crypt_scope.h"
#include "engine/file_flaws.h"
#include "engine/page_tree.h"
#include "engine/password.h"
#include "engine/write_as_shown.h"
#include "engine/written_pdf.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string_view>

#include "engine/mupdf.h"
#include "signing/appearance.h"
#include "signing/pdf_text.h"

namespace qv::signing {

namespace {

// The same width and height go to place_widget and to the appearance's /BBox, so the box on the
// page and its drawing keep one size.
constexpr float kWidgetW = 180, kWidgetH = 60, kMargin = 36;
// The largest number of ten digits. write_byte_range has ten characters for each number and the
// cross-reference table prints offsets in ten digits, so a larger file fits neither.
constexpr std::uint64_t kMaxFileSize = 9'999'999'999ULL;
// Each run of ten nines is a window that write_byte_range overwrites in place. The text keeps its
// length, so offsets recorded before the patch stay right. The leading 0 is final and is not
// patched.
const char kByteRangePlaceholder[] = "/ByteRange[0 9999999999 9999999999 9999999999]";
// Less the terminating NUL, which is not written to the file and must not take part in the search.
constexpr std::size_t kByteRangeLen = sizeof kByteRangePlaceholder - 1;


std::string ref(int n, int gen = 0) { return std::to_string(n) + " " + std::to_string(gen) + " R"; }

std::string two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// A document object loaded from the file, copied into the update.
struct Copied {
  // A changed object is written again under its own number and generation, so the references to it
  // elsewhere in the file stay valid.
  int num = 0, gen = 0;
  mu::Object obj;  // a deep copy, changed here
};

// Collects the objects of the update as printed text, keyed by number. A second add under the same
// number replaces the first, and the map hands the objects out in ascending order. A copy is not
// tied to its entry here: changes made to it after add() do not reach the file.
class Update {
 public:
  explicit Update(fz_context* ctx) : ctx_(ctx) {}

  // The indirect object behind `r` as a changeable copy.
  Copied copy(pdf_obj* r) {
    Copied c;
    c.num = pdf_to_num(ctx_, r);
    c.gen = pdf_to_gen(ctx_, r);
    pdf_obj* resolved = mu::call(ctx_, [&] { return pdf_resolve_indirect(ctx_, r); });
    if (!resolved) throw mu::Error(FZ_ERROR_GENERIC, "object " + std::to_string(c.num) + " cannot be read");
    // The copy is what gets changed, so the object held by the loaded document stays as it was
    // read.
    c.obj = mu::Object(ctx_, mu::call(ctx_, [&] { return pdf_deep_copy_obj(ctx_, resolved); }));
    return c;
  }

  std::string print(pdf_obj* obj) { return print_object(ctx_, obj); }

  void add(int num, int gen, std::string body) { objects_[num] = {gen, std::move(body)}; }
  // Prints the object as it is at this moment, so it has to come after the last change to the
  // copy.
  void add(const Copied& c) { add(c.num, c.gen, print(c.obj.get())); }

  struct Body {
    int gen;
    std::string text;
  };
  std::map<int, Body> objects_;

 private:
  fz_context* ctx_;
};

// Words the error messages. A null pointer, meaning no entry at all, is told apart from the PDF
// null object.
const char* type_name(fz_context* ctx, pdf_obj* o) {
  if (!o) return "missing entry";
  if (pdf_is_dict(ctx, o)) return "dictionary";
  if (pdf_is_array(ctx, o)) return "array";
  if (pdf_is_name(ctx, o)) return "name";
  if (pdf_is_string(ctx, o)) return "string";
  if (pdf_is_number(ctx, o)) return "number";
  if (pdf_is_bool(ctx, o)) return "boolean";
  if (pdf_is_null(ctx, o)) return "null";
  return "object";
}

// Appends `value` to the array under `key` of `owner` (a copy in the update);
// an indirect array is copied into the update.
void append_to_array(fz_context* ctx, Update& up, pdf_obj* owner, pdf_obj* key, pdf_obj* value) {
  // The entry comes back unresolved, so a reference can be told from an array held directly in the
  // owner.
  pdf_obj* entry = pdf_dict_get(ctx, owner, key);
  if (entry && pdf_is_indirect(ctx, entry)) {
    Copied arr;
    try {
      arr = up.copy(entry);
    } catch (const mu::Error& e) {
      // This message is already complete. Thrown as a plain runtime_error it passes
      // sign_document's mu::Error handler, which would put its own prefix before it.
      throw std::runtime_error(std::string("Could not prepare the document for signing: ") + e.what());
    }
    if (!pdf_is_array(ctx, arr.obj.get()))
      throw std::runtime_error(std::string("Could not update the document: /") + pdf_to_name(ctx, key) + " is a " +
                               type_name(ctx, arr.obj.get()) + ", not an array");
    mu::call(ctx, [&] { pdf_array_push(ctx, arr.obj.get(), value); });
    // The array goes out under its own number and the owner's reference to it still holds, so the
    // owner needs no change here. In the other two branches the change sits in the owner, and the
    // caller must add the owner afterwards.
    up.add(arr);
  } else if (entry && pdf_is_array(ctx, entry)) {
    mu::call(ctx, [&] { pdf_array_push(ctx, entry, value); });
  } else {
    // No array stands under the key, so a new one holding only this value is put there.
    mu::call(ctx, [&] {
      pdf_obj* a = pdf_dict_put_array(ctx, owner, key, 1);
      pdf_array_push(ctx, a, value);
    });
  }
}

// Why the document's certification forbids this signature: one that allows
// no changes forbids every further signature, and a document holds one
// certification at most. Nothing when it allows it.
std::optional<std::string> refused_by_certification(fz_context* ctx, pdf_document* doc, SignMode mode) {
  // The permission of the certification, 2 when it names none.
  const int level = mu::call(ctx, [&] {
    pdf_obj* sig = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Perms/DocMDP");
    // Level 0 stands for a document without certification, which passes both checks below.
    if (!pdf_is_dict(ctx, sig)) return 0;
    pdf_obj* refs = pdf_dict_get(ctx, sig, PDF_NAME(Reference));
    for (int i = 0, n = pdf_array_len(ctx, refs); i < n; ++i) {
      pdf_obj* r = pdf_array_get(ctx, refs, i);
      // A signature can carry references with other transform methods; only a DocMDP one states
      // the certification's permission.
      if (!pdf_name_eq(ctx, pdf_dict_get(ctx, r, PDF_NAME(TransformMethod)), PDF_NAME(DocMDP))) continue;
      pdf_obj* p = pdf_dict_getp(ctx, r, "TransformParams/P");
      return pdf_is_int(ctx, p) ? pdf_to_int(ctx, p) : 2;
    }
    return 2;
  });
  if (level == 1)
    return "This document is certified with no changes allowed, so it cannot be signed or certified again.";
  // Levels 2 and 3 still admit an ordinary signature. With /P 3, for example, SignMode::Sign gets
  // through while all three certifying modes are refused.
  if (level > 1 && mode != SignMode::Sign)
    return "This document is already certified. It can be signed, but not certified again.";
  return std::nullopt;
}

// "Signature1", or the first "SignatureN" no top-level field uses yet.
std::string free_field_name(fz_context* ctx, pdf_obj* form) {
  // Names are compared as decoded text, so the string's encoding in the file makes no difference.
  std::set<std::string> used;
  pdf_obj* fields = form ? pdf_dict_get(ctx, form, PDF_NAME(Fields)) : nullptr;
  for (int i = 0, n = pdf_is_array(ctx, fields) ? pdf_array_len(ctx, fields) : 0; i < n; ++i) {
    pdf_obj* t = pdf_dict_get(ctx, pdf_array_get(ctx, fields, i), PDF_NAME(T));
    if (pdf_is_string(ctx, t)) used.insert(pdf_to_text_string(ctx, t));
  }
  // Ends because the set is finite. With "Signature1" and "Signature3" in use, the result is
  // "Signature2".
  for (int k = 1;; ++k) {
    std::string name = "Signature" + std::to_string(k);
    if (!used.count(name)) return name;
  }
}

// The offset of the file's last cross-reference section and whether it is a
// stream, from its startxref.
struct LastXref {
  std::int64_t offset;
  bool stream;
};

LastXref last_xref(pdf_document* doc, const Bytes& pdf) {
  std::int64_t at = doc->startxref;
  // The range is tested before the comparison, so memcmp does not read outside the buffer.
  // Whatever does not begin with "xref" counts as a stream.
  bool table = at >= 0 && std::size_t(at) + 4 <= pdf.size() && std::memcmp(pdf.data() + at, "xref", 4) == 0;
  return {at, !table};
}

void append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The texts supplied by the user come before the two placeholders, and only fixed text follows
// them. The patching functions search from the end, so a reason that happens to contain
// "/Contents<" is not mistaken for the placeholder.
std::string signature_dict(const SignOptions& o, const std::string& m, std::size_t contents_bytes) {
  std::string s = "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/M(" + m + ")";
  if (o.reason) s += "/Reason" + pdf_text_string(*o.reason);
  if (o.location) s += "/Location" + pdf_text_string(*o.location);
  if (o.contact) s += "/ContactInfo" + pdf_text_string(*o.contact);
  s += "/Name" + pdf_text_string(o.name);
  s += kByteRangePlaceholder;
  // Two hexadecimal digits for each byte: a reservation of 32768 bytes becomes 65536 zeros between
  // the delimiters.
  s += "/Contents<" + std::string(contents_bytes * 2, '0') + ">";
  if (o.mode != SignMode::Sign) {
    // /P is 1 for no changes, 2 for form filling and 3 for form filling with comments.
    // refused_by_certification reads the same number back from a certified file.
    int p = o.mode == SignMode::CertifyNoChanges ? 1 : o.mode == SignMode::CertifyFormFill ? 2 : 3;
    s += "/Reference[<</Type/SigRef/TransformMethod/DocMDP/TransformParams<</Type/TransformParams/P " +
         std::to_string(p) + "/V/1.2>>>>]";
  }
  return s + ">>";
}

// Returns only the bytes to append. The order is fixed: the checks come first, then the changed
// objects are gathered in `up`, then everything is written with placeholders, then /ByteRange is
// filled in, and only then is the file hashed and the CMS put into /Contents. The document is
// loaded just to be read and to give out object numbers; it is not saved.
Result<Bytes> sign_document(fz_context* ctx, const Bytes& pdf, const Identity& id, const SignOptions& o) {
  mu::Document doc;
  try {
    doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
  } catch (const mu::Error& e) {
    return err(std::string("Could not read this PDF: ") + e.what());
  }
  pdf_document* d = doc.get();
  // A document that encrypts only its attachments holds its other strings
  // and streams plain: it is signed as it is, keeping that encryption.
  bool attachments_only = false;
  try {
    attachments_only = engine::encrypts_attachments_only(ctx, d);
  } catch (const mu::Error& e) {
    return err(std::string("Could not read this PDF: ") + e.what());
  }
  // Both signs are tested, the active decryption and the trailer entry. The new objects are
  // written as plain text, which would not match a file whose strings and streams are encrypted.
  if (!attachments_only && (d->crypt || pdf_dict_get(ctx, pdf_trailer(ctx, d), PDF_NAME(Encrypt))))
    return err("Remove the password before certifying this document.");
  int count = 0;
  try {
    count = engine::page_count(ctx, d);
  } catch (const mu::Error& e) {
    return err(std::string("Could not read this PDF: ") + e.what());
  }
  // The page counts from 0 and the message from 1: index 4 in a document of four pages is reported
  // as page 5.
  if (o.page >= std::uint64_t(count)) return err("This document has no page " + std::to_string(o.page + 1) + ".");
  // Tested after the page count because MuPDF may start a repair while it loads objects, not only
  // on opening. After a repair the cross-reference in memory no longer matches the one in the file
  // that /Prev would name.
  if (d->repair_attempted)
    return err("Could not write the signed document: the file's cross-reference data is damaged");

  if (auto refused = refused_by_certification(ctx, d, o.mode)) return err(*refused);

  Update up(ctx);
  const bool visible = o.placement != Placement::Invisible;
  // New objects take the numbers after the file's: the signature, the
  // widget, the appearance's fonts and stream, then a new form. They are
  // made in the loaded copy so that each takes its own number.
  auto new_number = [&] { return mu::call(ctx, [&] { return pdf_create_object(ctx, d); }); };
  // The signature's number is needed early, since the widget's /V and the catalog's /Perms refer
  // to it, although its object is written last.
  const int sig_num = new_number(), widget_num = new_number();

  Copied page;
  try {
    pdf_obj* p = engine::settled_page(ctx, d, int(o.page));
    if (!pdf_is_indirect(ctx, p)) {
      // A page that arrives resolved still knows the number of the object that holds it. A
      // reference built from that number gives copy() something to load, and a number of 0 or less
      // means there is no such object.
      int pn = pdf_obj_parent_num(ctx, p);
      if (pn <= 0) throw mu::Error(FZ_ERROR_GENERIC, "the page is not an indirect object");
      mu::Object r(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, d, pn, 0); }));
      page = up.copy(r.get());
    } else {
      page = up.copy(p);
    }
  } catch (const mu::Error& e) {
    return err(std::string("Could not prepare the page for signing: ") + e.what());
  }

  // The clock is read once, so /M and the time drawn in a visible signature agree.
  std::time_t now = std::time(nullptr);
  UtcTime t = utc_from_seconds(now);
  char year[16];
  std::snprintf(year, sizeof year, "%04d", t.year);
  // The PDF date form in UTC: 5 March 2024 at 14:07:09 becomes "D:20240305140709Z".
  std::string m = "D:" + std::string(year) + two(t.month) + two(t.day) + two(t.hour) + two(t.minute) + two(t.second) + "Z";

  // Reserve what the signature needs: a trial CMS of the same identity.
  auto trial = build_cms(id, std::array<unsigned char, 32>{});
  if (!trial) return err(trial.error());
  // A CMS of 3000 bytes gets the minimum of 32768, one of 40000 gets 41024. The extra 1024 bytes
  // are for a final CMS that comes out longer than the trial, as the reservation cannot grow once
  // the offsets are fixed.
  std::size_t reserve = std::max(kContentsReserve, trial->size() + 1024);

  // Catalog and form.
  pdf_obj* trailer = pdf_trailer(ctx, d);
  pdf_obj* root_ref = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
  // The catalog is changed by writing it again under its own number, which only a referenced
  // object has.
  if (!root_ref || !pdf_is_indirect(ctx, root_ref))
    return err("Could not find the document catalog: the trailer has no /Root reference");
  Copied catalog;
  try {
    catalog = up.copy(root_ref);
  } catch (const mu::Error& e) {
    return err(std::string("Could not prepare the document catalog for signing: ") + e.what());
  }
  if (!pdf_is_dict(ctx, catalog.obj.get()))
    return err(std::string("Could not read the document catalog: it is a ") + type_name(ctx, catalog.obj.get()));

  // Built in two halves: /T needs a field name, and that is known only once the form has been
  // loaded further down.
  std::string widget = "<</Type/Annot/Subtype/Widget/FT/Sig/T";
  std::string widget_tail = "/V " + ref(sig_num) + "/P " + ref(page.num, page.gen);
  if (!visible) {
    // An empty rectangle shows nothing. The flags are Print (4) plus Locked (128); the visible
    // widget below has Print alone.
    widget_tail += "/Rect[0 0 0 0]/F 132>>";
  } else {
    try {
      WidgetPlace at = place_widget(ctx, page.obj.get(), o.placement, kWidgetW, kWidgetH, kMargin);
      const float w = kWidgetW, h = kWidgetH;
      std::vector<std::string> lines{o.name, iso_utc(t)};
      if (o.reason) lines.push_back(*o.reason);
      Appearance look = make_appearance(ctx, d, lines, w, h);
      // make_appearance has already given these objects their numbers; they are new, hence
      // generation 0.
      for (const MadeObject& f : look.objects) up.add(f.num, 0, f.body);
      const int ap_num = new_number();
      widget_tail += "/Rect[" + pdf_number(at.x0) + " " + pdf_number(at.y0) + " " + pdf_number(at.x1) + " " + pdf_number(at.y1) + "]/F 4/AP<</N " +
                     ref(ap_num) + ">>>>";
      // /Length counts the content alone; the line break before "endstream" lies outside it.
      up.add(ap_num, 0,
             "<</Type/XObject/Subtype/Form/FormType 1/BBox[0 0 " + pdf_number(w) + " " + pdf_number(h) + "]" +
                 (at.matrix.empty() ? "" : "/Matrix" + at.matrix) + "/Resources<</Font<<" + look.font_entries +
                 ">>>>/Length " + std::to_string(look.content.size()) + ">>\nstream\n" + look.content + "\nendstream");
    } catch (const mu::Error& e) {
      return err(std::string("Could not draw the signature: ") + e.what());
    }
  }

  Copied form;
  pdf_obj* form_entry = pdf_dict_get(ctx, catalog.obj.get(), PDF_NAME(AcroForm));
  try {
    // A referenced form keeps its number. One written directly in the catalog moves to an object
    // of its own, and a missing one starts as an empty dictionary. From here on all three are
    // alike: the catalog gets a reference to form.num.
    if (form_entry && pdf_is_indirect(ctx, form_entry)) {
      form = up.copy(form_entry);
    } else if (form_entry && pdf_is_dict(ctx, form_entry)) {
      form.num = new_number();
      form.obj = mu::Object(ctx, mu::call(ctx, [&] { return pdf_deep_copy_obj(ctx, form_entry); }));
    } else {
      form.num = new_number();
      form.obj = mu::Object(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, d, 2); }));
    }
  } catch (const mu::Error& e) {
    return err(std::string("Could not prepare the document's form for signing: ") + e.what());
  }
  // Needed for the first case above, where the reference may lead to something other than a
  // dictionary.
  if (!pdf_is_dict(ctx, form.obj.get()))
    return err(std::string("Could not update the document's form: it is a ") + type_name(ctx, form.obj.get()));
  const std::string field_name = free_field_name(ctx, form.obj.get());

  widget += pdf_text_string(field_name) + widget_tail;
  up.add(widget_num, 0, widget);

  try {
    mu::Object widget_ref(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, d, widget_num, 0); }));
    // This and the following changes act on the copies, so they must all be done before the copies
    // are printed by up.add below.
    append_to_array(ctx, up, page.obj.get(), PDF_NAME(Annots), widget_ref.get());
    mu::Object form_ref(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, d, form.num, form.gen); }));
    mu::call(ctx, [&] { pdf_dict_put(ctx, catalog.obj.get(), PDF_NAME(AcroForm), form_ref.get()); });
    append_to_array(ctx, up, form.obj.get(), PDF_NAME(Fields), widget_ref.get());
    pdf_obj* flags = pdf_dict_get(ctx, form.obj.get(), PDF_NAME(SigFlags));
    std::int64_t v = flags && pdf_is_int(ctx, flags) ? pdf_to_int64(ctx, flags) : 0;
    // Sets the bits for "signatures exist" and "append only" and keeps the others: 0 becomes 3,
    // and 4 becomes 7.
    mu::call(ctx, [&] { pdf_dict_put_int(ctx, form.obj.get(), PDF_NAME(SigFlags), v | 3); });
    if (o.mode != SignMode::Sign) {
      mu::call(ctx, [&] {
        // A new /Perms holding only /DocMDP takes the place of an earlier one. pdf_dict_put_drop
        // takes over the new reference, so it needs no release here.
        pdf_obj* perms = pdf_dict_put_dict(ctx, catalog.obj.get(), PDF_NAME(Perms), 1);
        pdf_dict_put_drop(ctx, perms, PDF_NAME(DocMDP), pdf_new_indirect(ctx, d, sig_num, 0));
      });
    }
  } catch (const mu::Error& e) {
    return err(std::string("Could not update the document: ") + e.what());
  } catch (const std::runtime_error& e) {
    return err(e.what());
  }
  try {
    up.add(page);
    up.add(catalog);
    up.add(form);
  } catch (const mu::Error& e) {
    return err(std::string("Could not write the signed document: ") + e.what());
  }

  // The update after the input: changed and new objects, the signature
  // dictionary last (so that nothing after it can look like its
  // placeholders), then the xref. Offsets count from the input's start.
  const std::size_t base = pdf.size();
  Bytes out;
  out.reserve(reserve * 2 + 16384 + up.objects_.size() * 64);
  // The first object must begin on a line of its own. This line break belongs to the update and is
  // therefore counted in every offset that follows.
  if (pdf.empty() || (pdf.back() != '\n' && pdf.back() != '\r')) out.push_back('\n');
  std::map<int, std::pair<int, std::size_t>> offsets;  // num -> gen, offset
  auto write_object = [&](int num, int gen, const std::string& body) {
    // Taken before the header is written, so the offset points at the first digit of the object
    // number, as a cross-reference entry requires.
    offsets[num] = {gen, base + out.size()};
    append(out, std::to_string(num) + " " + std::to_string(gen) + " obj\n");
    append(out, body);
    append(out, "\nendobj\n");
  };
  for (const auto& [num, body] : up.objects_) write_object(num, body.gen, body.text);
  // Written outside `up`, whose order by number would put the signature ahead of newer objects.
  write_object(sig_num, 0, signature_dict(o, m, reserve));

  LastXref prev = last_xref(d, pdf);
  // Readers take these entries from the newest section, so what the old trailer said about the
  // catalog, /Info, /ID and /Encrypt has to be repeated.
  std::string tail_entries = "/Root " + ref(catalog.num, catalog.gen);
  pdf_obj* info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
  if (info) tail_entries += "/Info " + up.print(info);
  pdf_obj* ids = pdf_dict_get(ctx, trailer, PDF_NAME(ID));
  if (ids) tail_entries += "/ID" + up.print(ids);
  if (pdf_obj* encrypt = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt))) tail_entries += "/Encrypt " + up.print(encrypt);
  tail_entries += "/Prev " + std::to_string(prev.offset);

  // Subsections of consecutive numbers.
  auto subsections = [&](const std::map<int, std::pair<int, std::size_t>>& entries) {
    // Each run is its first number and its count. Objects 7, 8 and 12 give (7, 2) and (12, 1).
    std::vector<std::pair<int, int>> runs;
    for (const auto& [num, _] : entries) {
      if (!runs.empty() && runs.back().first + runs.back().second == num)
        ++runs.back().second;
      else
        runs.push_back({num, 1});
    }
    return runs;
  };

  std::size_t xref_at = 0;
  if (!prev.stream) {
    // /Size is one more than the highest number in the whole file, not just in this update, hence
    // the larger of the two.
    int size = std::max(pdf_xref_len(ctx, d), offsets.rbegin()->first + 1);
    xref_at = base + out.size();
    std::string x = "xref\n";
    char line[32];
    // Walks the entries in step with the runs; both follow the map's order, so no lookup is
    // needed.
    auto it = offsets.begin();
    for (auto [first, count] : subsections(offsets)) {
      x += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (int k = 0; k < count; ++k, ++it) {
        // An entry must be exactly 20 bytes: ten digits, a space, five digits, a space, "n" and a
        // two-byte line end. Readers find entries by multiplying.
        std::snprintf(line, sizeof line, "%010llu %05d n\r\n", (unsigned long long)it->second.second,
                      it->second.first);
        x += line;
      }
    }
    x += "trailer\n<</Size " + std::to_string(size) + tail_entries + ">>\n";
    append(out, x);
  } else {
    // The stream is an object itself and takes a number above all others, so it comes last in the
    // data and /Size is this number plus one.
    const int xnum = std::max(offsets.rbegin()->first + 1, pdf_xref_len(ctx, d));
    xref_at = base + out.size();
    // Entered before the data is built, because the section also lists its own object.
    offsets[xnum] = {0, xref_at};
    std::string data;
    for (const auto& [num, e] : offsets) {
      // Eleven bytes an entry, as /W[1 8 2] declares: type 1 for an object stored at a plain
      // offset, the offset in eight bytes and the generation in two, highest byte first. Offset
      // 300 ends in the bytes 01 2C.
      data.push_back(1);
      for (int b = 7; b >= 0; --b) data.push_back(char((std::uint64_t(e.second) >> (8 * b)) & 0xFF));
      data.push_back(char((e.first >> 8) & 0xFF));
      data.push_back(char(e.first & 0xFF));
    }
    std::string index;
    for (auto [first, count] : subsections(offsets))
      index += (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(count);
    append(out, std::to_string(xnum) + " 0 obj\n<</Type/XRef/Size " + std::to_string(xnum + 1) + "/Index[" + index +
                    "]/W[1 8 2]" + tail_entries + "/Length " + std::to_string(data.size()) + ">>\nstream\n");
    append(out, data);
    append(out, "\nendstream\nendobj\n");
  }
  append(out, "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n");
  const std::size_t total = base + out.size();
  // sign_update measured the input alone; this is the size with the update, and it bounds every
  // number written into /ByteRange.
  if (total > kMaxFileSize)
    return err("This document is too large to sign: a signed file may hold at most 9,999,999,999 bytes.");

  auto span = contents_span(out);
  if (!span) return err("Could not locate the reserved signature space.");
  const std::size_t length = span->second;
  // contents_span counts within the update, /ByteRange within the whole file. With 1000 bytes of
  // input, "<" at 600 in the update and a length of 65538, start is 1600 and end is 67138; a total
  // of 68000 leaves a second range of 862 bytes.
  const std::size_t start = base + span->first, end = start + length;
  // Must come before the hash, because /ByteRange lies inside the signed bytes. /Contents can be
  // filled afterwards since the gap between the two ranges leaves it out.
  Status ranged = write_byte_range(out, {0, start, end, total - end});
  if (!ranged) return err(ranged.error());

  std::array<unsigned char, 32> digest{};
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned int md_len = 0;
  // Hashes the two ranges without joining input and update: the input, the update up to "<", then
  // all that follows ">". The chain stops at the first step that fails.
  bool hashed = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
                EVP_DigestUpdate(md, pdf.data(), base) == 1 &&
                EVP_DigestUpdate(md, out.data(), start - base) == 1 &&
                EVP_DigestUpdate(md, out.data() + (end - base), total - end) == 1 &&
                EVP_DigestFinal_ex(md, digest.data(), &md_len) == 1;
  EVP_MD_CTX_free(md);
  if (!hashed) return err("Could not sign the document: " + openssl_cause());
  auto cms = build_cms(id, digest);
  if (!cms) return err(cms.error());
  // Refuses a CMS longer than the reservation; moving the bytes behind it would break the offsets
  // and the digest.
  Status written = write_contents(out, span->first, length, *cms);
  if (!written) return err(written.error());
  return out;
}

std::size_t find_last(const Bytes& hay, const char* needle, std::size_t n) {
  // Without this test the subtraction below would wrap around for a buffer shorter than the
  // needle.
  if (hay.size() < n) return std::string::npos;
  // The index is lowered before each use, so the search runs from the last possible position down
  // to 0 and stops there without an unsigned wrap.
  for (std::size_t i = hay.size() - n + 1; i-- > 0;)
    if (hay[i] == std::uint8_t(needle[0]) && std::memcmp(hay.data() + i, needle, n) == 0) return i;
  return std::string::npos;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> contents_span(const Bytes& saved) {
  static const char kKey[] = "/Contents<";
  std::size_t at = find_last(saved, kKey, sizeof kKey - 1);
  if (at == std::string::npos) return std::nullopt;
  // Skips the nine characters of "/Contents" and lands on "<". sizeof counts the terminating NUL
  // too, hence 2 and not 1.
  std::size_t start = at + sizeof kKey - 2;
  // Hexadecimal digits contain no ">", so the first one found closes the string.
  const void* close = std::memchr(saved.data() + start, '>', saved.size() - start);
  if (!close) return std::nullopt;
  std::size_t end = std::size_t(static_cast<const std::uint8_t*>(close) - saved.data()) + 1;
  return std::make_pair(start, end - start);
}

Status write_byte_range(Bytes& saved, const std::array<std::uint64_t, 4>& numbers) {
  std::size_t at = find_last(saved, kByteRangePlaceholder, kByteRangeLen);
  if (at == std::string::npos) return err("Could not locate the /ByteRange placeholder.");
  std::vector<std::size_t> windows;
  // Finds the windows by their ten nines. A space parts the runs, so each matches only once: at
  // 13, 24 and 35 from the start of the placeholder.
  for (std::size_t i = 0; i + 10 <= kByteRangeLen; ++i)
    if (std::all_of(saved.begin() + long(at + i), saved.begin() + long(at + i + 10), [](std::uint8_t c) { return c == '9'; }))
      windows.push_back(i);
  if (windows.size() != 3) return err("The /ByteRange placeholder was malformed.");
  for (int k = 0; k < 3; ++k) {
    // numbers[0] is not written: the placeholder already says 0, so the first range has to start
    // there.
    std::string digits = std::to_string(numbers[std::size_t(k) + 1]);
    if (digits.size() > 10) return err("The /ByteRange placeholder was malformed.");
    // Padded on the right, since extra spaces between array elements mean nothing in PDF: 1600
    // becomes "1600" and six spaces.
    digits.resize(10, ' ');
    std::memcpy(saved.data() + at + windows[std::size_t(k)], digits.data(), 10);
  }
  return ok_status();
}

Status write_contents(Bytes& saved, std::size_t start, std::size_t length, const Bytes& cms) {
  static const char kHex[] = "0123456789ABCDEF";
  // The length takes in both delimiters. A span of 65538 has room for 65536 digits, that is a CMS
  // of 32768 bytes.
  std::size_t room = length - 2;
  if (cms.size() * 2 > room) return err("The signature is too large for the reserved space.");
  std::uint8_t* p = saved.data() + start + 1;
  for (std::uint8_t b : cms) {
    *p++ = std::uint8_t(kHex[b >> 4]);
    *p++ = std::uint8_t(kHex[b & 15]);
  }
  // The digits left over become zero bytes after the CMS. DER states its own length, so a reader
  // knows where it ends.
  std::memset(p, '0', room - cms.size() * 2);
  return ok_status();
}

// Success does not promise that signing will work. Files that may not be rewritten come back
// unchanged, and sign_document then answers with its own refusal.
Result<Bytes> signable(Bytes pdf) {
  mu::Context ctx = mu::Context::clone_for_thread();
  if (!ctx) return err("Could not read this PDF: the PDF library could not start");
  fz_context* c = ctx.get();
  try {
    mu::Document doc = mu::open_pdf_memory(c, pdf.data(), pdf.size());
    // A page tree other readers cannot take as it stands is written anew
    // with the pages the viewer shows; the signature then covers that.
    bool sound = !doc->repair_attempted;
    const bool locked = security::password::needs_password(c, doc.get());
    if (sound && !locked) {
      const engine::PageTreeReport tree = engine::inspect_page_tree(c, doc.get());
      // The repair flag is asked again because inspecting the tree loads objects, which can set
      // off a repair.
      sound = tree.regular && !tree.repeated && tree.pages > 0 && !doc->repair_attempted;
    }
    // The file's own flaws are mended by writing it as the viewer reads it
    // (objects that do not read, a repair on reading every object, data that
    // does not decode, a cross-reference that misstates it), and so is a
    // file whose catalog is held in its trailer (other readers find no
    // trailer then).
    engine::FileFlaws flaws;
    if (sound && !locked) flaws = engine::find_file_flaws(c, doc.get(), pdf);
    if (sound && !flaws.any() && !doc->repair_attempted &&
        mu::call(c, [&] { return pdf_is_indirect(c, pdf_dict_get(c, pdf_trailer(c, doc.get()), PDF_NAME(Root))) != 0; }))
      return pdf;
    // Not rewritten (left to the refusal): a file whose repair may have lost
    // its encryption dictionary (still-encrypted data would be written as
    // plain), and a signed one (a rewrite would break its signatures).
    // One that encrypts only its attachments is written keeping that encryption.
    const std::string_view encrypt = "/Encrypt";
    const bool attachments_only = doc->crypt && engine::encrypts_attachments_only(c, doc.get());
    // Without active decryption, the bytes "/Encrypt" anywhere in the file are enough to leave it
    // alone: better not to rewrite than to pass encrypted data off as plain.
    if ((doc->crypt && !attachments_only) ||
        (!doc->crypt && std::search(pdf.begin(), pdf.end(), encrypt.begin(), encrypt.end()) != pdf.end()) ||
        engine::holds_signature(pdf))
      return pdf;
    // Both steps change the loaded document, so they come before it is written out.
    engine::separate_repeated_pages(c, doc.get());
    engine::mend_as_shown(c, doc.get());
    pdf_write_options o = pdf_default_write_options;
    // The rewritten file keeps the document's /ID.
    o.dont_regenerate_id = 1;
    return engine::write_as_shown(c, doc.get(), o, pdf.size());
  } catch (const mu::Error& e) {
    return err(std::string("Could not read this PDF: ") + e.what());
  }
}

Result<Bytes> sign_bytes(const Bytes& input, const Identity& id, const SignOptions& options) {
  auto pdf = signable(input);
  if (!pdf) return pdf;
  auto update = sign_update(*pdf, id, options);
  if (!update) return update;
  Bytes out;
  out.reserve(pdf->size() + update->size());
  // The update's offsets count from the signable bytes, which may be a rewrite, so it is joined to
  // those and not to the input.
  out.insert(out.end(), pdf->begin(), pdf->end());
  out.insert(out.end(), update->begin(), update->end());
  // The joined file is read back before it is handed out; a failure returns the error and no
  // bytes.
  if (Status s = check_signed(*pdf, out); !s) return err(s.error());
  return out;
}

Status check_signed(const Bytes& pdf, const Bytes& signed_pdf) {
  mu::Context ctx = mu::Context::clone_for_thread();
  if (!ctx) return err("Could not read this PDF: the PDF library could not start");
  auto pages = engine::pdf_page_count(ctx.get(), pdf);
  if (!pages) return err("Could not read this PDF: " + pages.error());
  engine::WrittenExpect expect;
  // Signing adds no page, so the signed file must have as many as the one it was made from.
  expect.pages = *pages;
  if (Status s = engine::verify_written_pdf(ctx.get(), signed_pdf, expect); !s)
    return err("Could not write the signed document: " + s.error());
  return ok_status();
}

Result<Bytes> sign_update(const Bytes& pdf, const Identity& id, const SignOptions& options) {
  // Turns away an oversized input before it is opened. sign_document tests the total again once
  // the update's size is known.
  if (pdf.size() > kMaxFileSize)
    return err("This document is too large to sign: a signed file may hold at most 9,999,999,999 bytes.");
  mu::Context ctx = mu::Context::clone_for_thread();
  if (!ctx) return err("Could not read this PDF: the PDF library could not start");
  try {
    return sign_document(ctx.get(), pdf, id, options);
  } catch (const mu::Error& e) {
    // Catches MuPDF errors from steps that sign_document does not wrap itself, such as taking new
    // object numbers or reading the certification.
    return err(std::string("Could not write the signed document: ") + e.what());
  }
}

}  // namespace qv::signing
