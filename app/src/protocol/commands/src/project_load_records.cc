/*
 * Writes a project load result as compact JSON text.
 */
#include "korvanel/protocol/project_load_records.h"

#include "daw/core/json/io.h"

namespace korvanel::protocol {

std::string serialize_project_load_result(const LoadProjectResult& result) {
  return daw::json::to_compact(result);
}

}  // namespace korvanel::protocol
