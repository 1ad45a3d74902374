#pragma once

// Small projects built in code for the playback compiler's tests: tracks of each kind, MIDI
// clips with notes and controller lanes, automation clips, and a project model with one
// active arrangement ("arr-main") that holds the clips per track.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/core/chord.h"
#include "daw/core/tempo_map.h"
#include "korvanel/playback/playback_view.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/automation_clip.h"
#include "korvanel/project/automation_target.h"
#include "korvanel/project/clip_cc_lane.h"
#include "korvanel/project/midi_clip.h"
#include "korvanel/project/project.h"
#include "korvanel/project/track.h"

namespace korvanel::playback::testing {

// --- Tracks -------------------------------------------------------------------------------

// A MIDI track on `channel` playing to `output` (none names no port).
inline project::MidiTrack make_midi_track(std::string id, std::uint8_t channel = 0,
                                          std::optional<std::string> output = "port-a") {
  project::MidiTrack track;
  track.name = id;
  track.id = std::move(id);
  track.midi_channel = channel;
  track.midi_output = std::move(output);
  return track;
}

inline project::AudioTrack make_audio_track(std::string id) {
  project::AudioTrack track;
  track.name = id;
  track.id = std::move(id);
  return track;
}

// An instrument track whose instrument slot holds the plug-in instance `plugin_id` (none
// leaves the slot empty).
inline project::InstrumentTrack make_instrument_track(
    std::string id, std::optional<std::string> plugin_id = std::string("synth")) {
  project::InstrumentTrack track;
  track.name = id;
  track.id = std::move(id);
  if (plugin_id) {
    track.instrument.emplace();
    track.instrument->id = std::move(*plugin_id);
  }
  return track;
}

// --- MIDI clips ---------------------------------------------------------------------------

inline project::MidiNote make_note(std::uint8_t pitch, double start_beat, double length_beats,
                                   std::uint8_t velocity = 100, std::string id = {}) {
  return project::MidiNote{std::move(id), pitch, velocity, start_beat, length_beats};
}

inline project::MidiClip make_midi_clip(std::string id, double start_beat, double length_beats,
                                        std::vector<project::MidiNote> notes = {}) {
  project::MidiClip clip;
  clip.id = std::move(id);
  clip.start_beat = start_beat;
  clip.length_beats = length_beats;
  clip.notes = std::move(notes);
  return clip;
}

inline project::MidiCcEvent make_cc_point(double beat, std::uint16_t value,
                                          project::CcCurve curve = project::CcCurve::linear) {
  return project::MidiCcEvent{{}, beat, value, curve};
}

inline project::ClipCcLane make_cc_lane(project::CcMessageType type, std::uint8_t cc_number,
                                        std::vector<project::MidiCcEvent> events) {
  project::ClipCcLane lane;
  lane.id = "lane";
  lane.message_type = type;
  lane.cc_number = cc_number;
  lane.events = std::move(events);
  return lane;
}

// --- Automation ---------------------------------------------------------------------------

inline project::AutomationPoint make_automation_point(double beat, double value,
                                                      std::optional<std::string> curve = {}) {
  return project::AutomationPoint{{}, beat, value, std::move(curve)};
}

inline project::AutomationTarget make_target(std::string track_id, std::string_view kind) {
  project::AutomationTarget target;
  target.track_id = std::move(track_id);
  target.kind = std::string(kind);
  return target;
}

inline project::AutomationClip make_automation_clip(std::string id,
                                                    project::AutomationTarget target,
                                                    double start_beat, double length_beats,
                                                    std::vector<project::AutomationPoint> points) {
  project::AutomationClip clip;
  clip.id = std::move(id);
  clip.target = std::move(target);
  clip.start_beat = start_beat;
  clip.length_beats = length_beats;
  clip.points = std::move(points);
  return clip;
}

// A "midiCc" clip driving controller `cc_number` of `track_id` (on `channel` when given).
inline project::AutomationClip make_midi_cc_automation(std::string id, std::string track_id,
                                                       std::optional<std::uint8_t> cc_number,
                                                       double start_beat, double length_beats,
                                                       std::vector<project::AutomationPoint> points,
                                                       std::optional<std::uint8_t> channel = {}) {
  project::AutomationTarget target =
      make_target(std::move(track_id), project::automation_kind::kMidiCc);
  target.cc_number = cc_number;
  target.channel = channel;
  return make_automation_clip(std::move(id), std::move(target), start_beat, length_beats,
                              std::move(points));
}

// --- Projects -----------------------------------------------------------------------------

// A project at 120 bpm with one arrangement, "arr-main", which is the active one. Adding a
// track gives it an empty clip list in that arrangement.
class ProjectBuilder {
 public:
  static constexpr std::string_view kArrangementId = "arr-main";

  ProjectBuilder() {
    model_.name = "Test";
    model_.bpm = 120.0f;
    project::Arrangement arrangement;
    arrangement.id = std::string(kArrangementId);
    arrangement.name = "Main";
    model_.arrangements.push_back(std::move(arrangement));
    model_.active_arrangement_id = std::string(kArrangementId);
  }

  ProjectBuilder& add_track(project::Track track) {
    add_track_entry(std::string(project::track_id(track)));
    model_.tracks.push_back(std::move(track));
    return *this;
  }

  // Another clip list for the track in the arrangement, after the existing ones.
  ProjectBuilder& add_track_entry(std::string track_id) {
    project::ArrangementClipsForTrack entry;
    entry.track_id = std::move(track_id);
    arrangement().clips_by_track.emplace_back(std::move(entry));
    return *this;
  }

  // Adds to the track's `entry`-th clip list (0: the first), creating lists as needed.
  ProjectBuilder& add_midi_clip(std::string_view track_id, project::MidiClip clip,
                                std::size_t entry = 0) {
    track_entry(track_id, entry).midi_clips.emplace_back(std::move(clip));
    return *this;
  }

  ProjectBuilder& add_automation_clip(std::string_view track_id, project::AutomationClip clip,
                                      std::size_t entry = 0) {
    track_entry(track_id, entry).automation_clips.push_back(std::move(clip));
    return *this;
  }

  ProjectBuilder& add_chord(double start_beat, daw::Chord chord) {
    model_.chord_events.push_back(daw::ChordEvent{{}, start_beat, chord});
    return *this;
  }

  ProjectBuilder& set_scale_root(std::uint8_t root) {
    model_.scale = project::ProjectScale{root, "major"};
    return *this;
  }

  ProjectBuilder& set_bpm(float bpm) {
    model_.bpm = bpm;
    return *this;
  }

  project::ProjectModel& model() { return model_; }
  const project::ProjectModel& model() const { return model_; }
  project::Arrangement& arrangement() { return model_.arrangements.front(); }

  // The view, valid while the builder lives and is not changed.
  ProjectPlaybackView view() const { return ProjectPlaybackView::of(model_); }
  InstrumentTable instruments() const { return instrument_table_of(model_.tracks); }
  daw::TempoMap tempo_map() const { return tempo_map_of(model_); }

 private:
  project::ArrangementClipsForTrack& track_entry(std::string_view track_id, std::size_t entry) {
    std::size_t seen = 0;
    for (auto& shared : arrangement().clips_by_track) {
      if (shared->track_id != track_id) continue;
      if (seen++ == entry) return shared.mutate();
    }
    add_track_entry(std::string(track_id));
    return track_entry(track_id, entry);
  }

  project::ProjectModel model_;
};

}  // namespace korvanel::playback::testing
