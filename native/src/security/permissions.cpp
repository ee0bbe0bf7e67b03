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
constexpr std::uint32_t kReserved = 0xFFFFF0C0;

}  // namespace

std::uint32_t permission_flags(const PermissionSet& p) {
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

PermissionSet from_p(std::uint32_t p) {
  PermissionSet s;
  if ((p & kPrint) && (p & kPrintHigh))
    s.printing = Printing::HighResolution;
  else if (p & kPrint)
    s.printing = Printing::LowResolution;
  else
    s.printing = Printing::None;

  if (p & kModify)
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

const char* printing_name(Printing p) { return kPrintingNames[int(p)]; }
const char* changes_name(Changes c) { return kChangesNames[int(c)]; }

Json to_json(const PermissionSet& p) {
  Json j = Json::object();
  j["printing"] = printing_name(p.printing);
  j["changes"] = changes_name(p.changes);
  j["copyContent"] = p.copy_content;
  j["accessibility"] = p.accessibility;
  return j;
}

}  // namespace qv::security::permissions
