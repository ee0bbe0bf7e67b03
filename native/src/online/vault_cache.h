// Local paths of the cloud-file cache: <data dir>/vault/<account id>/ holds
// <file id>.pdf (the content) and <file id>.pending.json (the pending-upload
// marker). Ids are used verbatim as path components, so they are checked
// first.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <optional>
#include <string>

namespace qv::online {

// 1 to 128 bytes of A-Z a-z 0-9 . - _, neither "." nor "..".
bool is_vault_id(const std::string& id);

// The account id is checked first; nullopt when both are valid, else the
// error text.
std::optional<std::string> validated_vault_ids(const std::string& account_id, const std::string& file_id);

// The program's data directory (the per-application data folder).
Result<std::string> app_data_dir();

// Creates <data_dir>/vault/<account id> (both folders 0700) and answers the
// content file's path; the file itself is not written (an existing one, and
// its marker, are made 0600).
Result<std::string> vault_cache_path(const std::string& data_dir, const std::string& account_id,
                                     const std::string& file_id);

// Writes the content ("content") or the marker ("pending") of a cloud file
// through the private atomic write: the file is 0600 from its creation and
// replaces the old one whole, or not at all. The account folder is made as
// vault_cache_path makes it. Checking what is written is the caller's.
Status store_vault_file(const std::string& data_dir, const std::string& account_id, const std::string& file_id,
                        const std::string& kind, const Bytes& bytes);

// Removes the content ("content") or the marker ("pending"); a missing file
// counts as removed.
Status remove_vault_cache_file(const std::string& data_dir, const std::string& account_id,
                               const std::string& file_id, const std::string& kind);

}  // namespace qv::online
