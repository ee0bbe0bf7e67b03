#include "security/permissions.h"

#include "security/json_read.h"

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

constexpr const char* kPrintingNames[] = {"none", "low_resolution", "high_resolution"};
constexpr const char* kChangesNames[] = {"none", "page_assembly", "form_fill", "comment_form_fill",
                                         "any_except_extract"};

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

Result<PermissionSet> permission_set_from_json(const Json& j) {
  namespace jr = json_read;
  jr::Record r(j, "PermissionSet", {"printing", "changes", "copyContent", "accessibility"});
  if (!r.shape_error().empty()) return err(r.shape_error());
  PermissionSet s;
  for (std::size_t i = 0; i < 4; ++i) {
    auto f = r.field(i);
    if (!f) return err(f.error());
    const Json& v = **f;
    switch (i) {
      case 0: {
        auto k = jr::variant(v, kPrintingNames);
        if (!k) return err(k.error());
        s.printing = Printing(*k);
        break;
      }
      case 1: {
        auto k = jr::variant(v, kChangesNames);
        if (!k) return err(k.error());
        s.changes = Changes(*k);
        break;
      }
      default: {
        auto b = jr::boolean(v);
        if (!b) return err(b.error());
        (i == 2 ? s.copy_content : s.accessibility) = *b;
      }
    }
  }
  return s;
}

}  // namespace qv::security::permissions
