/*
 * Turns a resolved mixer input into a mixer node record. An empty input gives no record. A track
 * or return output source puts its id into the record's key, and any other source keeps a null
 * key.
 */
#include "korvanel/runtime/resolved_mixer_input.h"

#include "daw/mixer/mixer_parts.h"

namespace korvanel::runtime {

std::optional<daw::mixer::NodeRecord> resolved_input_route(const ResolvedMixerInput& input) {
  if (!input) return std::nullopt;
  daw::mixer::NodeRecord record{resolved_input_kind(input), nullptr};
  if (const auto* track = std::get_if<TrackOutputSource>(&*input)) {
    record.key = daw::mixer::make_shared_text(track->track_id);
  } else if (const auto* bus = std::get_if<ReturnOutputSource>(&*input)) {
    record.key = daw::mixer::make_shared_text(bus->return_id);
  }
  return record;
}

}  // namespace korvanel::runtime
