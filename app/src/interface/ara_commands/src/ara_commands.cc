/*
 * Adapts bridge media preparation to the command's reply form. A success is returned as it is, and
 * an error record becomes the JSON rejection document.
 */
#include "korvanel/interface/ara_commands/ara_commands.h"

#include <utility>

#include "daw/core/json/reply.h"

namespace korvanel::interface::ara_commands {

using namespace korvanel::ara;

daw::Expected<AraBridgeMediaReply, daw::json::Document> ara_prepare_bridge_media_body(
    std::string project_path, std::string binding_id, std::optional<std::uint32_t> sample_rate) {
  auto prepared = prepare_ara_bridge_media(project_path, binding_id, sample_rate);
  if (!prepared) return daw::Unexpected(daw::json::record_to_json_value(prepared.error()));
  return std::move(prepared).value();
}

}  // namespace korvanel::interface::ara_commands
