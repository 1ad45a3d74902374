/*
 * Builds the same project on every call: make walks 200 track indices, makes each an instrument or
 * a MIDI track by its index, gives automation clips to the first automated_tracks instrument
 * tracks, and fills every track with 50 clips from clip. Every pitch, velocity and note length
 * comes from one generator seeded inside make, so the generated data repeats exactly from call to
 * call. Ids come from uuid_like with a kind number (1 tracks, 2 clips, 3 notes, 4 automation
 * clips) and a running index.
 */
#pragma once

// The runtime benchmarks' project: 200 tracks holding a million notes (three of every five
// tracks instrument tracks, the rest MIDI tracks on one of four output ports, 50 clips of 100
// notes per track), gain and pan automation clips on the instrument tracks. Deterministic, ids
// in the page's form.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "korvanel/project/project.h"
#include "uuid_like.h"

namespace korvanel::bench {

struct MillionNoteProject {
  static constexpr std::size_t kTracks = 200;
  static constexpr std::size_t kClipsPerTrack = 50;
  static constexpr std::size_t kNotesPerClip = 100;
  // 200 × 50 × 100 = 1,000,000 notes.
  static constexpr std::size_t kNotes = kTracks * kClipsPerTrack * kNotesPerClip;
  static constexpr double kClipBeats = 16.0;

  // Instrument tracks that get the gain and pan clips, from the first; all by default.
  std::size_t automated_tracks = std::numeric_limits<std::size_t>::max();

  // Indices 0, 1 and 2 of every five are instrument tracks and 3 and 4 are MIDI tracks, so 120 of
  // the 200 tracks are instrument tracks.
  static bool is_instrument_track(std::size_t index) { return index % 5 < 3; }

  // The model starts from the default and has its tracks and arrangements replaced, so nothing
  // from the default project survives except the remaining settings.
  project::Project make() const {
    std::mt19937_64 random(20240917);
    project::Project result{project::ProjectModel::new_default(), {}};
    project::ProjectModel& model = result.model;
    model.bpm = 120.0f;
    // Assuming four beats to a bar: 16 beats × 50 clips / 4 = 200 bars, exactly the span of the
    // clips.
    model.length_bars = static_cast<std::uint32_t>(kClipBeats * kClipsPerTrack / 4);
    model.tracks.clear();
    project::Arrangement arrangement;
    arrangement.id = "arr-main";
    // Runs across all tracks, so the 10,000 clips get indices 0 to 9999.
    std::uint64_t clip_id = 0;
    std::size_t automated = 0;
    for (std::size_t t = 0; t < kTracks; ++t) {
      const std::string track_id = uuid_like(1, t);
      project::ArrangementClipsForTrack entry;
      entry.track_id = track_id;
      if (is_instrument_track(t)) {
        project::InstrumentTrack track;
        track.id = track_id;
        track.instrument.emplace();
        track.instrument->id = track_id + "-synth";
        model.tracks.emplace_back(std::move(track));
        // Counts automated instrument tracks; with the default maximum every one of the 120 gets a
        // gain and a pan clip, and with 0 none do.
        if (automated < automated_tracks) {
          ++automated;
          // The automation ids come from the track index (2t and 2t + 1), not from the count, so
          // they stay apart even when only some tracks are automated.
          entry.automation_clips.push_back(automation(track_id, "gain", 2 * t));
          entry.automation_clips.push_back(automation(track_id, "pan", 2 * t + 1));
        }
      } else {
        project::MidiTrack track;
        track.id = track_id;
        track.midi_channel = static_cast<std::uint8_t>(t % 16);
        // The MIDI tracks spread over port-0 to port-3; the channel follows the index modulo 16.
        track.midi_output = "port-" + std::to_string(t % 4);
        model.tracks.emplace_back(std::move(track));
      }
      for (std::size_t c = 0; c < kClipsPerTrack; ++c) {
        entry.midi_clips.emplace_back(
            clip(random, clip_id++, static_cast<double>(c) * kClipBeats));
      }
      arrangement.clips_by_track.emplace_back(std::move(entry));
    }
    // The single arrangement replaces the default list, and the active id names it.
    model.arrangements = {std::move(arrangement)};
    model.active_arrangement_id = "arr-main";
    return result;
  }

 private:
  static project::MidiClip clip(std::mt19937_64& random, std::uint64_t id, double start) {
    project::MidiClip clip;
    clip.id = uuid_like(2, id);
    clip.start_beat = start;
    clip.length_beats = kClipBeats;
    clip.notes.reserve(kNotesPerClip);
    for (std::size_t n = 0; n < kNotesPerClip; ++n) {
      project::MidiNote note;
      // id × 100 + n gives each of the million notes its own index, 0 to 999,999.
      note.id = uuid_like(3, id * kNotesPerClip + n);
      // Pitches 36 to 83 and velocities 40 to 119.
      note.pitch = static_cast<std::uint8_t>(36 + random() % 48);
      note.velocity = static_cast<std::uint8_t>(40 + random() % 80);
      // Starts are 0.16 beats apart, 0 to 15.84.
      note.start_beat = static_cast<double>(n) * kClipBeats / kNotesPerClip;
      // Lengths are 0.125, 0.25, 0.375 or 0.5 beats, so the last note ends by 16.34, past the
      // clip's 16 beats.
      note.length_beats = 0.125 + static_cast<double>(random() % 4) * 0.125;
      clip.notes.push_back(std::move(note));
    }
    return clip;
  }

  // A 64-beat clip of 32 held values, as the page draws them.
  static project::AutomationClip automation(const std::string& track_id, const char* kind,
                                            std::uint64_t id) {
    project::AutomationClip clip;
    clip.id = uuid_like(4, id);
    clip.target.track_id = track_id;
    clip.target.kind = kind;
    clip.start_beat = 0.0;
    clip.length_beats = 64.0;
    // Points sit 2 beats apart from 0 to 62, with values cycling 0, 0.125 … 0.875 every eight
    // points.
    for (int p = 0; p < 32; ++p) {
      clip.points.push_back(
          project::AutomationPoint{{}, p * 2.0, (p % 8) / 8.0, std::string("hold")});
    }
    return clip;
  }
};

}  // namespace korvanel::bench
