#include "export/objstm_writer.h"

#include "engine/mupdf.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::exporter {

namespace {

struct Entry {
  int type = 0;           // 0 free, 1 at an offset, 2 in an object stream
  std::uint64_t f2 = 0;   // offset, or the object stream's number
  unsigned f3 = 0;        // generation, or the index in the object stream
};

std::string printed(fz_context* ctx, pdf_obj* obj) {
  mu::Buffer buf(ctx, mu::call(ctx, [&] { return fz_new_buffer(ctx, 128); }));
  mu::Output out(ctx, mu::call(ctx, [&] { return fz_new_output_with_buffer(ctx, buf.get()); }));
  const int tight = mu::holds_empty_name(ctx, obj) ? 0 : 1;
  mu::call(ctx, [&] {
    pdf_print_obj(ctx, out.get(), obj, tight, 0);
    fz_close_output(ctx, out.get());
  });
  const Bytes b = mu::buffer_bytes(ctx, buf.get());
  return std::string(b.begin(), b.end());
}

std::string deflated(const std::string& data, int level) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                uLong(data.size()), level) != Z_OK)
    throw std::runtime_error("cannot compress an object stream");
  out.resize(size);
  return out;
}

void put_be(std::string& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xff));
}

int width_of(std::uint64_t v) {
  int w = 1;
  while (w < 8 && (v >> (8 * w)) != 0) ++w;
  return w;
}

}  // namespace

Bytes write_with_object_streams(fz_context* ctx, pdf_document* doc, const ObjectStreamOptions& options) {
  if (doc->crypt) throw std::runtime_error("an encrypted document is written by MuPDF");
  const int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  const int version = std::max(doc->version, 15);

  std::string out = "%PDF-" + std::to_string(version / 10) + "." + std::to_string(version % 10) + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<Entry> xref(static_cast<std::size_t>(len));
  std::vector<int> packed;

  for (int num = 1; num < len; ++num) {
    int type = 0, gen = 0;
    mu::call(ctx, [&] {
      pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
      if (!e) return;
      type = e->type;
      gen = e->type == 'n' ? e->gen : 0;
    });
    if (type != 'n' && type != 'o') continue;
    mu::Object obj(ctx, mu::call(ctx, [&] { return pdf_load_object(ctx, doc, num); }));
    if (mu::call(ctx, [&] { return pdf_is_null(ctx, obj.get()); })) continue;
    const bool stream = mu::call(ctx, [&] { return pdf_obj_num_is_stream(ctx, doc, num); });
    if (!stream && gen == 0) {
      packed.push_back(num);
      continue;
    }
    std::string body;
    if (stream) {
      // Old cross-reference and object streams would describe the old file.
      const bool stale = mu::call(ctx, [&] {
        pdf_obj* t = pdf_dict_get(ctx, obj.get(), PDF_NAME(Type));
        return pdf_name_eq(ctx, t, PDF_NAME(XRef)) || pdf_name_eq(ctx, t, PDF_NAME(ObjStm));
      });
      if (stale) continue;
      mu::Buffer raw(ctx, mu::call(ctx, [&] { return pdf_load_raw_stream_number(ctx, doc, num); }));
      const Bytes data = mu::buffer_bytes(ctx, raw.get());
      mu::Object dict(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, obj.get()); }));
      mu::call(ctx, [&] { pdf_dict_put_int(ctx, dict.get(), PDF_NAME(Length), std::int64_t(data.size())); });
      body = printed(ctx, dict.get()) + "\nstream\n" + std::string(data.begin(), data.end()) + "\nendstream";
    } else {
      body = printed(ctx, obj.get());
    }
    xref[std::size_t(num)] = {1, out.size(), unsigned(gen)};
    out += std::to_string(num) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
  }

  // Object streams take the numbers after the document's own.
  const int per = std::max(1, options.per_stream);
  int next = len;
  for (std::size_t first = 0; first < packed.size(); first += std::size_t(per)) {
    const std::size_t last = std::min(packed.size(), first + std::size_t(per));
    const int stm = next++;
    std::string offsets, objects;
    for (std::size_t i = first; i < last; ++i) {
      const int num = packed[i];
      mu::Object obj(ctx, mu::call(ctx, [&] { return pdf_load_object(ctx, doc, num); }));
      offsets += std::to_string(num) + " " + std::to_string(objects.size()) + " ";
      objects += printed(ctx, obj.get()) + "\n";
      xref[std::size_t(num)] = {2, std::uint64_t(stm), unsigned(i - first)};
    }
    const std::string data = deflated(offsets + objects, options.level);
    xref.push_back({1, out.size(), 0});
    out += std::to_string(stm) + " 0 obj\n<</Type/ObjStm/N " + std::to_string(last - first) + "/First " +
           std::to_string(offsets.size()) + "/Filter/FlateDecode/Length " + std::to_string(data.size()) +
           ">>\nstream\n" + data + "\nendstream\nendobj\n";
  }

  const int xref_num = next++;
  const std::uint64_t xref_at = out.size();
  xref.push_back({1, xref_at, 0});
  xref[0] = {0, 0, 65535};
  std::uint64_t widest = 0;
  for (const Entry& e : xref) widest = std::max(widest, e.f2);
  const int w2 = width_of(widest);
  std::string rows;
  for (const Entry& e : xref) {
    put_be(rows, std::uint64_t(e.type), 1);
    put_be(rows, e.f2, w2);
    put_be(rows, e.f3, 2);
  }
  const std::string data = deflated(rows, options.level);

  std::string trailer;
  pdf_obj* t = mu::call(ctx, [&] { return pdf_trailer(ctx, doc); });
  const std::pair<pdf_obj*, const char*> keys[] = {{PDF_NAME(Root), "/Root "}, {PDF_NAME(Info), "/Info "},
                                                    {PDF_NAME(ID), "/ID "}};
  for (const auto& [key, label] : keys) {
    pdf_obj* v = mu::call(ctx, [&] { return pdf_dict_get(ctx, t, key); });
    if (!v) continue;
    trailer.append(label);
    trailer.append(printed(ctx, v));
  }
  out += std::to_string(xref_num) + " 0 obj\n<</Type/XRef/Size " + std::to_string(xref.size()) + "/W[1 " +
         std::to_string(w2) + " 2]" + trailer + "/Filter/FlateDecode/Length " + std::to_string(data.size()) +
         ">>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

}  // namespace qv::exporter
