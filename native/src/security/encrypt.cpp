/*
 * Makes a password-protected copy of a PDF by encrypting the strings and streams itself, leaving
 * the engine only to read and write the file. The source is first rewritten as an unencrypted copy
 * and reopened; that copy gets a new ID, an Encrypt dictionary and encrypted contents, and is then
 * written and opened again as a check. The order matters: the older methods take the ID as input
 * to their keys, and the Encrypt dictionary must have its object number before encryption starts,
 * since it has to stay readable. Engine and crypto exceptions are turned into error text that
 * names the stage. The dialog's password check uses the same preparation and wording as the
 * encryption itself.
 */
#include "security/encrypt.h"

#include <optional>
#include <vector>

#include "engine/crypt_scope.h"
#include "engine/file_flaws.h"
#include "engine/mupdf.h"
#include "engine/page_tree.h"
#include "engine/password.h"
#include "engine/write_as_shown.h"
#include "engine/written_pdf.h"
#include "security/pdf_io.h"
#include "security/standard_handler.h"

namespace qv::security::encrypt {

namespace {

namespace hd = handler;

// This table and the next are indexed by int(EncryptionMethod), so a new or moved enum value needs
// the same change in both.
constexpr const char* kCipherLabels[] = {"AES-256", "AES-128", "RC4-128"};
// The lowest PDF version for each method, written as the engine holds it: 17 means PDF 1.7.
constexpr int kMinVersion[] = {17, 16, 14};

const std::string kReadFailed = "Could not read the PDF to protect it: ";
const std::string kSetupFailed = "Could not set up encryption: ";
const std::string kEncryptFailed = "Could not encrypt the document: ";
const std::string kWriteFailed = "Could not write the encrypted document: ";

// RFC 4648 URL-safe base64 without padding.
std::string base64url(const Bytes& b) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  // Between bytes at most 4 bits wait in acc. Older bits may stay above them or shift out of the
  // top, which does no harm because the mask with 63 picks only the six wanted.
  for (std::uint8_t c : b) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // Fills the last group with zero bits. The single byte 0xFF first gives 63, '_', and leaves two
  // bits; shifted left by 4 they give 48, 'w', so the text is "_w".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

// Gives the header at least `min_version`; a catalog /Version below the header
// (which would otherwise be written as the header) is dropped.
void raise_version(fz_context* ctx, pdf_document* doc, int header_version, int min_version) {
  // A header is raised but never lowered: 14 becomes 17 for AES-256, while 20 stays 20. It must be
  // set before the next call, which compares the catalog's version with it.
  doc->version = header_version < min_version ? min_version : header_version;
  engine::drop_version_below_header(ctx, doc);
}

// MuPDF reports errors with longjmp, which runs no destructors, so the owning mu::Object is made
// outside the lambdas and only its raw pointer is used inside them. The same pattern holds
// throughout this code.
void put_id(fz_context* ctx, pdf_document* doc, const Bytes& a, const Bytes& b) {
  mu::Object id(ctx, mu::call(ctx, [&] { return pdf_new_array(ctx, doc, 2); }));
  pdf_obj* arr = id.get();
  mu::call(ctx, [&] {
    pdf_array_push_string(ctx, arr, reinterpret_cast<const char*>(a.data()), a.size());
    pdf_array_push_string(ctx, arr, reinterpret_cast<const char*>(b.data()), b.size());
    pdf_dict_put(ctx, pdf_trailer(ctx, doc), PDF_NAME(ID), arr);
  });
}

// The string at index i of the trailer's ID, when there is one.
std::optional<Bytes> id_string(fz_context* ctx, pdf_document* doc, int i) {
  // A plain struct without a destructor, so that it can be returned from inside the engine call;
  // the owning Bytes is built afterwards.
  struct Str {
    const char* data;
    std::size_t len;
  };
  Str s = mu::call(ctx, [&] {
    pdf_obj* str = pdf_array_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(ID)), i);
    // A missing ID, a short array and an entry of another type all end here, because the engine's
    // getters answer null for them.
    if (!pdf_is_string(ctx, str)) return Str{nullptr, 0};
    return Str{pdf_to_str_buf(ctx, str), pdf_to_str_len(ctx, str)};
  });
  if (!s.data) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data);
  // Copied at once, because the buffer belongs to the string object that put_id may go on to
  // replace.
  return Bytes(p, p + s.len);
}

// Gives the trailer a fresh first ID string from the system's random source,
// so that no two encryptions share a file key; the second string is kept
// (a random one when there is none). Answers the first string.
Bytes renew_id(fz_context* ctx, pdf_document* doc) {
  Bytes first = hd::random_bytes(16);
  // Has to be read before put_id overwrites the array that holds it.
  Bytes second = id_string(ctx, doc, 1).value_or(hd::random_bytes(16));
  put_id(ctx, doc, first, second);
  return first;
}

void put_string(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const Bytes& b) {
  pdf_dict_put_string(ctx, dict, key, reinterpret_cast<const char*>(b.data()), b.size());
}

// Adds the Encrypt dictionary and points the trailer at it; answers its reference.
mu::Object build_encrypt_dict(fz_context* ctx, pdf_document* doc, const hd::Encryption& e) {
  mu::Object dict(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 16); }));
  pdf_obj* d = dict.get();
  mu::Object ref(ctx, mu::call(ctx, [&] {
    pdf_dict_put(ctx, d, PDF_NAME(Filter), PDF_NAME(Standard));
    pdf_dict_put_int(ctx, d, PDF_NAME(V), e.v);
    pdf_dict_put_int(ctx, d, PDF_NAME(R), e.r);
    pdf_dict_put_int(ctx, d, PDF_NAME(Length), e.key_bits);
    pdf_dict_put_int(ctx, d, PDF_NAME(P), e.p);
    put_string(ctx, d, PDF_NAME(O), e.o);
    put_string(ctx, d, PDF_NAME(U), e.u);
    if (e.r == 6) {
      put_string(ctx, d, PDF_NAME(OE), e.oe);
      put_string(ctx, d, PDF_NAME(UE), e.ue);
      put_string(ctx, d, PDF_NAME(Perms), e.perms);
    }
    // Crypt filters exist only from V 4 on; with a lower V the dictionary's own V and Length
    // describe the cipher.
    if (e.v >= 4) {
      pdf_obj* cf = pdf_dict_put_dict(ctx, d, PDF_NAME(CF), 1);
      pdf_obj* std_cf = pdf_dict_put_dict(ctx, cf, PDF_NAME(StdCF), 3);
      pdf_dict_put_name(ctx, std_cf, PDF_NAME(AuthEvent), "DocOpen");
      // Any revision other than 6 is taken as AES-128 here, so an RC4 state must come with a V
      // below 4.
      pdf_dict_put(ctx, std_cf, PDF_NAME(CFM), e.r == 6 ? PDF_NAME(AESV3) : PDF_NAME(AESV2));
      // Counted in bytes here but in bits in the dictionary itself: 128 there is 16 here.
      pdf_dict_put_int(ctx, std_cf, PDF_NAME(Length), e.key_bits / 8);
      pdf_dict_put(ctx, d, PDF_NAME(StmF), PDF_NAME(StdCF));
      pdf_dict_put(ctx, d, PDF_NAME(StrF), PDF_NAME(StdCF));
      // Matches encrypt_objects, which makes no exception for metadata streams.
      pdf_dict_put_bool(ctx, d, PDF_NAME(EncryptMetadata), 1);
    }
    // Making it an object of its own gives it a number, by which encrypt_objects can leave it out.
    return pdf_add_object(ctx, doc, d);
  }));
  pdf_obj* r = ref.get();
  mu::call(ctx, [&] { pdf_dict_put(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt), r); });
  return ref;
}

// A password as the method stores it, or why it cannot store it (a phrase
// that follows "the open password " or "the permissions password ").
Result<std::string> prepared(EncryptionMethod method, const std::string& pw) {
  if (method == EncryptionMethod::Aes256) return password::prepare_aes256(pw, password::Use::Set);
  auto bytes = password::prepare_pdfdoc(pw);
  // Measured after conversion, where each character takes one byte, so an accented letter that is
  // two bytes in UTF-8 counts once and the message can speak of characters.
  if (bytes && bytes->size() > password::kPdfDocMaxBytes)
    return err("is longer than " + std::to_string(password::kPdfDocMaxBytes) + " characters");
  return bytes;
}

// "the open password has ...", with the way out for the older methods.
std::string refusal(EncryptionMethod method, const char* which, const std::string& reason) {
  std::string text = std::string("the ") + which + " password " + reason;
  if (method != EncryptionMethod::Aes256)
    text += std::string(", which ") + kCipherLabels[int(method)] +
            " cannot store; choose AES-256 for such a password";
  return text;
}

// The encryption state: prepared passwords, keys, O/U (and OE/UE/Perms).
Result<hd::Encryption> build_state(const EncryptionParams& params, const std::string& owner,
                                   std::int32_t p, const Bytes& id0) {
  // The open password is checked before the permissions password, as in password_problem, so that
  // when both are unfit the two report the same one.
  auto user = prepared(params.method, params.user_password);
  if (!user) return err(kSetupFailed + refusal(params.method, "open", user.error()));
  auto own = prepared(params.method, owner);
  if (!own) return err(kSetupFailed + refusal(params.method, "permissions", own.error()));
  switch (params.method) {
    // AES-256 gets 32 fresh random bytes and no ID. The older methods are given no random bytes
    // here and depend on id0 instead, which is why renew_id must run first.
    case EncryptionMethod::Aes256: return hd::revision6(*user, *own, p, hd::random_bytes(32));
    case EncryptionMethod::Aes128: return hd::revision3or4(hd::Cipher::Aes128, *user, *own, p, id0);
    case EncryptionMethod::Rc4_128: return hd::revision3or4(hd::Cipher::Rc4, *user, *own, p, id0);
  }
  return err(kSetupFailed + "unknown method");
}

// Skip covers references as well as values that are never encrypted, such as numbers and names.
enum class Kind { Skip, String, Container };

Kind kind_of(fz_context* ctx, pdf_obj* obj) {
  return mu::call(ctx, [&] {
    // Must come first, because the engine's other type tests follow references. Without it a
    // string reached through a reference would be encrypted under the number of the object that
    // refers to it.
    if (pdf_is_indirect(ctx, obj)) return Kind::Skip;
    if (pdf_is_string(ctx, obj)) return Kind::String;
    if (pdf_is_dict(ctx, obj) || pdf_is_array(ctx, obj)) return Kind::Container;
    return Kind::Skip;
  });
}

// Encrypts every string held directly in `root` (references are not followed).
void encrypt_strings(fz_context* ctx, pdf_obj* root, const hd::Encryption& e, int num, int gen) {
  // A stack of its own instead of recursion, so deep nesting cannot exhaust the call stack. The
  // pointers are borrowed: root keeps the containers alive, and only strings are replaced.
  std::vector<pdf_obj*> todo{root};
  while (!todo.empty()) {
    pdf_obj* c = todo.back();
    todo.pop_back();
    bool dict = mu::call(ctx, [&] { return pdf_is_dict(ctx, c) != 0; });
    // The count stays valid during the loop, since each replacement reuses an existing key or
    // index.
    int n = mu::call(ctx, [&] { return dict ? pdf_dict_len(ctx, c) : pdf_array_len(ctx, c); });
    for (int i = 0; i < n; ++i) {
      pdf_obj* v = mu::call(
          ctx, [&] { return dict ? pdf_dict_get_val(ctx, c, i) : pdf_array_get(ctx, c, i); });
      switch (kind_of(ctx, v)) {
        case Kind::Skip: break;
        case Kind::Container: todo.push_back(v); break;
        case Kind::String: {
          const auto* s = reinterpret_cast<const std::uint8_t*>(
              mu::call(ctx, [&] { return pdf_to_str_buf(ctx, v); }));
          std::size_t len = mu::call(ctx, [&] { return pdf_to_str_len(ctx, v); });
          // The number and generation are those of the enclosing object, however deep the string
          // lies. The result is a separate buffer, because the put below may free the string that
          // s points into.
          Bytes enc = hd::encrypt(e, num, gen, s, len);
          mu::Object str(ctx, mu::call(ctx, [&] {
                           return pdf_new_string(ctx, reinterpret_cast<const char*>(enc.data()),
                                                 enc.size());
                         }));
          pdf_obj* sv = str.get();
          mu::call(ctx, [&] {
            if (dict)
              pdf_dict_put(ctx, c, pdf_dict_get_key(ctx, c, i), sv);
            else
              pdf_array_put(ctx, c, i, sv);
          });
        }
      }
    }
  }
}

// Encrypts every string and stream of the document but the Encrypt dictionary.
void encrypt_objects(fz_context* ctx, pdf_document* doc, const hd::Encryption& e, int encrypt_num) {
  int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  // Starts at 1 because entry 0 heads the list of free objects.
  for (int num = 1; num < len; ++num) {
    // A reader needs O, U and the other entries to check a password before it has any key, so they
    // must stay in the clear.
    if (num == encrypt_num) continue;
    int gen = mu::call(ctx, [&] {
      pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, num);
      // Only entries in use at a file position count; the others answer -1 and are passed over.
      return x && x->type == 'n' ? int(x->gen) : -1;
    });
    if (gen < 0) continue;
    mu::Object obj(ctx, mu::call(ctx, [&] { return pdf_load_object(ctx, doc, num); }));
    bool stream = mu::call(ctx, [&] { return pdf_obj_num_is_stream(ctx, doc, num) != 0; });
    bool xref = stream && mu::call(ctx, [&] {
                  return pdf_name_eq(ctx, pdf_dict_get(ctx, obj.get(), PDF_NAME(Type)),
                                     PDF_NAME(XRef)) != 0;
                });
    // A cross-reference stream has to be readable before decryption can begin, so PDF leaves it
    // unencrypted.
    if (xref) continue;
    if (stream) {
      // Raw means still compressed: PDF encrypts the bytes after their filters have been applied,
      // and a reader decrypts before it decompresses.
      mu::Buffer raw(ctx, mu::call(ctx, [&] { return pdf_load_raw_stream_number(ctx, doc, num); }));
      unsigned char* data = nullptr;
      std::size_t n = mu::call(ctx, [&] { return fz_buffer_storage(ctx, raw.get(), &data); });
      Bytes enc = hd::encrypt(e, num, gen, data, n);
      // data points into this buffer, so it can be released only once enc holds the result; doing
      // so now avoids keeping a third copy of a large stream.
      raw.reset();
      mu::Buffer buf(ctx, mu::call(ctx, [&] {
                       return fz_new_buffer_from_copied_data(ctx, enc.data(), enc.size());
                     }));
      // The final 1 says the data is already in its filtered form, so the engine keeps the Filter
      // entry; with 0 it would drop it and readers would not decompress the stream after
      // decrypting it.
      mu::call(ctx, [&] { pdf_update_stream(ctx, doc, obj.get(), buf.get(), 1); });
    }
    if (kind_of(ctx, obj.get()) == Kind::Container) encrypt_strings(ctx, obj.get(), e, num, gen);
  }
}

}  // namespace

const char* method_name(EncryptionMethod m) { return kMethodNames[int(m)]; }

// Stops at the first unfit password. An empty permissions password is checked as it stands,
// whereas encrypt_bytes puts a random one in its place.
std::optional<std::string> password_problem(const EncryptionParams& params) {
  std::string text;
  if (auto user = prepared(params.method, params.user_password); !user)
    text = refusal(params.method, "open", user.error());
  else if (auto owner = prepared(params.method, params.owner_password); !owner)
    text = refusal(params.method, "permissions", owner.error());
  else
    return std::nullopt;
  // Capitalises the sentence: refusal's text begins with "the ", so the first character is always
  // the 't' being replaced.
  text[0] = 'T';
  return text + ".";
}

Result<Bytes> encrypt_bytes(const Bytes& pdf, const EncryptionParams& params) {
  // Two empty passwords are still accepted when the permissions are restricted: the file then
  // opens for everyone, but with those limits.
  if (params.user_password.empty() && params.owner_password.empty() &&
      params.permissions == permissions::full_permissions())
    return err("Nothing to protect: set an open password or restrict permissions.");
  if (!permissions::fields_match_p_entry(params.permissions))
    return err(kSetupFailed + "the permissions do not match the P entry they were read with");

  mu::Context context = mu::Context::clone_for_thread();
  if (!context) return err(kReadFailed + "cannot create a MuPDF context");
  fz_context* ctx = context.get();

  // A plain, fully loaded copy: strings and streams in the clear, every
  // object numbered in a classic cross-reference table.
  Bytes plain;
  // Declared after plain, so that on every return the document is closed before the bytes it was
  // opened from are freed.
  mu::Document doc;
  int header_version = 0;
  int pages = 0;
  try {
    mu::Document src = pdf_io::open(ctx, pdf);
    // A document that is encrypted but opens without a password passes this test; its old
    // encryption is dropped when the plain copy is written.
    if (password::needs_password(ctx, src.get()))
      return err("This document is already encrypted; remove its password first.");
    // Its attachments cannot be read to be encrypted anew.
    if (engine::encrypts_attachments_only(ctx, src.get()))
      return err("This document's attachments are encrypted with a password of their own, so it cannot be protected again.");
    // Kept from the source because src is closed below, and raise_version applies it to the
    // reopened copy.
    header_version = src->version;
    // Written with the pages the viewer shows, each page object once.
    engine::separate_repeated_pages(ctx, src.get());
    // Counted after repeated pages have been separated, so that it can be compared with the
    // finished file at the end.
    pages = engine::page_count(ctx, src.get());
    engine::mend_as_shown(ctx, src.get());
    plain = engine::write_as_shown(ctx, src.get(), pdf_io::options_keeping_id(PDF_ENCRYPT_NONE), pdf.size());
    src.reset();
    doc = pdf_io::open(ctx, plain);
  } catch (const mu::Error& e) {
    return err(kReadFailed + e.what());
  }

  hd::Encryption state;
  int encrypt_num = 0;
  try {
    Bytes id0 = renew_id(ctx, doc.get());
    // An empty permissions password would let anyone claim full rights, so 18 random bytes, 24
    // characters of text, take its place. They are neither returned nor reported.
    std::string owner =
        params.owner_password.empty() ? base64url(hd::random_bytes(18)) : params.owner_password;
    std::int32_t p = permissions::p_entry_of(params.permissions);
    auto built = build_state(params, owner, p, id0);
    if (!built) return err(built.error());
    state = std::move(*built);
    raise_version(ctx, doc.get(), header_version, kMinVersion[int(params.method)]);
    mu::Object ref = build_encrypt_dict(ctx, doc.get(), state);
    // Fetched now because encrypt_objects must skip this object.
    encrypt_num = mu::call(ctx, [&] { return pdf_to_num(ctx, ref.get()); });
  } catch (const mu::Error& e) {
    return err(kSetupFailed + e.what());
  } catch (const hd::CryptoError& e) {
    return err(kSetupFailed + e.what());
  }

  try {
    encrypt_objects(ctx, doc.get(), state, encrypt_num);
  } catch (const mu::Error& e) {
    return err(kEncryptFailed + e.what());
  } catch (const hd::CryptoError& e) {
    return err(kEncryptFailed + e.what());
  }

  Bytes out;
  try {
    // KEEP stops the writer from adding encryption of its own: the contents are already encrypted,
    // and the document was opened from a plain copy, so the engine holds no key for it.
    out = mu::write_pdf(ctx, doc.get(), pdf_io::options_keeping_id(PDF_ENCRYPT_KEEP), pdf.size() + 4096);
  } catch (const mu::Error& e) {
    return err(kWriteFailed + e.what());
  }
  // It must open with each password it was given, the empty one when no
  // open password was set.
  engine::WrittenExpect expect;
  expect.pages = pages;
  expect.passwords = {params.user_password};
  // A generated permissions password is not tested, only one the caller supplied.
  if (!params.owner_password.empty()) expect.passwords.push_back(params.owner_password);
  if (Status s = engine::verify_written_pdf(ctx, out, expect); !s) return err(kWriteFailed + s.error());
  return out;
}

}  // namespace qv::security::encrypt
