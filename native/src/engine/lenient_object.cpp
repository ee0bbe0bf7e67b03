/*
 * Parses one stored object with MuPDF's lexer but its own forgiving grammar, then puts the result
 * into the document. reread_leniently checks that the object is suitable, seeks to it and hands
 * the stream to a Reader. There value, array and dict call one another for nested content, and a
 * token read too far is pushed back for whoever should handle it. The document's object is
 * replaced only once the whole object has been read and accepted.
 */
#include "engine/lenient_object.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qv::engine {

namespace {

// Tokens read in one object, and its depth: past them the object ends.
constexpr int kMaxLenientTokens = 1 << 20;
constexpr int kMaxLenientDepth = 256;

// A copy of what the lexer found, needed because the next pdf_lex call overwrites the shared
// buffer. Only the fields that suit `kind` mean something.
struct Token {
  pdf_token kind = PDF_TOK_EOF;
  std::string text;  // names, strings, keywords
  std::int64_t i = 0;
  float f = 0;
};

class Reader {
 public:
  Reader(fz_context* ctx, pdf_document* doc, fz_stream* in) : ctx_(ctx), doc_(doc), in_(in) {
    mu::call(ctx_, [&] { pdf_lexbuf_init(ctx_, &buf_, PDF_LEXBUF_SMALL); });
  }
  ~Reader() { pdf_lexbuf_fin(ctx_, &buf_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Token next() {
    // Pushed-back tokens come first, the latest one foremost, and are not counted again against
    // the token limit.
    if (!ahead_.empty()) {
      Token t = std::move(ahead_.back());
      ahead_.pop_back();
      return t;
    }
    Token t;
    // Past the limit this is an EOF token, which closes the arrays and dictionaries still open one
    // after another.
    if (++read_ > kMaxLenientTokens) return t;
    fz_stream* in = in_;
    pdf_lexbuf* buf = &buf_;
    t.kind = mu::call(ctx_, [&] { return pdf_lex(ctx_, in, buf); });
    if (t.kind == PDF_TOK_NAME || t.kind == PDF_TOK_STRING || t.kind == PDF_TOK_KEYWORD)
      t.text.assign(buf_.scratch, buf_.len);
    t.i = buf_.i;
    t.f = buf_.f;
    return t;
  }
  void push_back(Token t) { ahead_.push_back(std::move(t)); }

  // One value starting at `t`, or nothing for a token that is no value.
  std::optional<mu::Object> value(Token t, int depth) {
    switch (t.kind) {
      case PDF_TOK_OPEN_ARRAY:
        return depth < kMaxLenientDepth ? std::optional(array(depth + 1)) : std::nullopt;
      case PDF_TOK_OPEN_DICT:
        return depth < kMaxLenientDepth ? std::optional(dict(depth + 1)) : std::nullopt;
      case PDF_TOK_NAME:
        return make([&] { return pdf_new_name(ctx_, t.text.c_str()); });
      case PDF_TOK_STRING:
        // The length is passed along because a PDF string may contain zero bytes.
        return make([&] { return pdf_new_string(ctx_, t.text.data(), t.text.size()); });
      case PDF_TOK_REAL:
        return make([&] { return pdf_new_real(ctx_, t.f); });
      case PDF_TOK_TRUE:
        // The true, false and null objects are fixed constants in MuPDF, so the owning wrapper may
        // drop them without effect.
        return make([&] { return PDF_TRUE; });
      case PDF_TOK_FALSE:
        return make([&] { return PDF_FALSE; });
      case PDF_TOK_NULL:
        return make([&] { return PDF_NULL; });
      case PDF_TOK_INT: {
        // "num gen R" is a reference.
        Token gen = next();
        if (gen.kind == PDF_TOK_INT) {
          Token r = next();
          if (r.kind == PDF_TOK_R)
            return make([&] { return pdf_new_indirect(ctx_, doc_, int(t.i), int(gen.i)); });
          // The later token goes back first, so that they come out in their printed order. In "[5
          // 0 7]" the 0 and the 7 are read ahead of deciding that 5 is a plain number, and next()
          // then gives 0 before 7.
          push_back(std::move(r));
        }
        push_back(std::move(gen));
        return make([&] { return pdf_new_int(ctx_, t.i); });
      }
      default:
        return std::nullopt;
    }
  }

 private:
  template <typename F>
  mu::Object make(F&& f) {
    return mu::Object(ctx_, mu::call(ctx_, std::forward<F>(f)));
  }

  // Tokens that cannot occur inside an object. Meeting one in an array or dictionary means its
  // closing bracket is missing.
  static bool ends_object(pdf_token k) {
    return k == PDF_TOK_EOF || k == PDF_TOK_ENDOBJ || k == PDF_TOK_STREAM || k == PDF_TOK_OBJ ||
           k == PDF_TOK_ENDSTREAM || k == PDF_TOK_XREF || k == PDF_TOK_TRAILER || k == PDF_TOK_STARTXREF;
  }

  mu::Object array(int depth) {
    mu::Object out = make([&] { return pdf_new_array(ctx_, doc_, 4); });
    for (;;) {
      Token t = next();
      if (t.kind == PDF_TOK_CLOSE_ARRAY) break;
      // A ">>" here belongs to the dictionary around the array, so it is pushed back for it: "<<
      // /A [1 2 >>" still gives /A the array [1 2].
      if (ends_object(t.kind) || t.kind == PDF_TOK_CLOSE_DICT) {
        push_back(std::move(t));
        break;
      }
      if (auto v = value(std::move(t), depth)) {
        pdf_obj* a = out.get();
        pdf_obj* item = v->get();
        // The array takes its own reference, so `v` can release the item when it goes out of
        // scope.
        mu::call(ctx_, [&] { pdf_array_push(ctx_, a, item); });
      }
    }
    return out;
  }

  mu::Object dict(int depth) {
    mu::Object out = make([&] { return pdf_new_dict(ctx_, doc_, 8); });
    for (;;) {
      Token t = next();
      if (t.kind == PDF_TOK_CLOSE_DICT) break;
      if (ends_object(t.kind)) {
        // Handing the token back lets the enclosing containers end as well, and lets
        // reread_leniently still see a "stream" keyword after an unclosed dictionary.
        push_back(std::move(t));
        break;
      }
      // A key must be a name; any other token is passed over alone, as
      // other readers do (the entries after it are kept).
      if (t.kind != PDF_TOK_NAME) continue;
      Token v = next();
      if (v.kind == PDF_TOK_CLOSE_DICT || ends_object(v.kind)) {
        // A key with no value: the key goes.
        push_back(std::move(v));
        // The next turn of the loop reads that token again and ends the dictionary.
        continue;
      }
      auto value_of = value(std::move(v), depth);
      // The key is dropped with the token that is no value: "/A ] /B 1" keeps only /B.
      if (!value_of) continue;
      pdf_obj* d = out.get();
      pdf_obj* item = value_of->get();
      const std::string key = t.text;
      // A key that occurs twice keeps its last value, as putting it again replaces the earlier
      // one.
      mu::call(ctx_, [&] { pdf_dict_puts(ctx_, d, key.c_str(), item); });
    }
    return out;
  }


  fz_context* ctx_;
  pdf_document* doc_;
  fz_stream* in_;
  pdf_lexbuf buf_;
  // A stack: the last token pushed is the next one read.
  std::vector<Token> ahead_;
  int read_ = 0;
};

}  // namespace

bool reread_leniently(fz_context* ctx, pdf_document* doc, int num) {
  struct Where {
    bool in_file;
    std::int64_t ofs;
  };
  const Where at = mu::call(ctx, [&] {
    if (num <= 0 || num >= pdf_xref_len(ctx, doc) || !doc->file) return Where{false, 0};
    pdf_xref_entry* x = pdf_get_xref_entry_no_null(ctx, doc, num);
    // The entry must be in use, have a real offset, and hold no loaded object, so an object MuPDF
    // has already read is not overwritten. Entries kept in object streams have another type and
    // are refused.
    return Where{x->type == 'n' && x->ofs > 0 && !x->obj, x->ofs};
  });
  if (!at.in_file) return false;
  fz_stream* in = doc->file;
  mu::call(ctx, [&] { fz_seek(ctx, in, at.ofs, SEEK_SET); });
  Reader reader(ctx, doc, in);
  // "num gen obj", then the object.
  Token n = reader.next(), gen = reader.next(), obj = reader.next();
  // The header must carry the number asked for, which guards against an offset that points at a
  // different object.
  if (n.kind != PDF_TOK_INT || n.i != num || gen.kind != PDF_TOK_INT || obj.kind != PDF_TOK_OBJ) return false;
  Token first = reader.next();
  // Only dictionaries are reread; arrays and simple values are refused.
  if (first.kind != PDF_TOK_OPEN_DICT) return false;
  auto value = reader.value(std::move(first), 0);
  if (!value) return false;
  // A stream's dictionary alone would lose its data: only plain objects.
  if (reader.next().kind == PDF_TOK_STREAM) return false;
  pdf_obj* o = value->get();
  // The document takes its own reference to the new object, so `value` may release its own on
  // return.
  mu::call(ctx, [&] { pdf_update_object(ctx, doc, num, o); });
  return true;
}

}  // namespace qv::engine
