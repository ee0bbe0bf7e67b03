/*
 * Builds PDFs, and one PNG, entirely in memory for tests that feed a reader deep, repeated or
 * hugely expanding input. Most builders take the five objects of hello_objects, rewrite some by
 * index or append more, and pass the list to packed_pdf, which numbers them by position and writes
 * the file. References such as "6 0 R" are written by hand, so the order of the appended objects
 * decides whether they point at the right thing. Large contents come from deflate_repeated,
 * already compressed; such objects switch `compress` off and name their filter themselves.
 */
#include "support/hostile_pdf.h"

#include <zlib.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace qv::test {

namespace {

// compressBound gives the worst-case size, so the output buffer cannot be too small; compress2
// then sets len to the bytes really written, and the string is cut to that.
std::string deflate(const std::string& in) {
  uLongf len = compressBound(uLong(in.size()));
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
                uLong(in.size()), 9) != Z_OK)
    throw std::runtime_error("deflate failed");
  out.resize(len);
  return out;
}

// Deflates `times` copies of unit without holding them all.
std::string deflate_repeated(const std::string& unit, std::size_t times) {
  // Zero-initialising z leaves its allocator fields null, which makes zlib use its own malloc and
  // free.
  z_stream z{};
  deflateInit(&z, 9);
  std::string out;
  // The input buffer holds whole copies of unit, at least 64 KiB of them, and is fed again and
  // again. unit must not be empty, or this filling would never end.
  std::string chunk;
  while (chunk.size() < (1u << 16)) chunk += unit;
  const std::size_t per_chunk = chunk.size() / unit.size();
  char buf[1 << 16];
  // Example: a 1024-byte unit gives per_chunk 64, so times = 1024 takes 16 rounds, the last of
  // them with Z_FINISH. With times 0 the body is not entered and the result is an empty string, so
  // pass at least 1.
  for (std::size_t left = times; left > 0 || z.avail_in > 0;) {
    std::size_t n = std::min(left, per_chunk);
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = uInt(n * unit.size());
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means zlib may hold more, so it is called again until it leaves room.
    // By then it has taken the whole input, and next_in can go back to the start of chunk.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

// For a stream, body holds bare dictionary entries without the angle brackets, which are added
// here. /Length counts the stored bytes, after compression. With `compress` off the content goes
// in as it is, and body has to name the filter if there is one.
std::string stream_text(const PackedObject& o) {
  std::string data = o.compress ? deflate(o.content) : o.content;
  std::string entries = o.body + (o.compress ? " /Filter /FlateDecode" : "");
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

// Writes the streams first, then the object streams with everything else, then the cross-reference
// stream. For hello's five objects: object 4 is written directly, the other four go into object
// stream 6, the cross-reference stream is object 7 and /Size is 8.
Bytes packed_pdf(const std::vector<PackedObject>& objects, const std::string& trailer) {
  // Keeps the index within an object stream at 999 or less, well inside the two bytes a
  // cross-reference entry has for it.
  constexpr std::size_t kPerStream = 1000;
  const std::size_t n = objects.size();
  // Entries: type, field 2, field 3 for objects 0..n, then the object streams
  // and the cross-reference stream numbered after them.
  struct Entry {
    // Type 1 is an object in the file: a is its byte offset, b its generation. Type 2 is an object
    // in an object stream: a is that stream's number, b the index inside it.
    int type;
    std::uint32_t a;
    std::uint16_t b;
  };
  // Entry 0 stays as set here, the head of the free list with generation 65535. The loops below
  // overwrite entries 1 to n.
  std::vector<Entry> xref(n + 1, Entry{0, 0, 65535});
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::size_t next_num = n + 1;
  std::vector<std::size_t> packed;
  for (std::size_t i = 0; i < n; ++i) {
    const PackedObject& o = objects[i];
    if (o.stream) {
      // The offset is taken before the object is appended, so it points at the first digit of its
      // "N 0 obj" line.
      xref[i + 1] = Entry{1, std::uint32_t(out.size()), 0};
      out += std::to_string(i + 1) + " 0 obj\n" + stream_text(o) + "\nendobj\n";
    } else {
      // PDF does not allow a stream inside an object stream, which is why the two kinds part here.
      packed.push_back(i);
    }
  }
  // 2500 packed objects make three object streams of 1000, 1000 and 500; with none packed, no
  // object stream is written.
  for (std::size_t first = 0; first < packed.size(); first += kPerStream) {
    const std::size_t last = std::min(packed.size(), first + kPerStream);
    const std::size_t num = next_num++;
    std::string header, body;
    for (std::size_t k = first; k < last; ++k) {
      const std::size_t i = packed[k];
      // The pair is the object's number and its offset from /First, the end of the header. It has
      // to be written before the body grows, while body.size() is still where this object starts.
      header += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
      body += objects[i].body + "\n";
      xref[i + 1] = Entry{2, std::uint32_t(num), std::uint16_t(k - first)};
    }
    // Appending keeps the rule that an entry's index is its object number: the table starts with n
    // + 1 entries and next_num started at n + 1.
    xref.push_back(Entry{1, std::uint32_t(out.size()), 0});
    const std::string data = deflate(header + body);
    out += std::to_string(num) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(last - first) + " /First " +
           std::to_string(header.size()) + " /Filter /FlateDecode /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
  }
  const std::size_t xref_num = next_num++;
  const std::size_t xref_at = out.size();
  // The cross-reference stream lists itself too, so its entry must be in place before the table is
  // encoded and /Size is read.
  xref.push_back(Entry{1, std::uint32_t(xref_at), 0});
  std::string table;
  // Seven bytes an entry, high byte first, to match /W [1 4 2]. Hello's content stream follows the
  // 15-byte file header, so its entry is 01 00 00 00 0F 00 00.
  for (const Entry& e : xref) {
    table += char(e.type);
    for (int s = 24; s >= 0; s -= 8) table += char((e.a >> s) & 0xff);
    table += char(e.b >> 8);
    table += char(e.b & 0xff);
  }
  const std::string data = deflate(table);
  out += std::to_string(xref_num) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref.size()) +
         " /W [1 4 2] " + trailer + " /Filter /FlateDecode /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

// The other builders reach into this list by index (0 catalog, 1 pages, 2 page, 3 content, 4 font)
// and count on the first appended object being number 6. Changing the order or the count here
// breaks their references.
std::vector<PackedObject> hello_objects(const std::string& catalog_extra) {
  return {
      {"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"},
      {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
       "/Contents 4 0 R >>"},
      {"", true, "BT /F1 24 Tf 72 720 Td (Hello) Tj ET"},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
  };
}

Bytes hello_pdf() { return packed_pdf(hello_objects()); }

// Link i is object 6 + i and refers to 7 + i. With depth 3: object 6 is [7 0 R], 7 is [8 0 R] and
// 8 is the empty array that ends the chain.
Bytes deep_chain_pdf(int depth) {
  auto objects = hello_objects("/Chain 6 0 R");
  for (int i = 0; i < depth; ++i) {
    PackedObject link;
    link.body = i + 1 < depth ? std::to_string(7 + i) + " 0 R" : "";
    link.body.insert(link.body.begin(), '[');
    link.body += ']';
    objects.push_back(std::move(link));
  }
  return packed_pdf(objects);
}

Bytes repeated_page_pdf(int times) {
  auto objects = hello_objects();
  std::string kids;
  for (int i = 0; i < times; ++i) kids += "3 0 R ";
  objects[1].body = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(times) + " >>";
  return packed_pdf(objects);
}

Bytes deep_pages_pdf(int depth) {
  auto objects = hello_objects();
  // Node 0 is object 2; node i > 0 is object 5 + i.
  auto num = [](int i) { return i == 0 ? 2 : 5 + i; };
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
  // Makes room for the nodes below the root, so that the next loop can fill them by object number.
  // With depth 3 the nodes are objects 2, 6 and 7, and page 3 has 7 as its parent.
  for (int i = 1; i < depth; ++i) objects.push_back({});
  for (int i = 0; i < depth; ++i) {
    const std::string parent = i == 0 ? "" : "/Parent " + ref(num(i - 1)) + " ";
    const std::string kid = i + 1 < depth ? ref(num(i + 1)) : ref(3);
    objects[std::size_t(num(i) - 1)].body = "<< /Type /Pages " + parent + "/Kids [" + kid + "] /Count 1 >>";
  }
  objects[2].body = "<< /Type /Page /Parent " + ref(num(depth - 1)) +
                    " /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>";
  return packed_pdf(objects);
}

Bytes content_bomb_pdf(std::size_t megabytes, const std::string& unit) {
  auto objects = hello_objects();
  // Rounds down to whole units: 1 MiB of a 3-byte unit is 349525 copies, one byte short of
  // 1048576.
  const std::size_t times = (megabytes << 20) / unit.size();
  objects[3].compress = false;
  objects[3].content = deflate_repeated(unit, times);
  objects[3].body = "/Filter /FlateDecode";
  return packed_pdf(objects);
}

Bytes scatter_plot_pdf(int points) {
  auto objects = hello_objects();
  std::string content = "0 0 0.6 rg\n";
  std::uint32_t seed = 12345;
  // A linear congruential generator whose product wraps at 32 bits. The upper 24 bits divided by
  // 2^24 give a number from 0 up to but not including 1; the fixed seed makes the numbers the same
  // on every run.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  char buf[160];
  for (int i = 0; i < points; ++i) {
    // Centres lie in 36 to 576 across and 36 to 756 up, which leaves a margin inside the 612 x 792
    // page.
    const double x = 36 + next() * 540, y = 36 + next() * 720, r = 0.8, k = 0.55 * r;
    std::snprintf(buf, sizeof buf,
                  "%.2f %.2f m %.2f %.2f %.2f %.2f %.2f %.2f c %.2f %.2f %.2f %.2f %.2f %.2f c "
                  "%.2f %.2f %.2f %.2f %.2f %.2f c %.2f %.2f %.2f %.2f %.2f %.2f c f\n",
                  x + r, y, x + r, y + k, x + k, y + r, x, y + r, x - k, y + r, x - r, y + k, x - r, y, x - r, y - k,
                  x - k, y - r, x, y - r, x + k, y - r, x + r, y - k, x + r, y);
    content += buf;
  }
  objects[3].content = std::move(content);
  return packed_pdf(objects);
}

Bytes jbig2_content_bomb_pdf(std::uint32_t width, std::uint32_t height) {
  auto u32 = [](std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xff);
  };
  // A segment: number, flags (its type, a one-byte page association), no
  // referred-to segments, page 1, the data's length, the data.
  std::string jbig2;
  std::uint32_t number = 0;
  // The header takes 11 bytes: four for the number, three single bytes and four for the length.
  // Numbers run on from 0 because `number` is shared between the calls.
  auto segment = [&](int type, const std::string& data) {
    u32(jbig2, number++);
    jbig2 += char(type);
    jbig2 += '\0';
    jbig2 += '\1';
    u32(jbig2, std::uint32_t(data.size()));
    jbig2 += data;
  };
  std::string page;  // page information: size, resolution, flags, striping
  u32(page, width);
  u32(page, height);
  u32(page, 0);
  u32(page, 0);
  page += std::string(3, '\0');
  segment(48, page);
  std::string region;  // immediate generic region: the whole page, template 0
  u32(region, width);
  u32(region, height);
  u32(region, 0);
  u32(region, 0);
  region += '\0';
  region += '\0';
  // The explicit length fixes how many bytes are taken from the literal, whatever their values.
  // The 64 bytes after it are the same for any size, so the whole stream is 142 bytes long
  // whatever width and height say.
  region += std::string("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8);
  region += std::string(64, '\x55');
  segment(38, region);
  segment(49, "");
  auto objects = hello_objects();
  objects[3].compress = false;
  objects[3].content = jbig2;
  objects[3].body = "/Filter /JBIG2Decode";
  return packed_pdf(objects);
}

Bytes attachment_bomb_pdf(std::size_t megabytes) {
  auto objects = hello_objects("/Names << /EmbeddedFiles << /Names [(bomb.bin) 6 0 R] >> >>");
  objects.push_back({"<< /Type /Filespec /F (bomb.bin) /UF (bomb.bin) /EF << /F 7 0 R >> >>"});
  // 1024 zeros repeated megabytes x 1024 times make the promised MiB. This is object 7, which the
  // file specification before it names under /EF.
  PackedObject file{"/Type /EmbeddedFile /Filter /FlateDecode", true, deflate_repeated(std::string(1024, '\0'), megabytes << 10), false};
  objects.push_back(std::move(file));
  return packed_pdf(objects);
}

Bytes declared_png(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
  auto u32 = [](std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xff);
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  // A PNG chunk's length counts its data alone, while its CRC covers the type and the data, hence
  // the joined body.
  auto chunk = [&](const char* type, const std::string& data) {
    u32(png, std::uint32_t(data.size()));
    const std::string body = type + data;
    png += body;
    u32(png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string ihdr;
  u32(ihdr, width);
  u32(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  // A row is one filter-type byte plus a byte per pixel, so width + 1 zeros. The compressed stream
  // is finished after `rows` rows, even when the header declares more.
  chunk("IDAT", deflate_repeated(std::string(std::size_t(width) + 1, '\0'), rows));
  chunk("IEND", "");
  return Bytes(png.begin(), png.end());
}

Bytes many_pages_pdf(int pages, const std::string& unit, std::size_t times) {
  auto objects = hello_objects();
  objects[3].compress = false;
  objects[3].content = deflate_repeated(unit, times);
  objects[3].body = "/Filter /FlateDecode";
  std::string kids = "3 0 R ";
  for (int i = 1; i < pages; ++i) {
    // The copy appended in round i is object 5 + i. With pages = 3, /Kids is 3, 6 and 7, and the
    // copies keep the reference to content stream 4.
    kids += std::to_string(5 + i) + " 0 R ";
    objects.push_back({objects[2].body});
  }
  objects[1].body = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return packed_pdf(objects);
}

namespace {

// Hello's page filled by image 6 of width x height grey samples, its stream
// left for the caller to fill.
std::vector<PackedObject> packed_objects_of_image_page(std::uint32_t width, std::uint32_t height,
                                                       const std::string& filter) {
  auto objects = hello_objects();
  objects[2].body =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 6 0 R >> >> "
      "/Contents 4 0 R >>";
  // An image is drawn into the unit square, so this matrix stretches it over the whole page.
  objects[3].content = "q 612 0 0 792 0 0 cm /Im1 Do Q";
  objects.push_back({"/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                         std::to_string(height) + " /ColorSpace /DeviceGray /BitsPerComponent 8" + filter,
                     true, "", false});
  return objects;
}

}  // namespace

Bytes image_bomb_pdf(std::uint32_t width, std::uint32_t height, bool twice, std::uint32_t rows) {
  auto objects = packed_objects_of_image_page(
      width, height, twice ? " /Filter [/FlateDecode /FlateDecode]" : " /Filter /FlateDecode");
  // Rows have no filter byte here, unlike in a PNG, as the dictionary asks for no predictor.
  // Deflating zeros yields output that is itself repetitive, which is why a second pass shrinks it
  // much further.
  std::string once = deflate_repeated(std::string(width, '\0'), rows ? rows : height);
  objects.back().content = twice ? deflate(once) : std::move(once);
  return packed_pdf(objects);
}

Bytes ramp_image_pdf(std::uint32_t width, std::uint32_t height) {
  auto objects = packed_objects_of_image_page(width, height, " /Filter /FlateDecode");
  std::string row(width, '\0');
  // The product is taken in 64 bits so that a wide image cannot overflow it. Width 512 gives 0, 0,
  // 1, 1 and so on up to 255; the result stays below 256.
  for (std::uint32_t x = 0; x < width; ++x) row[x] = char(std::uint64_t(x) * 256 / width);
  objects.back().content = deflate_repeated(row, height);
  return packed_pdf(objects);
}

Bytes self_drawing_type3_pdf() {
  auto objects = hello_objects();
  objects[2].body =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /T3 5 0 R >> >> "
      "/Contents 4 0 R >>";
  objects[3].content = "BT /T3 24 Tf 72 700 Td (a) Tj ET";
  objects[4].body =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
      "/LastChar 97 /Widths [1000] /Resources << /Font << /T3 5 0 R >> >> >>";
  // The font's own resources name the font again as /T3, so showing "a" here runs this same glyph
  // procedure, each time at a thousandth of the size, with nothing in the file to end it.
  objects.push_back({"", true, "1000 0 d0 0 0 1000 1000 re f BT /T3 1 Tf (a) Tj ET"});
  return packed_pdf(objects);
}

}  // namespace qv::test

namespace qv::test {

Bytes deep_trees_pdf(int depth) {
  auto objects = hello_objects();
  auto ref = [](std::size_t n) { return std::to_string(n) + " 0 R"; };
  // Each chain takes `depth` objects numbered from `first`; object
  // first + i is level i.
  auto chain = [&](const std::function<std::string(std::size_t num, int level)>& body) {
    // The chain starts at the next free object number, and since each level is appended in order,
    // n + 1 is the kid and n - 1 the parent. With depth 3 the names take 6 to 8, the fields 9 to
    // 11, and so on.
    const std::size_t first = objects.size() + 1;
    for (int i = 0; i < depth; ++i) objects.push_back({body(first + std::size_t(i), i)});
    return first;
  };
  const auto last = [&](int i) { return i + 1 == depth; };
  const std::size_t names = chain([&](std::size_t n, int i) {
    return last(i) ? "<< /Names [(a.txt) << /Type /Filespec /F (a.txt) >>] >>" : "<< /Kids [" + ref(n + 1) + "] >>";
  });
  // Partial field names join with dots, so with depth 3 the text field at the bottom is f.f.x.
  const std::size_t fields = chain([&](std::size_t n, int i) {
    const std::string parent = i == 0 ? "" : " /Parent " + ref(n - 1);
    return last(i) ? "<< /T (x) /FT /Tx /V (deep)" + parent + " >>"
                   : "<< /T (f)" + parent + " /Kids [" + ref(n + 1) + "] >>";
  });
  const std::size_t structs = chain([&](std::size_t n, int i) {
    const std::string parent = i == 0 ? "" : " /P " + ref(n - 1);
    return "<< /Type /StructElem /S /P" + parent + (last(i) ? " /K 0 /Pg 3 0 R" : " /K " + ref(n + 1)) + " >>";
  });
  const std::size_t labels = chain([&](std::size_t n, int i) {
    return last(i) ? "<< /Nums [0 << /S /D >>] >>" : "<< /Kids [" + ref(n + 1) + "] >>";
  });
  const std::size_t outlines = chain([&](std::size_t n, int i) {
    const std::string parent = i == 0 ? "" : " /Parent " + ref(n - 1);
    return "<< /Title (t)" + parent + (last(i) ? "" : " /First " + ref(n + 1) + " /Last " + ref(n + 1) + " /Count 1") +
           " >>";
  });
  // The catalog is rewritten last because the first object number of each chain is known only now.
  objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles " + ref(names) +
                    " >> /AcroForm << /Fields [" + ref(fields) + "] >> /StructTreeRoot << /Type /StructTreeRoot /K " +
                    ref(structs) + " >> /MarkInfo << /Marked true >> /PageLabels " + ref(labels) +
                    " /Outlines << /First " + ref(outlines) + " /Last " + ref(outlines) + " /Count 1 >> >>";
  return packed_pdf(objects);
}

}  // namespace qv::test
