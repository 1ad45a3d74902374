#pragma once

// MIDI clips and their notes, and the rules every consumer applies to choose what a clip
// plays: takes are skipped; rendered notes and lanes win over the hand-written ones only
// when present and not empty; a note sounds only when it starts inside its clip.
//
// The page owns the clips: it edits notes, runs the generator code and stores what the code
// rendered. Here the code is data, stored and returned, never run.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/core/json/compiled_codec.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/project/clip_cc_lane.h"
#include "korvanel/project/render_snapshot.h"

namespace korvanel::project {

// Positions and lengths in quarters; `start_beat` counts from the start of the clip.
struct MidiNote {
  std::string id;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  double start_beat = 0.0;
  double length_beats = 0.0;
  bool operator==(const MidiNote&) const = default;
};

constexpr auto json_record(MidiNote*) {
  using daw::json::field;
  return daw::json::record<MidiNote>(
      "MidiNote", field("id", &MidiNote::id), field("pitch", &MidiNote::pitch),
      field("velocity", &MidiNote::velocity), field("startBeat", &MidiNote::start_beat),
      field("lengthBeats", &MidiNote::length_beats));
}

// Nothing is checked on reading: the length may be 0 or negative, notes may lie outside the
// clip and ids may repeat.
struct MidiClip {
  std::string id;
  double start_beat = 0.0;  // on the timeline
  double length_beats = 0.0;
  std::vector<MidiNote> notes;  // hand-written
  std::optional<std::string> name;
  std::optional<std::string> code;  // generator code, never run here
  std::optional<std::vector<MidiNote>> rendered_notes;
  std::optional<RenderSnapshot> render_snapshot;
  std::optional<std::uint8_t> render_contract_version;
  std::vector<ClipCcLane> cc_lanes;  // hand-drawn
  std::optional<std::vector<ClipCcLane>> rendered_cc_lanes;
  std::optional<std::string> take_lane_id;
  bool operator==(const MidiClip&) const = default;
};

// Unlike most records, the clip writes its absent optional fields as null (an absent
// rendered list stays apart from an empty one) and its lanes also when empty; only the
// contract version and the take lane are left out when absent.
constexpr auto json_record(MidiClip*) {
  using daw::json::field;
  using C = MidiClip;
  return daw::json::record<C>(
      "MidiClip", field("id", &C::id), field("startBeat", &C::start_beat),
      field("lengthBeats", &C::length_beats), field("notes", &C::notes),
      field("name", &C::name).or_default(), field("code", &C::code).or_default(),
      field("renderedNotes", &C::rendered_notes).or_default(),
      field("renderSnapshot", &C::render_snapshot).or_default(),
      field("renderContractVersion", &C::render_contract_version).or_default().skip_if_none(),
      field("ccLanes", &C::cc_lanes).or_default(),
      field("renderedCcLanes", &C::rendered_cc_lanes).or_default(),
      field("takeLaneId", &C::take_lane_id).or_default().skip_if_none());
}

}  // namespace korvanel::project

// Compiled once, in midi_clip.cc, not in every unit that reads or writes the record.
template <>
struct daw::json::Codec<korvanel::project::MidiClip>
    : daw::json::CompiledCodec<korvanel::project::MidiClip> {};
extern template struct daw::json::CompiledCodec<korvanel::project::MidiClip>;

namespace korvanel::project {

// Which notes and lanes the Standard MIDI File export takes: the ones that play, or the
// hand-written ones whatever was rendered.
enum class ExportMidiSourceMode : std::uint8_t { rendered, source };

constexpr auto json_enum(ExportMidiSourceMode*) {
  return daw::json::enumeration<ExportMidiSourceMode>({"rendered", "source"});
}

// A take sits in a take lane and is neither played nor exported, whether or not the track
// has that lane.
inline bool is_take(const MidiClip& clip) {
  return clip.take_lane_id.has_value();
}

// True when the clip holds generator code or anything that code rendered.
inline bool has_render_fields(const MidiClip& clip) {
  return clip.code.has_value() || clip.rendered_notes.has_value() ||
         clip.rendered_cc_lanes.has_value() || clip.render_snapshot.has_value();
}

// The notes a clip plays: the rendered ones when there are any, else the hand-written ones.
// An empty rendered list does not silence a clip.
inline std::span<const MidiNote> playback_notes(const MidiClip& clip) {
  if (clip.rendered_notes.has_value() && !clip.rendered_notes->empty()) {
    return *clip.rendered_notes;
  }
  return clip.notes;
}

// The lanes a clip plays, by the same rule as its notes.
inline std::span<const ClipCcLane> playback_cc_lanes(const MidiClip& clip) {
  if (clip.rendered_cc_lanes.has_value() && !clip.rendered_cc_lanes->empty()) {
    return *clip.rendered_cc_lanes;
  }
  return clip.cc_lanes;
}

inline std::span<const MidiNote> export_notes(const MidiClip& clip, ExportMidiSourceMode mode) {
  if (mode == ExportMidiSourceMode::source) return clip.notes;
  return playback_notes(clip);
}

inline std::span<const ClipCcLane> export_cc_lanes(const MidiClip& clip,
                                                   ExportMidiSourceMode mode) {
  if (mode == ExportMidiSourceMode::source) return clip.cc_lanes;
  return playback_cc_lanes(clip);
}

// A chosen note sounds only when it starts inside the clip: 0 <= start < length. A start
// that is not a number never does.
inline bool note_sounds_in_clip(const MidiClip& clip, const MidiNote& note) {
  return note.start_beat >= 0.0 && note.start_beat < clip.length_beats;
}

// A controller point plays when it lies inside the clip, both ends included.
inline bool cc_event_in_clip(const MidiClip& clip, const MidiCcEvent& event) {
  return event.beat >= 0.0 && event.beat <= clip.length_beats;
}

// Where a sounding note starts and stops on the timeline, in quarters.
struct NoteTimes {
  double on_beat = 0.0;
  double off_beat = 0.0;
  bool operator==(const NoteTimes&) const = default;
};

// None when the note does not sound. The note-off falls at the note's end or the clip's end,
// whichever is earlier; when one of the two is not a number the other is taken.
inline std::optional<NoteTimes> sounding_note_times(const MidiClip& clip, const MidiNote& note) {
  if (!note_sounds_in_clip(clip, note)) return std::nullopt;
  const double on = clip.start_beat + note.start_beat;
  const double clip_end = clip.start_beat + clip.length_beats;
  return NoteTimes{on, std::fmin(on + note.length_beats, clip_end)};
}

}  // namespace korvanel::project
