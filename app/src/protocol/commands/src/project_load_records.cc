#include "korvanel/interface/commands/project_load_records.h"

#include "daw/core/json/io.h"

namespace korvanel::interface::commands {

std::string serialize_project_load_result(const LoadProjectResult& result) {
  return daw::json::to_compact(result);
}

}  // namespace korvanel::interface::commands
