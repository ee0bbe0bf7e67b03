// The permission model shared by protection and the security report, and its
// mapping to the permission bits of the standard security handler (P).
#pragma once

#include <cstdint>
#include <optional>

#include "util/json.h"
#include "util/result.h"

namespace qv::security::permissions {

enum class Printing { None, LowResolution, HighResolution };
enum class Changes { None, PageAssembly, FormFill, CommentFormFill, AnyExceptExtract };

// The four fields are what the user sees and chooses. A set read from a file
// also keeps the file's P entry: writing it again writes that P, so bits the
// four fields cannot tell apart (assembly without modify, for one) survive.
struct PermissionSet {
  Printing printing = Printing::HighResolution;
  Changes changes = Changes::AnyExceptExtract;
  bool copy_content = true;
  bool accessibility = true;
  std::optional<std::int32_t> p_entry;
  // Equal when they allow the same: the same user-access bits.
  bool operator==(const PermissionSet& o) const;
};

// Everything allowed: what an unprotected document reports.
inline PermissionSet full_permissions() { return {}; }

// The user-access bits a set allows (0x4 print ... 0x800 print at full
// quality): those of its P entry when it keeps one.
std::uint32_t permission_flags(const PermissionSet& p);

// The P entry to write for the set: the kept one, else p_value of its flags.
std::int32_t p_entry_of(const PermissionSet& p);

// True when the four fields are what the kept P entry (if any) decodes to.
bool fields_match_p_entry(const PermissionSet& p);

// The P entry for those bits: every reserved bit set, as a signed 32-bit value.
std::int32_t p_value(std::uint32_t flags);

// The set a P value allows (without keeping the entry); every set made by
// permission_flags decodes to itself.
PermissionSet from_p(std::uint32_t p);

// The set read from a file's P entry: from_p, keeping the entry.
PermissionSet from_p_entry(std::int32_t p);

// A revision 2 P entry as later revisions read it. Revision 2 has no bits 9
// to 12 of their own: filling forms goes with annotating, accessibility with
// copying, assembly with modifying and full-quality printing with printing,
// so those bits are set from the ones that govern them there.
std::int32_t revision2_as_later(std::int32_t p);

// The names of the values on the bridge, in enumeration order.
inline constexpr const char* kPrintingNames[] = {"none", "low_resolution", "high_resolution"};
inline constexpr const char* kChangesNames[] = {"none", "page_assembly", "form_fill",
                                                "comment_form_fill", "any_except_extract"};

const char* printing_name(Printing p);
const char* changes_name(Changes c);

// The bridge record; "pEntry" follows the four fields when the set keeps one.
Json to_json(const PermissionSet& p);

}  // namespace qv::security::permissions
