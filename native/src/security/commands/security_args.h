// Bridge readers of the protection records: PermissionSet and EncryptionParams
// (also read inside an export request).
#pragma once

#include "lib/bridge/args.h"
#include "security/encrypt.h"
#include "security/permissions.h"

namespace qv::lib {

template <>
struct Decode<security::permissions::PermissionSet> {
  static security::permissions::PermissionSet read(Json& v) {
    namespace sp = security::permissions;
    RecordReader r(v, "PermissionSet", {"printing", "changes", "copyContent", "accessibility"});
    sp::PermissionSet p;
    p.printing = sp::Printing(decode_enum(r.node("printing"), "Printing", sp::kPrintingNames));
    p.changes = sp::Changes(decode_enum(r.node("changes"), "Changes", sp::kChangesNames));
    p.copy_content = r.required<bool>("copyContent");
    p.accessibility = r.required<bool>("accessibility");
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
    p.permissions = r.required<security::permissions::PermissionSet>("permissions");
    p.method = se::EncryptionMethod(decode_enum(r.node("method"), "EncryptionMethod", se::kMethodNames));
    return p;
  }
};

}  // namespace qv::lib
