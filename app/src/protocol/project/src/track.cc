/*
 * Returns a track's id or name by visiting the variant and handing back a reference into whichever
 * alternative it holds. It also instantiates the compiled JSON codec for Track.
 */
#include "korvanel/project/track.h"

#include "daw/core/json/compiled_codec_definition.h"

namespace korvanel::project {

const std::string& track_id(const Track& track) {
  return std::visit([](const auto& record) -> const std::string& { return record.id; }, track);
}

const std::string& track_name(const Track& track) {
  return std::visit([](const auto& record) -> const std::string& { return record.name; }, track);
}

}  // namespace korvanel::project

template struct daw::json::CompiledCodec<korvanel::project::Track>;
