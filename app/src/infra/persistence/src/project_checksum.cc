#include "korvanel/persistence/project_checksum.h"

#include "daw/core/json/io.h"
#include "daw/core/sha256.h"

namespace korvanel::persistence {

std::string project_checksum(const project::Project& project) {
  return daw::sha256_hex(daw::json::to_compact(project));
}

}  // namespace korvanel::persistence
