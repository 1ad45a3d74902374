#include "korvanel/persistence/project_checksum.h"

#include "daw/core/json/io.h"
#include "sha256_digest.h"

namespace korvanel::persistence {

std::string project_checksum(const project::Project& project) {
  const Sha256Digest digest = sha256(daw::json::to_compact(project));
  return lower_hex(digest.data(), digest.size());
}

}  // namespace korvanel::persistence
