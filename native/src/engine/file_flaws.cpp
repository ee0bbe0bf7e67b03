/*
 * Compares a PDF as written with what MuPDF makes of it, and mends some differences in the open
 * document. find_file_flaws first checks the cross-reference sections against the raw bytes, then
 * goes through the objects in number order and collects short notes, so the bytes it gets must be
 * those the document was opened from. The mending functions change the document in memory and
 * report what they changed; they share the stream checks and the search for missing references
 * with the finder. MuPDF calls that can fail run inside mu::call and fail as mu::Error: where that
 * is caught, running out of memory or an abort is passed on, and other errors are mostly taken as
 * facts about the file.
 */
#include "engine/file_flaws.h"

#include "engine/mupdf.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

namespace qv::engine {

namespace {

// Decoded stream data read in one look: past it the rest goes unread.
constexpr std::size_t kDecodeBudget = std::size_t(1) << 28;
// Caps both the notes and the list of objects at offset 0; later ones are dropped without a sign.
constexpr std::size_t kMaxNoted = 8;

// Hears what MuPDF warns of on this context while it lives, then gives the
// warnings back to whoever heard them before.
class WarningWatch {
 public:
  explicit WarningWatch(fz_context* ctx) : ctx_(ctx) {
    // Flushed before the swap, so that a pending repeat count for an earlier warning goes to the
    // listener that heard that warning.
    fz_flush_warnings(ctx);
    previous_ = fz_warning_callback(ctx, &previous_user_);
    fz_set_warning_callback(ctx, &WarningWatch::heard, this);
  }
  ~WarningWatch() {
    // Flushed while this callback is still set, so that repeats of warnings heard here do not
    // reach the previous listener.
    fz_flush_warnings(ctx_);
    fz_set_warning_callback(ctx_, previous_, previous_user_);
  }
  // MuPDF holds this object's address as the callback's user pointer, and a copy's destructor
  // would put the previous listener back while the first watch still lives.
  WarningWatch(const WarningWatch&) = delete;
  WarningWatch& operator=(const WarningWatch&) = delete;

  // Forgets what was heard; a warning just like the last one is heard again.
  void clear() {
    // MuPDF only counts a message equal to its last one. Without the flush, two objects with the
    // same flaw would give one call to heard(), and the second object would seem free of it.
    fz_flush_warnings(ctx_);
    first_[0] = 0;
    heard_ = false;
  }
  bool heard() const { return heard_; }
  std::string first() const { return first_; }

 private:
  static void heard(void* user, const char* message) {
    auto* self = static_cast<WarningWatch*>(user);
    // MuPDF's note that the last warning came again says nothing new.
    if (std::strncmp(message, "... repeated ", 13) == 0) return;
    // Keeps the first message only, cut to 159 bytes. strncpy writes no terminator when the
    // message fills the space, so the last byte is set by hand.
    if (!self->heard_) {
      std::strncpy(self->first_, message, sizeof self->first_ - 1);
      self->first_[sizeof self->first_ - 1] = 0;
    }
    self->heard_ = true;
  }

  fz_context* ctx_;
  fz_warning_cb* previous_ = nullptr;
  void* previous_user_ = nullptr;
  char first_[160] = {};
  bool heard_ = false;
};

// Damage is kept apart in FileFlaws::damaged, so a full list does not hide it.
void note(FileFlaws& f, std::string text) {
  if (f.found.size() < kMaxNoted) f.found.push_back(std::move(text));
}

std::string object_name(int num) { return "object " + std::to_string(num); }

// The six white-space characters of PDF. Unlike isspace, this takes in the null byte and leaves
// out the vertical tab.
bool is_white(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

// What the cross-reference sections say as they are written, before MuPDF
// mends them.
struct SectionsLook {
  int highest = 0;              // the highest object number listed, free entries too
  std::vector<int> at_zero;     // objects listed in use at offset 0
  bool space_before = false;    // white space where a table's offset points
};

// Reads the integer at `at`, after white space; -1 when there is none.
template <typename Text>
std::int64_t int_at(const Text& pdf, std::size_t* at) {
  while (*at < pdf.size() && is_white(pdf[*at])) ++*at;
  // -1 also marks that no digit has been read yet: "42" goes from -1 to 4 to 42. A sign is not a
  // digit, so "-5" gives -1 and leaves the position at the sign.
  std::int64_t v = -1;
  // Stops once the value reaches 2^40, so a long run of digits cannot overflow; the digits left
  // over are read by the next call.
  while (*at < pdf.size() && pdf[*at] >= '0' && pdf[*at] <= '9' && v < (std::int64_t(1) << 40))
    v = (v < 0 ? 0 : v * 10) + (pdf[(*at)++] - '0');
  return v;
}

// `at` stands just after the word "xref". The loop reads subsections, each a start and a count
// followed by its entries, until something other than a number, normally "trailer", makes int_at
// give -1.
void look_at_table(const Bytes& pdf, std::size_t at, SectionsLook* look) {
  for (int subsections = 0; subsections < 100000; ++subsections) {
    const std::int64_t start = int_at(pdf, &at), count = int_at(pdf, &at);
    // An entry takes at least 18 bytes, as in "0000000015 00000 n", so a larger count cannot be
    // true of this file. The upper bound on start + count also keeps the casts to int below in
    // range.
    if (start < 0 || count < 0 || count > std::int64_t(pdf.size() / 18) || start + count > PDF_MAX_OBJECT_NUMBER) return;
    // A subsection headed "0 6" lists objects 0 to 5, so it raises highest to 5. Free entries
    // count too.
    if (count > 0) look->highest = std::max(look->highest, int(start + count - 1));
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t offset = int_at(pdf, &at);
      if (offset < 0 || int_at(pdf, &at) < 0) return;
      while (at < pdf.size() && is_white(pdf[at])) ++at;
      if (at >= pdf.size()) return;
      // The position moves past the type letter whatever it is. Offset 0 is only noted for 'n',
      // since the free entry of object 0 normally has it.
      if (pdf[at++] == 'n' && offset == 0 && look->at_zero.size() < kMaxNoted) look->at_zero.push_back(int(start + i));
    }
  }
}

// Does for a cross-reference stream what look_at_table does for a table. An object that is not a
// stream of /Type /XRef adds nothing.
void look_at_stream(fz_context* ctx, pdf_document* doc, int num, SectionsLook* look) {
  mu::Object obj(ctx, mu::call(ctx, [&] { return pdf_load_object(ctx, doc, num); }));
  pdf_obj* dict = obj.get();
  if (!mu::call(ctx, [&] { return pdf_obj_num_is_stream(ctx, doc, num) && pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Type)), PDF_NAME(XRef)); }))
    return;
  int w[3] = {0, 0, 0};
  std::vector<std::pair<int, int>> ranges;
  mu::call(ctx, [&] {
    pdf_obj* widths = pdf_dict_get(ctx, dict, PDF_NAME(W));
    for (int k = 0; k < 3; ++k) w[k] = pdf_array_get_int(ctx, widths, k);
  });
  pdf_obj* index = mu::call(ctx, [&] { return pdf_dict_get(ctx, dict, PDF_NAME(Index)); });
  // /Index holds pairs of start and count: [0 3 10 2] gives objects 0 to 2 and 10 to 11, so
  // highest becomes 11. An odd number at the end is ignored.
  const int pairs = mu::call(ctx, [&] { return pdf_array_len(ctx, index); }) / 2;
  // Without an /Index the stream covers objects 0 up to /Size.
  if (pairs == 0) ranges.emplace_back(0, mu::call(ctx, [&] { return pdf_dict_get_int(ctx, dict, PDF_NAME(Size)); }));
  for (int k = 0; k < pairs; ++k)
    ranges.emplace_back(mu::call(ctx, [&] { return pdf_array_get_int(ctx, index, 2 * k); }),
                        mu::call(ctx, [&] { return pdf_array_get_int(ctx, index, 2 * k + 1); }));
  for (int k = 0; k < 3; ++k)
    if (w[k] < 0 || w[k] > 8) return;
  // Bytes in one entry: /W [1 2 1] gives rows of 4. The widths are at most 8 each by now, so a
  // field fits the 64 bits it is gathered in.
  const std::size_t row = std::size_t(w[0] + w[1] + w[2]);
  mu::Buffer data(ctx, mu::call(ctx, [&] { return pdf_load_stream_number(ctx, doc, num); }));
  unsigned char* bytes = nullptr;
  const std::size_t size = mu::call(ctx, [&] { return fz_buffer_storage(ctx, data.get(), &bytes); });
  std::size_t at = 0;
  // Reads one field, high byte first, and moves on: the bytes 1 and 44 give 1 * 256 + 44 = 300. A
  // field of width 0 is not stored and takes the default passed in.
  auto field = [&](int width, std::int64_t absent) {
    if (width == 0) return absent;
    std::int64_t v = 0;
    for (int b = 0; b < width; ++b) v = (v << 8) | bytes[at++];
    return v;
  };
  for (auto [start, count] : ranges) {
    // Subtracts instead of adding, so that start + count cannot overflow an int before it is
    // checked.
    if (start < 0 || count < 0 || start > PDF_MAX_OBJECT_NUMBER - count) return;
    if (count > 0) look->highest = std::max(look->highest, start + count - 1);
    // Rows run on from one range to the next through `at`. A stream with too few rows ends the
    // loop early, and rows of no width are not read at all.
    for (int i = 0; i < count && row > 0 && at + row <= size; ++i) {
      // The type defaults to 1, in use, when its width is 0. All three fields must be read in
      // order, even the unused third, or the next row would start in the wrong place.
      const std::int64_t type = field(w[0], 1), offset = field(w[1], 0);
      (void)field(w[2], 0);
      if (type == 1 && offset == 0 && look->at_zero.size() < kMaxNoted) look->at_zero.push_back(start + i);
    }
  }
}

// Follows the sections from startxref through every /Prev and /XRefStm the
// trailers MuPDF read name.
SectionsLook look_at_sections(fz_context* ctx, pdf_document* doc, const Bytes& pdf) {
  SectionsLook look;
  std::vector<std::int64_t> offsets = {doc->startxref};
  for (int x = 0; x < doc->num_xref_sections; ++x)
    for (pdf_obj* key : {PDF_NAME(Prev), PDF_NAME(XRefStm)}) {
      pdf_obj* trailer = doc->xref_sections[x].trailer;
      if (mu::call(ctx, [&] { return pdf_is_int(ctx, pdf_dict_get(ctx, trailer, key)) != 0; }))
        offsets.push_back(mu::call(ctx, [&] { return pdf_to_int64(ctx, pdf_dict_get(ctx, trailer, key)); }));
    }
  // Sections often name each other's offsets more than once; each offset is looked at once, so
  // that an object at offset 0 is not listed twice for the same section.
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  for (std::int64_t offset : offsets) {
    // An offset outside the file names nothing that can be read, so it is passed over.
    if (offset < 0 || std::uint64_t(offset) >= pdf.size()) continue;
    std::size_t at = std::size_t(offset);
    while (at < pdf.size() && is_white(pdf[at])) ++at;
    if (pdf.size() - at > 4 && std::memcmp(pdf.data() + at, "xref", 4) == 0) {
      // Only tables are marked for this; white space before a cross-reference stream's object is
      // skipped without a note.
      if (at != std::size_t(offset)) look.space_before = true;
      look_at_table(pdf, at + 4, &look);
      continue;
    }
    // No "xref" here, so the offset should point at a stream object: "12 0 obj" gives 12, and the
    // stream is then loaded by that number.
    const std::int64_t num = int_at(pdf, &at);
    if (num <= 0 || num >= mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); })) continue;
    try {
      look_at_stream(ctx, doc, int(num), &look);
    } catch (const mu::Error& e) {
      // Other errors end the look at this section alone; what it had already added to look stays.
      if (e.code() == FZ_ERROR_MEMORY || e.code() == FZ_ERROR_ABORT) throw;
    }
  }
  return look;
}

// The stream's data ends where its /Length says: "endstream" follows.
bool ends_at_length(const Bytes& pdf, std::int64_t start, std::int64_t length) {
  // Keeps the sum inside the file before it is used as an index. A start of 0 or less means no
  // known stream position and counts as not ending there.
  if (start <= 0 || length < 0 || std::uint64_t(start) + std::uint64_t(length) > pdf.size()) return false;
  std::size_t at = std::size_t(start + length);
  while (at < pdf.size() && is_white(pdf[at])) ++at;
  static constexpr std::string_view kEnd = "endstream";
  return pdf.size() - at >= kEnd.size() && std::memcmp(pdf.data() + at, kEnd.data(), kEnd.size()) == 0;
}

// Whether the object written from `data` on holds a dictionary that gives a
// key twice: readers differ on which one counts. An object of the file
// itself starts with "n g obj"; one in an object stream with its value.
bool repeats_a_key(fz_context* ctx, const unsigned char* data, std::size_t size, bool numbered) {
  // Works on tokens, because a parsed dictionary holds one value for each key and no longer shows
  // the repeat.
  mu::Stream in(ctx, mu::call(ctx, [&] { return fz_open_memory(ctx, data, size); }));
  // The lexer's buffer can grow while it reads and any token can throw, so a destructor frees it
  // on every way out.
  struct Lexbuf {
    fz_context* ctx;
    pdf_lexbuf buf;
    explicit Lexbuf(fz_context* c) : ctx(c) { pdf_lexbuf_init(c, &buf, PDF_LEXBUF_SMALL); }
    ~Lexbuf() { pdf_lexbuf_fin(ctx, &buf); }
  } lex(ctx);
  fz_stream* s = in.get();
  pdf_lexbuf* lb = &lex.buf;
  auto next = [&] { return mu::call(ctx, [&] { return pdf_lex(ctx, s, lb); }); };
  if (numbered && (next() != PDF_TOK_INT || next() != PDF_TOK_INT || next() != PDF_TOK_OBJ)) return false;
  // One open dictionary or array. want_key tells whether the next name in a dictionary is a key or
  // a value, and keys holds those it has given so far; arrays use neither.
  struct Frame {
    bool dict;
    bool want_key = true;
    std::set<std::string> keys;
  };
  std::vector<Frame> open;
  // A nested dictionary or array that closes was a value of the one around it, which now expects a
  // key again.
  auto value_done = [&] {
    if (!open.empty() && open.back().dict) open.back().want_key = true;
  };
  for (int tokens = 0; tokens < (1 << 20); ++tokens) {
    const pdf_token t = next();
    // Reaching one of these before the outermost bracket closes means no repeat was found in what
    // could be read.
    if (t == PDF_TOK_EOF || t == PDF_TOK_ERROR || t == PDF_TOK_ENDOBJ || t == PDF_TOK_STREAM || t == PDF_TOK_OBJ)
      return false;
    if (t == PDF_TOK_OPEN_DICT || t == PDF_TOK_OPEN_ARRAY) {
      if (!open.empty() && open.back().dict) open.back().want_key = false;
      open.push_back(Frame{t == PDF_TOK_OPEN_DICT});
      continue;
    }
    if (t == PDF_TOK_CLOSE_DICT || t == PDF_TOK_CLOSE_ARRAY) {
      if (open.empty() || open.back().dict != (t == PDF_TOK_CLOSE_DICT)) return false;
      open.pop_back();
      // The outermost bracket has closed. For an object in an object stream the data runs on into
      // the objects after it, whose keys must not be read as this one's.
      if (open.empty()) return false;
      value_done();
      continue;
    }
    if (open.empty()) continue;
    Frame& f = open.back();
    // In << /A 5 0 R /A 2 >> the first /A is stored, 5 ends its value, 0 and R are passed over,
    // and the second /A fails to insert, which gives true.
    if (f.dict && f.want_key) {
      // A reference's generation and R follow its number where a key would.
      if (t != PDF_TOK_NAME) continue;
      if (!f.keys.insert(std::string(lb->scratch, std::size_t(lb->len))).second) return true;
      f.want_key = false;
    } else if (f.dict) {
      // Any token in a value's place ends the value, a name too: in /Type /Type the second name is
      // a value and no repeat.
      f.want_key = true;
    }
  }
  return false;
}

// The decoded object streams of a document, each read once, and where each
// object they hold starts.
class ObjectStreams {
 public:
  ObjectStreams(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}

  // Object `index` of object stream `num`, from where it starts to the end
  // of the stream's data; empty when the stream does not read.
  std::string_view object(int num, int index) {
    // The entry is made before reading, so a stream that fails to read stays in the map with no
    // starts and is not tried again.
    auto [it, added] = streams_.try_emplace(num);
    Stream& stm = it->second;
    if (added) read(num, &stm);
    if (index < 0 || std::size_t(index) >= stm.starts.size()) return {};
    const std::size_t at = stm.starts[std::size_t(index)];
    return at < stm.data.size() ? std::string_view(stm.data).substr(at) : std::string_view();
  }

 private:
  struct Stream {
    std::string data;
    std::vector<std::size_t> starts;
  };

  // The data opens with pairs of object number and offset, the offsets counted from /First. With
  // /N 2, /First 10 and the head "11 0 12 25", the objects start at 10 and 35.
  void read(int num, Stream* stm) {
    try {
      mu::Buffer buf(ctx_, mu::call(ctx_, [&] { return pdf_load_stream_number(ctx_, doc_, num); }));
      unsigned char* bytes = nullptr;
      const std::size_t size = mu::call(ctx_, [&] { return fz_buffer_storage(ctx_, buf.get(), &bytes); });
      stm->data.assign(reinterpret_cast<const char*>(bytes), size);
      pdf_obj* dict = mu::call(ctx_, [&] { return pdf_load_object(ctx_, doc_, num); });
      mu::Object held(ctx_, dict);
      const int count = mu::call(ctx_, [&] { return pdf_dict_get_int(ctx_, dict, PDF_NAME(N)); });
      const std::int64_t first = mu::call(ctx_, [&] { return pdf_dict_get_int(ctx_, dict, PDF_NAME(First)); });
      // Cut at /First so that numbers inside the objects are not taken for offsets. A negative
      // /First gives an empty head and so no starts.
      const std::string_view head = std::string_view(stm->data).substr(0, std::size_t(std::max<std::int64_t>(first, 0)));
      std::size_t at = 0;
      for (int i = 0; i < count && i < (1 << 20); ++i) {
        if (int_at(head, &at) < 0) break;
        const std::int64_t offset = int_at(head, &at);
        if (offset < 0) break;
        stm->starts.push_back(std::size_t(first + offset));
      }
    } catch (const mu::Error& e) {
      if (e.code() == FZ_ERROR_MEMORY || e.code() == FZ_ERROR_ABORT) throw;
    }
  }

  fz_context* ctx_;
  pdf_document* doc_;
  // Views given out by object() point into these strings. A map does not move its entries when it
  // grows, so they stay good as long as this object lives.
  std::map<int, Stream> streams_;
};

// Filters every reader decodes alike: the stream's data is checked through
// them when its chain holds no other.
bool general_filters_only(fz_context* ctx, pdf_obj* dict) {
  return mu::call(ctx, [&] {
    pdf_obj* filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    const int n = pdf_is_array(ctx, filter) ? pdf_array_len(ctx, filter) : filter ? 1 : 0;
    // Data without a filter has nothing to decode, so it is not checked.
    if (n == 0) return false;
    for (int i = 0; i < n; ++i) {
      pdf_obj* f = pdf_is_array(ctx, filter) ? pdf_array_get(ctx, filter, i) : filter;
      const bool general = pdf_name_eq(ctx, f, PDF_NAME(FlateDecode)) || pdf_name_eq(ctx, f, PDF_NAME(Fl)) ||
                           pdf_name_eq(ctx, f, PDF_NAME(LZWDecode)) || pdf_name_eq(ctx, f, PDF_NAME(LZW)) ||
                           pdf_name_eq(ctx, f, PDF_NAME(ASCII85Decode)) || pdf_name_eq(ctx, f, PDF_NAME(A85)) ||
                           pdf_name_eq(ctx, f, PDF_NAME(ASCIIHexDecode)) || pdf_name_eq(ctx, f, PDF_NAME(AHx)) ||
                           pdf_name_eq(ctx, f, PDF_NAME(RunLengthDecode)) || pdf_name_eq(ctx, f, PDF_NAME(RL));
      // One other filter rules out the whole chain: [/ASCII85Decode /DCTDecode] gives false.
      if (!general) return false;
    }
    return true;
  });
}

// Reads object `num`'s decoded data to its end; false when decoding fails
// or MuPDF warns on the way. Spends the budget.
bool decodes(fz_context* ctx, pdf_document* doc, int num, WarningWatch& watch, std::size_t* budget) {
  // Warnings from earlier work on this context must not count against this stream.
  watch.clear();
  try {
    mu::Stream in(ctx, mu::call(ctx, [&] { return pdf_open_stream_number(ctx, doc, num); }));
    fz_stream* s = in.get();
    // The budget is the caller's and is shared by all the streams it checks. If it runs out
    // midway, the stream passes on what was read so far.
    while (*budget > 0) {
      const std::size_t n = mu::call(ctx, [&] {
        unsigned char chunk[1 << 15];
        return fz_read(ctx, s, chunk, sizeof chunk);
      });
      if (n == 0) break;
      *budget -= std::min(n, *budget);
    }
  } catch (const mu::Error& e) {
    if (e.code() == FZ_ERROR_MEMORY || e.code() == FZ_ERROR_ABORT) throw;
    return false;
  }
  // A decoder can warn and end the data early without an error, so reaching the end is not enough.
  return !watch.heard();
}

// Object `num`'s data as the viewer reads it: up to where decoding fails.
// A filter asked for more decodes ahead and loses what it decoded when it
// fails, so the data is asked for a byte at a time, as the content reader
// asks.
std::string decoded_as_read(fz_context* ctx, pdf_document* doc, int num, std::size_t budget) {
  // Declared outside the try, so the bytes read before a failure are still returned.
  std::string data;
  try {
    mu::Stream in(ctx, mu::call(ctx, [&] { return pdf_open_stream_number(ctx, doc, num); }));
    fz_stream* s = in.get();
    while (data.size() < budget) {
      // MuPDF takes a failed read for the end of the data.
      const std::size_t n = mu::call(ctx, [&] { return fz_available(ctx, s, 1); });
      if (n == 0) break;
      // fz_available may offer more than the one byte asked for; all of it is taken, and moving rp
      // marks it as read. The result can therefore pass the budget by up to one buffer.
      data.append(reinterpret_cast<const char*>(s->rp), n);
      s->rp += n;
    }
  } catch (const mu::Error& e) {
    if (e.code() == FZ_ERROR_MEMORY || e.code() == FZ_ERROR_ABORT) throw;
  }
  return data;
}

// Stores each of `streams` anew as the viewer reads it, deflated.
void store_streams_as_decoded(fz_context* ctx, pdf_document* doc, const std::vector<int>& streams) {
  for (int num : streams) {
    // The old data is read in full before the stream is replaced. A stream that fails at its first
    // byte is stored as an empty one.
    const std::string data = decoded_as_read(ctx, doc, num, kDecodeBudget);
    mu::Buffer packed(ctx, mu::call(ctx, [&] {
      std::size_t out_len = 0;
      unsigned char* out = fz_new_deflated_data(ctx, &out_len, reinterpret_cast<const unsigned char*>(data.data()),
                                                data.size(), FZ_DEFLATE_DEFAULT);
      // The buffer takes over `out`, so it is not freed here.
      return fz_new_buffer_from_data(ctx, out, out_len);
    }));
    mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
    mu::call(ctx, [&] {
      pdf_obj* dict = pdf_resolve_indirect(ctx, ref.get());
      // The dictionary must describe the new data: one deflate filter and no parameters, since an
      // old predictor would otherwise be applied to data that never had one. The final 1 tells
      // MuPDF the buffer is already compressed.
      pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
      pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
      pdf_update_stream(ctx, doc, ref.get(), packed.get(), 1);
    });
  }
}

// The streams whose data does not decode to its end, within the budget.
std::vector<int> undecodable_streams(fz_context* ctx, pdf_document* doc) {
  std::vector<int> undecodable;
  WarningWatch watch(ctx);
  std::size_t budget = kDecodeBudget;
  const int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  // Once the budget is spent the remaining streams go unchecked and are not listed.
  for (int num = 1; num < len && budget > 0; ++num) {
    if (!mu::call(ctx, [&] { return pdf_obj_num_is_stream(ctx, doc, num) != 0; })) continue;
    mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
    if (general_filters_only(ctx, ref.get()) && !decodes(ctx, doc, num, watch, &budget)) undecodable.push_back(num);
  }
  return undecodable;
}

// The references to objects the file does not hold (beyond its table, or
// free): each reads as null, and other readers take it for damage.
struct MissingReferences {
  std::vector<std::pair<pdf_obj*, pdf_obj*>> keys;  // (dictionary, key)
  std::vector<std::pair<pdf_obj*, int>> items;      // (array, index)
  std::vector<mu::Object> held;                     // what they are borrowed from
  std::size_t count() const { return keys.size() + items.size(); }
};

// The result holds borrowed pointers, into `held` for numbered objects and into the document for
// the trailer, so it must be used while the document is open.
MissingReferences find_missing_references(fz_context* ctx, pdf_document* doc) {
  MissingReferences found;
  const int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  auto missing = [&](pdf_obj* value) {
    return mu::call(ctx, [&] {
      if (!pdf_is_indirect(ctx, value)) return false;
      const int num = pdf_to_num(ctx, value);
      // A number outside the table can have no entry, so it is settled before the entry is looked
      // up.
      if (num <= 0 || num >= len) return true;
      const char type = pdf_get_xref_entry_no_null(ctx, doc, num)->type;
      return type == 0 || type == 'f';
    });
  };
  auto walk = [&](pdf_obj* top) {
    // A list of its own instead of recursion, so deeply nested objects do not use up the call
    // stack.
    std::vector<pdf_obj*> todo = {top};
    while (!todo.empty()) {
      pdf_obj* c = todo.back();
      todo.pop_back();
      const bool dict = mu::call(ctx, [&] { return pdf_is_dict(ctx, c) != 0; });
      // An object that is neither a dictionary nor an array has an array length of 0 and is passed
      // over.
      const int n = mu::call(ctx, [&] { return dict ? pdf_dict_len(ctx, c) : pdf_array_len(ctx, c); });
      for (int i = 0; i < n; ++i) {
        pdf_obj* v = mu::call(ctx, [&] { return dict ? pdf_dict_get_val(ctx, c, i) : pdf_array_get(ctx, c, i); });
        if (missing(v)) {
          if (dict)
            found.keys.emplace_back(c, mu::call(ctx, [&] { return pdf_dict_get_key(ctx, c, i); }));
          else
            found.items.emplace_back(c, i);
        } else if (mu::call(ctx, [&] {
                     // References are not followed: each object in use is walked in its own turn
                     // below, and objects that refer to each other cannot cause an endless loop.
                     return !pdf_is_indirect(ctx, v) && (pdf_is_dict(ctx, v) || pdf_is_array(ctx, v));
                   })) {
          todo.push_back(v);
        }
      }
    }
  };
  // The trailer has no number of its own in the table, so the loop below would not reach it.
  walk(mu::call(ctx, [&] { return pdf_trailer(ctx, doc); }));
  for (int num = 1; num < len; ++num) {
    const char type = mu::call(ctx, [&] { return pdf_get_xref_entry_no_null(ctx, doc, num)->type; });
    if (type != 'n' && type != 'o') continue;
    try {
      found.held.emplace_back(ctx, mu::call(ctx, [&] { return pdf_load_object(ctx, doc, num); }));
    } catch (const mu::Error& e) {
      if (e.code() == FZ_ERROR_MEMORY || e.code() == FZ_ERROR_ABORT) throw;
      continue;
    }
    walk(found.held.back().get());
  }
  return found;
}

// A missing /ID is not malformed; one that is there must be an array of exactly two strings.
bool malformed_id(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] {
    pdf_obj* id = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(ID));
    return id && !(pdf_is_array(ctx, id) && pdf_array_len(ctx, id) == 2 && pdf_is_string(ctx, pdf_array_get(ctx, id, 0)) &&
                   pdf_is_string(ctx, pdf_array_get(ctx, id, 1)));
  });
}

// A /DecodeParms array shorter than its /Filter array is filled out with
// nulls, which readers take it for and MuPDF's writer needs.
int even_decode_parms(fz_context* ctx, pdf_document* doc) {
  // Counts streams, not the nulls added: three filters with one parameter entry gain two nulls and
  // count as 1.
  int evened = 0;
  const int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  for (int num = 1; num < len; ++num) {
    if (!mu::call(ctx, [&] { return pdf_obj_num_is_stream(ctx, doc, num) != 0; })) continue;
    mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
    evened += mu::call(ctx, [&] {
      pdf_obj* filter = pdf_dict_get(ctx, ref.get(), PDF_NAME(Filter));
      pdf_obj* parms = pdf_dict_get(ctx, ref.get(), PDF_NAME(DecodeParms));
      if (!pdf_is_array(ctx, filter) || !pdf_is_array(ctx, parms) || pdf_array_len(ctx, parms) >= pdf_array_len(ctx, filter))
        return 0;
      while (pdf_array_len(ctx, parms) < pdf_array_len(ctx, filter)) pdf_array_push(ctx, parms, PDF_NULL);
      return 1;
    });
  }
  return evened;
}

}  // namespace

FileFlaws find_file_flaws(fz_context* ctx, pdf_document* doc, const Bytes& pdf) {
  FileFlaws flaws;
  // Taken before any object is read, because reading can itself make MuPDF repair the file; the
  // check at the end compares against this.
  const bool repaired = doc->repair_attempted;
  if (repaired) note(flaws, "its cross-reference table needs repair");
  flaws.damaged = repaired;
  // After a repair MuPDF's sections are its own rebuilt ones and say little about those in the
  // file.
  if (!repaired) {
    const SectionsLook look = look_at_sections(ctx, doc, pdf);
    const int size = mu::call(ctx, [&] { return pdf_dict_get_int(ctx, pdf_trailer(ctx, doc), PDF_NAME(Size)); });
    // /Size should be one more than the highest object number: objects up to 9 call for /Size 10.
    if (size != look.highest + 1)
      note(flaws, "its trailer gives /Size " + std::to_string(size) + " for objects up to " + std::to_string(look.highest));
    for (int num : look.at_zero) note(flaws, object_name(num) + " is listed at offset 0");
    if (look.space_before) note(flaws, "white space stands where a cross-reference table should start");
  }

  WarningWatch watch(ctx);
  ObjectStreams held_in_streams(ctx, doc);
  std::size_t budget = kDecodeBudget;
  const int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  for (int num = 1; num < len; ++num) {
    const char type = mu::call(ctx, [&] { return pdf_get_xref_entry_no_null(ctx, doc, num)->type; });
    if (type != 'n' && type != 'o') continue;
    watch.clear();
    pdf_obj* obj = nullptr;
    try {
      obj = mu::call(ctx, [&] { return pdf_load_object(ctx, doc, num); });
    } catch (const mu::Error& e) {
      // These errors say nothing about the object itself, so the search stops instead of noting a
      // flaw.
      if (e.code() == FZ_ERROR_MEMORY || e.code() == FZ_ERROR_ABORT || e.code() == FZ_ERROR_TRYLATER) throw;
      note(flaws, object_name(num) + " does not read");
      flaws.damaged = true;
      continue;
    }
    mu::Object held(ctx, obj);
    // MuPDF cuts a name over 127 bytes short where it parses an object but
    // not in content it copies: a rewrite would part a page's content from
    // its resources.
    if (watch.heard() && watch.first().rfind("name is too long", 0) != 0)
      note(flaws, object_name(num) + ": " + watch.first());
    // Copied after the object is loaded, since loading it is what fills in stm_ofs.
    const pdf_xref_entry written = *mu::call(ctx, [&] { return pdf_get_xref_entry_no_null(ctx, doc, num); });
    bool repeats = false;
    // For type 'n' ofs is a position in the file. For type 'o' it is the number of the object
    // stream, and gen is the index within it.
    if (type == 'n' && written.ofs > 0 && std::uint64_t(written.ofs) < pdf.size()) {
      repeats = repeats_a_key(ctx, pdf.data() + written.ofs, pdf.size() - std::size_t(written.ofs), true);
    } else if (type == 'o') {
      const std::string_view text = held_in_streams.object(int(written.ofs), written.gen);
      repeats = !text.empty() && repeats_a_key(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size(), false);
    }
    if (repeats) note(flaws, object_name(num) + " gives a key twice");
    // What follows is for streams alone, and an object inside an object stream cannot be one.
    if (type != 'n' || !mu::call(ctx, [&] { return pdf_obj_num_is_stream(ctx, doc, num) != 0; })) continue;

    pdf_obj* length = mu::call(ctx, [&] { return pdf_dict_get(ctx, obj, PDF_NAME(Length)); });
    if (!mu::call(ctx, [&] { return pdf_is_int(ctx, length) != 0; })) {
      note(flaws, object_name(num) + "'s stream has no length");
    } else {
      const std::int64_t n = mu::call(ctx, [&] { return pdf_to_int64(ctx, length); });
      if (!ends_at_length(pdf, written.stm_ofs, n)) note(flaws, object_name(num) + "'s stream does not end at its length");
    }
    // Looks at the byte just before the data. After "stream" and a full line end, CR LF or LF,
    // that byte is a line feed; a carriage return there means the line feed is missing.
    if (written.stm_ofs > 0 && std::uint64_t(written.stm_ofs) <= pdf.size() && pdf[std::size_t(written.stm_ofs) - 1] == '\r')
      note(flaws, object_name(num) + "'s stream data follows a carriage return alone");
    // decodes() comes last because it spends the budget, which streams with other filters should
    // not use.
    if (budget > 0 && general_filters_only(ctx, obj) && !decodes(ctx, doc, num, watch, &budget))
      note(flaws, object_name(num) + "'s stream data does not decode");
  }
  if (malformed_id(ctx, doc)) note(flaws, "its trailer's /ID is not a pair of strings");
  if (const std::size_t n = find_missing_references(ctx, doc).count(); n > 0)
    note(flaws, std::to_string(n) + (n == 1 ? " reference names an object" : " references name objects") +
                    " the file does not hold");
  if (!repaired && doc->repair_attempted) {
    // Put in front without going through note(), so it is kept even when the list is full, which
    // can then hold nine.
    flaws.found.insert(flaws.found.begin(), "reading its objects repairs it");
    flaws.damaged = true;
  }
  return flaws;
}

int mend_as_shown(fz_context* ctx, pdf_document* doc) {
  // Done before the streams are tried, so they are decoded with the evened parameters. A stream
  // changed both here and by the storing below counts twice in the result.
  const int mended = even_decode_parms(ctx, doc);
  const std::vector<int> undecodable = undecodable_streams(ctx, doc);
  store_streams_as_decoded(ctx, doc, undecodable);
  return mended + int(undecodable.size());
}

int drop_missing_references(fz_context* ctx, pdf_document* doc) {
  const MissingReferences found = find_missing_references(ctx, doc);
  // Dropping a key moves the ones after it: keys go by name, items last first.
  for (auto [dict, key] : found.keys) mu::call(ctx, [&] { pdf_dict_del(ctx, dict, key); });
  // Items are overwritten with null, not removed, so an array keeps its length and its other items
  // their places. A dropped key reads as null as well, so the document means the same as before.
  for (auto it = found.items.rbegin(); it != found.items.rend(); ++it)
    mu::call(ctx, [&] { pdf_array_put(ctx, it->first, it->second, PDF_NULL); });
  return int(found.count());
}

// True only when an /ID was there, was malformed and has been removed.
bool drop_malformed_id(fz_context* ctx, pdf_document* doc) {
  // An encrypted file's key is made from what its /ID holds.
  if (doc->crypt || !malformed_id(ctx, doc)) return false;
  mu::call(ctx, [&] { pdf_dict_del(ctx, pdf_trailer(ctx, doc), PDF_NAME(ID)); });
  return true;
}

bool drop_version_below_header(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* v = pdf_dict_get(ctx, root, PDF_NAME(Version));
    // Versions are compared as ten times their value: "1.4" becomes 14, which is below a version
    // of 17 and is dropped, while an equal one stays. The added 0.05 keeps a float just under 1.7
    // from being cut to 16.
    if (!pdf_is_name(ctx, v) || int(10 * (fz_atof(pdf_to_name(ctx, v)) + 0.05f)) >= doc->version) return false;
    pdf_dict_del(ctx, root, PDF_NAME(Version));
    return true;
  });
}

// Searches the bytes without parsing them, so /ByteRange counts wherever it stands in them.
bool holds_signature(const Bytes& pdf) {
  static constexpr std::string_view kToken = "/ByteRange";
  return std::search(pdf.begin(), pdf.end(), kToken.begin(), kToken.end()) != pdf.end();
}

}  // namespace qv::engine
