// The permission model shared by protection and the security report, and its
// mapping to the permission bits of the standard security handler (P).
#pragma once

#include <cstdint>

#include "util/json.h"
#include "util/result.h"

namespace qv::security::permissions {

enum class Printing { None, LowResolution, HighResolution };
enum class Changes { None, PageAssembly, FormFill, CommentFormFill, AnyExceptExtract };

struct PermissionSet {
  Printing printing = Printing::HighResolution;
  Changes changes = Changes::AnyExceptExtract;
  bool copy_content = true;
  bool accessibility = true;
  bool operator==(const PermissionSet&) const = default;
};

// Everything allowed: what an unprotected document reports.
inline PermissionSet full_permissions() { return {}; }

// The user-access bits a set allows (0x4 print ... 0x800 print at full quality).
std::uint32_t permission_flags(const PermissionSet& p);

// The P entry for those bits: every reserved bit set, as a signed 32-bit value.
std::int32_t p_value(std::uint32_t flags);

// The set a P value allows; every set made by permission_flags decodes to itself.
PermissionSet from_p(std::uint32_t p);

// The names of the values on the bridge, in enumeration order.
inline constexpr const char* kPrintingNames[] = {"none", "low_resolution", "high_resolution"};
inline constexpr const char* kChangesNames[] = {"none", "page_assembly", "form_fill",
                                                "comment_form_fill", "any_except_extract"};

const char* printing_name(Printing p);
const char* changes_name(Changes c);

Json to_json(const PermissionSet& p);

}  // namespace qv::security::permissions
