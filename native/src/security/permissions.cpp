/*
 * Converts between the four choices a user sees, the permission bits and the signed P entry. Sets
 * built from choices get their bits from permission_flags and their P from p_value; sets read from
 * a file come through from_p_entry, and their kept entry then overrides the four fields in both
 * flags and output. Comparison also goes through the flags.
 */
#include "security/permissions.h"


namespace qv::security::permissions {

namespace {

constexpr std::uint32_t kPrint = 0x4;
constexpr std::uint32_t kModify = 0x8;
constexpr std::uint32_t kCopy = 0x10;
constexpr std::uint32_t kAnnotate = 0x20;
constexpr std::uint32_t kFillForms = 0x100;
constexpr std::uint32_t kAccessibility = 0x200;
constexpr std::uint32_t kAssemble = 0x400;
constexpr std::uint32_t kPrintHigh = 0x800;
// Shares no bit with kUserBits. With everything allowed the two combine to 0xFFFFFFFC, which is -4
// as a signed value.
constexpr std::uint32_t kReserved = 0xFFFFF0C0;
constexpr std::uint32_t kUserBits = kPrint | kModify | kCopy | kAnnotate | kFillForms |
                                    kAccessibility | kAssemble | kPrintHigh;

}  // namespace

bool PermissionSet::operator==(const PermissionSet& o) const {
  return permission_flags(*this) == permission_flags(o);
}

std::uint32_t permission_flags(const PermissionSet& p) {
  // The kept entry wins, so changing one of the four fields has no effect here until p_entry is
  // reset.
  if (p.p_entry) return std::uint32_t(*p.p_entry) & kUserBits;
  std::uint32_t f = 0;
  switch (p.printing) {
    case Printing::None: break;
    case Printing::LowResolution: f |= kPrint; break;
    case Printing::HighResolution: f |= kPrint | kPrintHigh; break;
  }
  switch (p.changes) {
    case Changes::None: break;
    case Changes::PageAssembly: f |= kAssemble; break;
    case Changes::FormFill: f |= kFillForms; break;
    case Changes::CommentFormFill: f |= kFillForms | kAnnotate; break;
    case Changes::AnyExceptExtract: f |= kAssemble | kFillForms | kAnnotate | kModify; break;
  }
  if (p.copy_content) f |= kCopy;
  if (p.accessibility) f |= kAccessibility;
  return f;
}

std::int32_t p_value(std::uint32_t flags) { return std::int32_t(flags | kReserved); }

std::int32_t p_entry_of(const PermissionSet& p) {
  return p.p_entry ? *p.p_entry : p_value(permission_flags(p));
}

bool fields_match_p_entry(const PermissionSet& p) {
  if (!p.p_entry) return true;
  // The entry is removed from the copy because permission_flags would otherwise read the entry's
  // bits and never look at the fields.
  PermissionSet fields = p, decoded = from_p(std::uint32_t(*p.p_entry));
  fields.p_entry.reset();
  return fields == decoded;
}

// The decoding loses detail, since the first matching case wins. Fill forms with assembly (0x500)
// gives FormFill and drops the assembly; modify alone (0x8) gives None.
PermissionSet from_p(std::uint32_t p) {
  PermissionSet s;
  if ((p & kPrint) && (p & kPrintHigh))
    s.printing = Printing::HighResolution;
  else if (p & kPrint)
    s.printing = Printing::LowResolution;
  else
    s.printing = Printing::None;

  // Any change but extraction takes page assembly too.
  if ((p & kModify) && (p & kAssemble))
    s.changes = Changes::AnyExceptExtract;
  else if ((p & kFillForms) && (p & kAnnotate))
    s.changes = Changes::CommentFormFill;
  else if (p & kFillForms)
    s.changes = Changes::FormFill;
  else if (p & kAssemble)
    s.changes = Changes::PageAssembly;
  else
    s.changes = Changes::None;

  s.copy_content = (p & kCopy) != 0;
  s.accessibility = (p & kAccessibility) != 0;
  return s;
}

PermissionSet from_p_entry(std::int32_t p) {
  PermissionSet s = from_p(std::uint32_t(p));
  s.p_entry = p;
  return s;
}

std::int32_t revision2_as_later(std::int32_t p) {
  // Bits 9 to 12 are cleared before being derived, so whatever the file had there is ignored.
  // Print and copy (0x14) become 0xA14.
  std::uint32_t bits = std::uint32_t(p) & ~(kFillForms | kAccessibility | kAssemble | kPrintHigh);
  if (bits & kAnnotate) bits |= kFillForms;
  if (bits & kCopy) bits |= kAccessibility;
  if (bits & kModify) bits |= kAssemble;
  if (bits & kPrint) bits |= kPrintHigh;
  return std::int32_t(bits);
}

// The enum value is the index, so the enumerators and the name arrays must stay in the same order.
const char* printing_name(Printing p) { return kPrintingNames[int(p)]; }
const char* changes_name(Changes c) { return kChangesNames[int(c)]; }

Json to_json(const PermissionSet& p) {
  Json j = Json::object();
  j["printing"] = printing_name(p.printing);
  j["changes"] = changes_name(p.changes);
  j["copyContent"] = p.copy_content;
  j["accessibility"] = p.accessibility;
  if (p.p_entry) j["pEntry"] = *p.p_entry;
  return j;
}

}  // namespace qv::security::permissions
