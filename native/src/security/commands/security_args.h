// Bridge readers of the protection records: PermissionSet and EncryptionParams
// (also read inside an export request).
#pragma once

#include "lib/bridge/args.h"
#include "security/encrypt.h"
#include "security/permissions.h"

namespace qv::lib {

// The P entry a PermissionSet keeps: a signed 32-bit integer.
struct PEntry {
  // The value as read; Decode<PEntry> fills it only after the range check, so it never holds a
  // wrapped number.
  std::int32_t value = 0;
};

template <>
struct Decode<PEntry> {
  // Accepts integers only: a JSON number with a fraction, even 3.0, takes the invalid_type path.
  static PEntry read(Json& v) {
    if (!v.is_number_integer()) invalid_type(v, "i32");
    // The library keeps unsigned and signed integers apart, so each is compared in its own type;
    // reading a huge unsigned value as signed first could wrap it into range. For example -4 is
    // accepted, while 4294967292, the same 32 bits read as unsigned, is refused.
    bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 0x7FFFFFFFu
                                       : v.get<std::int64_t>() >= -0x80000000LL &&
                                             v.get<std::int64_t>() <= 0x7FFFFFFFLL;
    if (!fits) throw DecodeError("invalid value: " + describe_json(v) + ", expected i32");
    return {std::int32_t(v.get<std::int64_t>())};
  }
};

template <>
struct Decode<security::permissions::PermissionSet> {
  static security::permissions::PermissionSet read(Json& v) {
    namespace sp = security::permissions;
    // The optional P entry is a key of the object form only; the array form
    // stays four values.
    const bool keyed = v.is_object();
    RecordReader r = keyed ? RecordReader(v, "PermissionSet",
                                          {"printing", "changes", "copyContent", "accessibility", "pEntry"})
                           : RecordReader(v, "PermissionSet", {"printing", "changes", "copyContent", "accessibility"});
    sp::PermissionSet p;
    // decode_enum's result is cast straight to the enum, so the order of each name table must
    // match the order of the enum's values.
    p.printing = sp::Printing(decode_enum(r.node("printing"), "Printing", sp::kPrintingNames));
    p.changes = sp::Changes(decode_enum(r.node("changes"), "Changes", sp::kChangesNames));
    p.copy_content = r.required<bool>("copyContent");
    p.accessibility = r.required<bool>("accessibility");
    // A missing entry leaves p_entry unset. When it is present, encrypt_bytes later refuses the
    // set if the four fields no longer agree with it.
    if (keyed)
      if (auto entry = r.optional<PEntry>("pEntry")) p.p_entry = entry->value;
    return p;
  }
};

template <>
struct Decode<security::encrypt::EncryptionParams> {
  static security::encrypt::EncryptionParams read(Json& v) {
    namespace se = security::encrypt;
    RecordReader r(v, "EncryptionParams", {"userPassword", "ownerPassword", "permissions", "method"});
    se::EncryptionParams p;
    p.user_password = r.required<std::string>("userPassword");
    p.owner_password = r.required<std::string>("ownerPassword");
    // The nested record goes through the PermissionSet reader above, so both of its forms are
    // accepted here.
    p.permissions = r.required<security::permissions::PermissionSet>("permissions");
    p.method = se::EncryptionMethod(decode_enum(r.node("method"), "EncryptionMethod", se::kMethodNames));
    return p;
  }
};

}  // namespace qv::lib
