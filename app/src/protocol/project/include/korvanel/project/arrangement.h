#pragma once

// Arrangements: versions of the project's timeline, each a list of per-track clip lists.
// The root keeps them all and names the one that plays by its id.
//
// A document is copied for every change batch the mirror applies, so the per-track entries
// and the MIDI clips inside them are shared between copies (`SharedRecord`) and edited by
// copy on write; audio clips, automation clips and crossfades sit by value in their entry.
// Entries are not checked against the tracks: an entry may name a missing track, and two
// entries may name the same one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/compiled_codec.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/project/audio_clip.h"
#include "korvanel/project/automation_clip.h"
#include "korvanel/project/midi_clip.h"
#include "korvanel/project/shared_record.h"

namespace korvanel::project {

// Nothing in playback looks at the kind; the active id alone decides what plays.
enum class ArrangementKind : std::uint8_t { main, scratch };

constexpr auto json_enum(ArrangementKind*) {
  return daw::json::enumeration<ArrangementKind>({"main", "scratch"});
}

// Start after end is kept as given.
struct ArrangementLoopRange {
  double start_beat = 0.0;
  double end_beat = 0.0;
  bool enabled = false;
  bool operator==(const ArrangementLoopRange&) const = default;
};

constexpr auto json_record(ArrangementLoopRange*) {
  using daw::json::field;
  return daw::json::record<ArrangementLoopRange>(
      "ArrangementLoopRange", field("startBeat", &ArrangementLoopRange::start_beat),
      field("endBeat", &ArrangementLoopRange::end_beat),
      field("enabled", &ArrangementLoopRange::enabled));
}

// The clips of one track in one arrangement.
struct ArrangementClipsForTrack {
  std::string track_id;
  std::vector<SharedRecord<MidiClip>> midi_clips;
  std::vector<AudioClip> audio_clips;
  std::vector<AutomationClip> automation_clips;
  std::vector<AudioClipCrossfade> audio_crossfades;
  bool operator==(const ArrangementClipsForTrack&) const = default;
};

constexpr auto json_record(ArrangementClipsForTrack*) {
  using daw::json::field;
  using E = ArrangementClipsForTrack;
  return daw::json::record<E>(
      "ArrangementClipsForTrack", field("trackId", &E::track_id),
      field("midiClips", &E::midi_clips).or_default().skip_if_empty(),
      field("audioClips", &E::audio_clips).or_default().skip_if_empty(),
      field("automationClips", &E::automation_clips).or_default().skip_if_empty(),
      field("audioCrossfades", &E::audio_crossfades).or_default().skip_if_empty());
}

struct Arrangement {
  std::string id;
  std::string name;
  ArrangementKind kind = ArrangementKind::main;
  std::vector<SharedRecord<ArrangementClipsForTrack>> clips_by_track;
  std::optional<ArrangementLoopRange> loop_range;
  // The arrangement's own length; the root has one of its own.
  std::optional<std::uint32_t> length_bars;
  bool operator==(const Arrangement&) const = default;
};

// "clipsByTrack" is always written, also empty, but may not be null.
constexpr auto json_record(Arrangement*) {
  using daw::json::field;
  return daw::json::record<Arrangement>(
      "Arrangement", field("id", &Arrangement::id), field("name", &Arrangement::name),
      field("kind", &Arrangement::kind),
      field("clipsByTrack", &Arrangement::clips_by_track).or_default(),
      field("loopRange", &Arrangement::loop_range).or_default().skip_if_none(),
      field("lengthBars", &Arrangement::length_bars).or_default().skip_if_none());
}

}  // namespace korvanel::project

// Compiled once, in arrangement.cc, not in every unit that reads or writes the record.
template <>
struct daw::json::Codec<korvanel::project::Arrangement>
    : daw::json::CompiledCodec<korvanel::project::Arrangement> {};
extern template struct daw::json::CompiledCodec<korvanel::project::Arrangement>;

namespace korvanel::project {

// What plays: the first arrangement whose id equals the active id, byte for byte. There is no
// fallback: when none matches, nothing plays.
const Arrangement* find_active_arrangement(std::span<const Arrangement> arrangements,
                                           std::string_view active_id);

// The first entry for the track, or none.
const ArrangementClipsForTrack* find_track_clips(const Arrangement& arrangement,
                                                 std::string_view track_id);

// The MIDI clips (and clip controller lanes) a track plays: those of its first entry only;
// later entries for the same track are not read. Empty when the track has no entry.
std::span<const SharedRecord<MidiClip>> track_midi_clips(const Arrangement& arrangement,
                                                         std::string_view track_id);

// The controller automation of a track: the "midiCc" clips with at least one stored point,
// from every entry for the track, in entry and clip order.
std::vector<const AutomationClip*> track_midi_cc_automation_clips(const Arrangement& arrangement,
                                                                  std::string_view track_id);

// The first automation clip with the id, in entry and clip order.
const AutomationClip* find_automation_clip(const Arrangement& arrangement,
                                           std::string_view clip_id);

// A MIDI clip for editing: the first clip with `clip_id` in the entries for `track_id`. The
// entry and then the clip are copied first when another document still shares them, so
// other holders keep the old values. Null (and nothing copied) when there is no such clip.
MidiClip* edit_midi_clip(Arrangement& arrangement, std::string_view track_id,
                         std::string_view clip_id);

// The first format whose files must carry supported render contract versions.
inline constexpr std::uint32_t kRenderContractCheckedFromFormat = 16;

// The render contract versions of typed MIDI clips as a project file is opened. Before format
// 16, a clip without a version that holds rendered content (code, rendered notes or lanes, a
// render snapshot) gets version 1. From format 16 on, the first clip (in arrangement, entry
// and clip order) whose version is neither 1 nor 2 refuses the load. Clips are only copied
// where a version is set.
daw::Status settle_render_contract_versions(std::vector<Arrangement>& arrangements,
                                            std::uint32_t format_version);

}  // namespace korvanel::project
