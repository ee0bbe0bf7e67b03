#include "security/decrypt.h"

#include <vector>

#include "engine/crypt_scope.h"
#include "engine/file_flaws.h"
#include "engine/mupdf.h"
#include "engine/page_tree.h"
#include "engine/password.h"
#include "engine/write_as_shown.h"
#include "engine/written_pdf.h"
#include "security/pdf_io.h"

namespace qv::security::decrypt {

namespace {

const std::string kReadFailed = "Could not read the PDF: ";
constexpr const char* kNeedsPassword = "NEEDS_PASSWORD";

// The values of an Encrypt dictionary the report uses; each entry counts only
// as a direct value of the expected kind.
struct DictValues {
  std::int64_t v;
  std::int64_t r;       // when absent, 2 for V below 2, else 0
  std::int64_t length;  // 40 when absent
  const char* cfm;      // null when there is none
  std::uint32_t p;      // all bits set when absent
  bool has_p;
};

// The permissions of a P entry, keeping it when the dictionary has one (a
// revision 2 entry as later revisions, which protection writes, read it).
permissions::PermissionSet permissions_of(const DictValues& d) {
  if (!d.has_p) return permissions::from_p(d.p);
  const std::int32_t p = std::int32_t(d.p);
  return permissions::from_p_entry(d.r == 2 ? permissions::revision2_as_later(p) : p);
}

pdf_obj* direct(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
  pdf_obj* v = pdf_dict_get(ctx, dict, key);
  return pdf_is_indirect(ctx, v) ? nullptr : v;
}

// `default_stdcf`: without a StmF name, look for the filter "StdCF". The
// method is that of the filter named by `method_key`.
DictValues read_dict(fz_context* ctx, pdf_obj* enc, bool default_stdcf, const char* method_key = "StmF") {
  DictValues d{0, 0, 40, nullptr, 0xFFFFFFFFu, false};
  pdf_obj* v = direct(ctx, enc, PDF_NAME(V));
  if (pdf_is_int(ctx, v)) d.v = pdf_to_int64(ctx, v);
  pdf_obj* r = direct(ctx, enc, PDF_NAME(R));
  if (pdf_is_int(ctx, r))
    d.r = pdf_to_int64(ctx, r);
  else if (d.v < 2)
    d.r = 2;
  pdf_obj* len = direct(ctx, enc, PDF_NAME(Length));
  if (pdf_is_int(ctx, len)) d.length = pdf_to_int64(ctx, len);
  pdf_obj* cf = direct(ctx, enc, PDF_NAME(CF));
  if (pdf_is_dict(ctx, cf)) {
    pdf_obj* stmf = pdf_dict_gets(ctx, enc, method_key);
    if (pdf_is_indirect(ctx, stmf)) stmf = nullptr;
    pdf_obj* name = pdf_is_name(ctx, stmf) ? stmf : default_stdcf ? PDF_NAME(StdCF) : nullptr;
    pdf_obj* filter = name ? direct(ctx, cf, name) : nullptr;
    pdf_obj* cfm = pdf_is_dict(ctx, filter) ? direct(ctx, filter, PDF_NAME(CFM)) : nullptr;
    if (pdf_is_name(ctx, cfm)) d.cfm = pdf_to_name(ctx, cfm);
  }
  pdf_obj* p = direct(ctx, enc, PDF_NAME(P));
  if (pdf_is_int(ctx, p)) {
    d.p = std::uint32_t(pdf_to_int64(ctx, p));
    d.has_p = true;
  }
  return d;
}

SecurityInfo report(const DictValues& d, bool has_user_password) {
  std::optional<std::string> cfm;
  if (d.cfm) cfm = d.cfm;
  MethodAndKeyBits m = method_and_key_bits(d.v, std::uint32_t(d.length), cfm);
  return SecurityInfo{m.method, m.key_bits, has_user_password, permissions_of(d)};
}

// The trailer's Encrypt (or `key`) entry as a dictionary, or null.
pdf_obj* encrypt_dict(fz_context* ctx, pdf_document* doc, const char* key) {
  pdf_obj* enc = pdf_dict_gets(ctx, pdf_trailer(ctx, doc), key);
  if (pdf_is_indirect(ctx, enc)) enc = pdf_resolve_indirect(ctx, enc);
  return pdf_is_dict(ctx, enc) ? enc : nullptr;
}

// A copy in which every /Encrypt key is renamed /Encrypx, so that the engine
// opens a document whose security handler it cannot use; empty when the bytes
// hold no such key.
Bytes with_encrypt_hidden(const Bytes& pdf) {
  std::vector<std::size_t> keys = pdf_io::encrypt_keys(pdf);
  if (keys.empty()) return {};
  Bytes copy = pdf;
  for (std::size_t at : keys) copy[at + 7] = 'x';
  return copy;
}

// The report of a document whose security handler the engine cannot use:
// method "unknown", read from the renamed dictionary; nothing when that does
// not open either.
std::optional<SecurityInfo> unusable_handler_report(fz_context* ctx, const Bytes& pdf) {
  Bytes hidden = with_encrypt_hidden(pdf);
  if (hidden.empty()) return std::nullopt;
  try {
    mu::Document doc = pdf_io::open(ctx, hidden);
    struct Found {
      bool ok;
      DictValues d;
    };
    Found f = mu::call(ctx, [&] {
      pdf_obj* enc = encrypt_dict(ctx, doc.get(), "Encrypx");
      return enc ? Found{true, read_dict(ctx, enc, true)} : Found{false, {}};
    });
    if (f.ok)
      return SecurityInfo{"unknown", std::uint32_t(f.d.length), true, permissions_of(f.d)};
  } catch (const mu::Error&) {
  }
  return std::nullopt;
}

struct State {
  bool crypt;        // the engine keeps encryption parameters
  bool encrypt_key;  // the trailer holds Encrypt
  bool needs_password;
  // The empty password is not the open password, though it may open the
  // document as its owner password.
  bool has_user_password;
  int revision;
};

State state_of(fz_context* ctx, pdf_document* doc) {
  State s = mu::call(ctx, [&] {
    State s{doc->crypt != nullptr, false, false, false, 0};
    s.encrypt_key = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt)) != nullptr;
    s.has_user_password = pdf_needs_password(ctx, doc) != 0;
    if (s.crypt) s.revision = pdf_crypt_revision(ctx, doc->crypt);
    return s;
  });
  s.needs_password = password::needs_password(ctx, doc);
  return s;
}

}  // namespace

Json to_json(const SecurityInfo& info) {
  Json j = Json::object();
  j["method"] = info.method;
  j["keyBits"] = info.key_bits;
  j["hasUserPassword"] = info.has_user_password;
  if (info.attachments_only) j["attachmentsOnly"] = true;
  j["permissions"] = permissions::to_json(info.permissions);
  return j;
}

MethodAndKeyBits method_and_key_bits(std::int64_t v, std::uint32_t key_length,
                                     const std::optional<std::string>& crypt_method) {
  switch (v) {
    case 1: return {"rc4_40", 40};
    case 2: return {"rc4_128", key_length};
    case 4:
      if (crypt_method == "V2") return {"rc4_128", 128};
      if (crypt_method == "AESV2") return {"aes128", 128};
      return {"unknown", key_length};
    case 5: return {"aes256", 256};
    default: return {"unknown", key_length};
  }
}

Result<Bytes> decrypt_bytes(const Bytes& pdf, const std::string& password) {
  mu::Context context = mu::Context::clone_for_thread();
  if (!context) return err(kReadFailed + "cannot create a MuPDF context");
  fz_context* ctx = context.get();
  mu::Document doc;
  State s{};
  try {
    doc = pdf_io::open(ctx, pdf);
    s = state_of(ctx, doc.get());
  } catch (const mu::Error& e) {
    return err(kReadFailed + e.what());
  }
  if (!s.crypt && !s.encrypt_key) return pdf;
  try {
    if (engine::encrypts_attachments_only(ctx, doc.get())) return pdf;
  } catch (const mu::Error& e) {
    return err(kReadFailed + e.what());
  }

  if (s.crypt) {
    // The empty password may open it as the owner password, which the
    // engine's own check does not count.
    bool opened = password.empty() && !s.needs_password;
    for (const std::string& pw : password::candidates(password, s.revision)) {
      if (opened) break;
      if (pw.find('\0') != std::string::npos) continue;
      try {
        opened = mu::call(
            ctx, [&] { return pdf_authenticate_password(ctx, doc.get(), pw.c_str()) != 0; });
      } catch (const mu::Error&) {
      }
    }
    if (!opened) return err(kNeedsPassword);
  }

  Bytes out;
  engine::WrittenExpect expect;
  try {
    // Written with the pages the viewer shows, each page object once.
    engine::separate_repeated_pages(ctx, doc.get());
    expect.pages = engine::page_count(ctx, doc.get());
    engine::mend_as_shown(ctx, doc.get());
    out = engine::write_as_shown(ctx, doc.get(), pdf_io::options_keeping_id(PDF_ENCRYPT_NONE), pdf.size());
  } catch (const mu::Error& e) {
    return err("Could not write the decrypted copy: " + std::string(e.what()));
  }
  if (Status s = engine::verify_written_pdf(ctx, out, expect); !s)
    return err("Could not write the decrypted copy: " + s.error());
  return out;
}

Result<SecurityInfo> read_security_info(const Bytes& pdf) {
  mu::Context context = mu::Context::clone_for_thread();
  if (!context) return err(kReadFailed + "cannot create a MuPDF context");
  fz_context* ctx = context.get();
  mu::Document doc;
  try {
    doc = pdf_io::open(ctx, pdf);
  } catch (const mu::Error& e) {
    if (auto info = unusable_handler_report(ctx, pdf)) return *info;
    return err(kReadFailed + e.what());
  }
  try {
    State s = state_of(ctx, doc.get());
    if (s.encrypt_key) {
      // Needing a password, or holding an Encrypt the engine did not use.
      bool case_a = !s.crypt || s.needs_password;
      const bool attachments_only = s.crypt && engine::encrypts_attachments_only(ctx, doc.get());
      struct Found {
        bool ok;
        DictValues d;
      };
      Found f = mu::call(ctx, [&] {
        pdf_obj* enc = encrypt_dict(ctx, doc.get(), "Encrypt");
        return enc ? Found{true, read_dict(ctx, enc, case_a, attachments_only ? "EFF" : "StmF")} : Found{false, {}};
      });
      if (!f.ok) return SecurityInfo{};
      // The pages of a document that encrypts only its attachments open
      // without a password.
      if (attachments_only) {
        SecurityInfo info = report(f.d, false);
        info.attachments_only = true;
        return info;
      }
      // An open password that only an empty owner password gets past is
      // still reported, so that saving asks before it drops it.
      return report(f.d, case_a || s.has_user_password);
    }
  } catch (const mu::Error& e) {
    return err(kReadFailed + e.what());
  }
  return SecurityInfo{};
}

}  // namespace qv::security::decrypt
