#include "korvanel/persistence/post_load_checks.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "daw/core/log.h"
#include "daw/core/utf8.h"
#include "korvanel/persistence/json_edit.h"
#include "korvanel/project/routing_graph_error.h"

namespace korvanel::persistence {

using daw::json::Value;
using project::AudioTrack;
using project::InstrumentTrack;
using project::MidiTrack;
using project::Track;

namespace {

constexpr std::string_view kLogPrefix = "[project] ";

std::string single_quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

enum class TrackKind { midi, audio, instrument };

const std::optional<project::MixerInput>* mixer_input_of(const Track& track) {
  if (const auto* audio = std::get_if<AudioTrack>(&track)) return &audio->mixer_input;
  if (const auto* instrument = std::get_if<InstrumentTrack>(&track)) return &instrument->mixer_input;
  return nullptr;
}

// The cycle's track to cut: the second to last of a closed list, else the last.
const std::string* chosen_cycle_track(const std::vector<project::RoutingGraphError>& issues) {
  for (const project::RoutingGraphError& issue : issues) {
    const auto* cycle = std::get_if<project::RoutingCycle>(&issue);
    if (cycle == nullptr || cycle->tracks.size() < 2) continue;
    const auto& ids = cycle->tracks;
    return ids.front() == ids.back() ? &ids[ids.size() - 2] : &ids.back();
  }
  return nullptr;
}

bool has_cycle(const std::vector<project::RoutingGraphError>& issues) {
  return std::any_of(issues.begin(), issues.end(), [](const project::RoutingGraphError& issue) {
    return std::holds_alternative<project::RoutingCycle>(issue);
  });
}

}  // namespace

daw::Status check_ara_archive_sizes(std::string_view binding_id,
                                    std::optional<std::uint64_t> declared_bytes,
                                    std::uint64_t base64_bytes, std::uint64_t& total) {
  if (declared_bytes && *declared_bytes > MAX_ARA_ARCHIVE_BYTES) {
    return daw::fail("ARA archive " + single_quoted(binding_id) + " declares " +
                     std::to_string(*declared_bytes) + " bytes; maximum is " +
                     std::to_string(MAX_ARA_ARCHIVE_BYTES) + " bytes");
  }
  if (base64_bytes > MAX_ARA_ARCHIVE_BASE64_BYTES) {
    return daw::fail("ARA archive " + single_quoted(binding_id) + " base64 is " +
                     std::to_string(base64_bytes) + " bytes; maximum is " +
                     std::to_string(MAX_ARA_ARCHIVE_BASE64_BYTES) + " bytes");
  }
  // Both lengths are within the caps here, so none of this can overflow.
  const std::uint64_t declared = declared_bytes.value_or(0);
  const std::uint64_t padded = (declared + 2) / 3 * 4;
  const std::uint64_t counted = declared != 0 && base64_bytes == padded
                                    ? declared
                                    : std::max(declared, (base64_bytes + 3) / 4 * 3);
  const std::uint64_t new_total = total + counted;
  if (new_total > MAX_ARA_ARCHIVE_BYTES) {
    return daw::fail("ARA archives declare up to " + std::to_string(new_total) +
                     " bytes in total; Project maximum is " +
                     std::to_string(MAX_ARA_ARCHIVE_BYTES) + " bytes");
  }
  total = new_total;
  return {};
}

daw::Status check_document_ara_archive_sizes(const Value& root) {
  const Value* bindings = member_of(root, "araExtensionBindings");
  if (bindings == nullptr || !bindings->is_array()) return {};
  std::uint64_t total = 0;
  for (const Value& binding : bindings->items()) {
    const Value* archive = member_of(binding, "documentArchive");
    if (archive == nullptr || !archive->is_object()) continue;
    const Value* id = member_of(binding, "id");
    const Value* length = archive->find("byteLength");
    const Value* data = archive->find("dataBase64");
    const daw::Status checked = check_ara_archive_sizes(
        is_json_string(id) ? id->as_string() : "<unknown>",
        is_json_unsigned(length) ? std::optional(length->as_unsigned()) : std::nullopt,
        is_json_string(data) ? data->as_string().size() : 0, total);
    if (!checked) return checked;
  }
  return {};
}

daw::Status check_midi_processor_limit(std::span<const Track> tracks) {
  for (const Track& track : tracks) {
    const auto* instrument = std::get_if<InstrumentTrack>(&track);
    if (instrument == nullptr || instrument->midi_processors.size() <= MAX_MIDI_PROCESSORS_PER_TRACK) {
      continue;
    }
    return daw::fail("Instrument track " + single_quoted(instrument->id) + " has " +
                     std::to_string(instrument->midi_processors.size()) +
                     " MIDI processors; maximum is " + std::to_string(MAX_MIDI_PROCESSORS_PER_TRACK));
  }
  return {};
}

daw::Status check_clip_kinds_match_tracks(const project::ProjectModel& model) {
  std::unordered_map<std::string_view, TrackKind> kinds;
  for (const Track& track : model.tracks) {
    kinds.insert_or_assign(project::track_id(track), static_cast<TrackKind>(track.index()));
  }
  for (const project::Arrangement& arrangement : model.arrangements) {
    for (const auto& shared : arrangement.clips_by_track) {
      const project::ArrangementClipsForTrack& entry = *shared;
      const auto kind = kinds.find(entry.track_id);
      if (kind == kinds.end()) continue;
      const std::string where = " in arrangement " + single_quoted(arrangement.id);
      const std::string track = "Track " + single_quoted(entry.track_id);
      const std::string audio = std::to_string(entry.audio_clips.size());
      switch (kind->second) {
        case TrackKind::midi:
          if (!entry.audio_clips.empty()) {
            return daw::fail(track + " is MIDI but has " + audio + " audio clips" + where);
          }
          break;
        case TrackKind::audio:
          if (!entry.midi_clips.empty()) {
            return daw::fail(track + " is Audio but has " + std::to_string(entry.midi_clips.size()) +
                             " MIDI clips" + where);
          }
          break;
        case TrackKind::instrument:
          if (!entry.audio_clips.empty()) {
            return daw::fail(track + " is Instrument but has " + audio + " audio clips" + where);
          }
          break;
      }
    }
  }
  return {};
}

daw::Status check_input_port_ids(std::span<const Track> tracks) {
  for (const Track& track : tracks) {
    const auto* input = mixer_input_of(track);
    if (input == nullptr || !*input) continue;
    const auto* port = std::get_if<project::InputPortInput>(&**input);
    if (port != nullptr && daw::trim_unicode_white_space(port->input_port_id).empty()) {
      return daw::fail("Track " + single_quoted(project::track_id(track)) +
                       " has an empty logical inputPortId");
    }
  }
  return {};
}

void sanitize_routing_cycles(project::ProjectModel& model) {
  std::vector<project::RoutingGraphError> issues = model.routing_errors();
  for (int pass = 1; has_cycle(issues); ++pass) {
    if (pass > MAX_CYCLE_SANITIZE_PASSES) {
      daw::log_line(kLogPrefix, "cycle sanitize did not converge after " +
                                    std::to_string(MAX_CYCLE_SANITIZE_PASSES) +
                                    " passes; giving up");
      break;
    }
    const std::string* chosen = chosen_cycle_track(issues);
    if (chosen == nullptr) break;
    const std::string cut = *chosen;  // the issue list is replaced below
    for (Track& track : model.tracks) {
      if (std::holds_alternative<MidiTrack>(track) || project::track_id(track) != cut) continue;
      if (auto* audio = std::get_if<AudioTrack>(&track)) audio->mixer_input = project::TrackSourceInput{};
      if (auto* instrument = std::get_if<InstrumentTrack>(&track)) {
        instrument->mixer_input = project::TrackSourceInput{};
      }
    }
    issues = model.routing_errors();
  }
  for (const project::RoutingGraphError& issue : issues) {
    daw::log_line(kLogPrefix, "mixer_input warning: " + project::describe_routing_error(issue));
  }
}

}  // namespace korvanel::persistence
