/*
 * Builds one large, fixed project for the benchmarks by starting from the new-project defaults and
 * replacing its tracks and main arrangement clips with generated ones. make() first fills the
 * tempo, meter and chord maps, then the return buses, then the tracks, and only then each track's
 * clip list, so buses and tracks exist before anything names them. Every random choice is drawn in
 * call order from the single engine `random_`, which starts from a fixed seed. A new Generator
 * therefore always yields the same project, but reordering or adding any call to uuid(), unit() or
 * below() changes everything generated after it.
 */
#pragma once

// The large project the project and mirror benchmarks share (about 100 MB in its pretty form),
// generated deterministically from the new-project defaults: instrument, MIDI and audio tracks
// with plug-ins, lanes and sends, thousands of MIDI clips holding hand-written and recorded
// notes and controller lanes, audio clips with gain envelopes, warp markers and crossfades,
// automation clips, tempo and meter changes and chords.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "daw/core/uuid.h"
#include "korvanel/project/default_project.h"
#include "korvanel/project/project.h"

namespace korvanel::bench {

namespace project = korvanel::project;

// Generates 52 tracks. The 28 instrument and 10 MIDI tracks get 64 MIDI clips each (2432 in all),
// and the 14 audio tracks get 48 audio clips each (672). Every track also gets 6 automation clips.
constexpr std::size_t kInstrumentTracks = 28;
constexpr std::size_t kMidiTracks = 10;
constexpr std::size_t kAudioTracks = 14;
constexpr std::size_t kMidiClipsPerTrack = 64;
constexpr std::size_t kAudioClipsPerTrack = 48;
constexpr std::size_t kAutomationClipsPerTrack = 6;
// MIDI clips are laid end to end at this length, so the 64 clips of a track span beats 0 to 1024.
constexpr double kClipBeats = 16.0;

class Generator {
 public:
  project::Project make() {
    // front() below relies on the default project having at least one arrangement.
    project::Project result = project::new_default_project();
    project::ProjectModel& model = result.model;
    model.name = "Benchmark \"Suite\" / large";
    model.length_bars = 1200;
    add_tempo_and_meter(model);
    add_chords(model);
    // Drops the default project's tracks so that only generated ones remain.
    model.tracks.clear();
    add_return_buses(model);
    for (std::size_t i = 0; i < kInstrumentTracks; ++i)
      model.tracks.push_back(instrument(i));
    for (std::size_t i = 0; i < kMidiTracks; ++i)
      model.tracks.push_back(midi(i));
    for (std::size_t i = 0; i < kAudioTracks; ++i)
      model.tracks.push_back(audio(i));
    // MIDI tracks get no entry in the mixer outputs; every other track and, through
    // add_return_buses, every bus is routed to "main".
    for (const project::Track& track : model.tracks) {
      model.timeline_order.push_back(project::track_id(track));
      if (!std::holds_alternative<project::MidiTrack>(track)) {
        model.mixer_routing.outputs[project::track_id(track)] = "main";
      }
    }

    project::Arrangement& main = model.arrangements.front();
    // Clears the default clip lists so that main.clips_by_track lines up one to one, in order,
    // with model.tracks.
    main.clips_by_track.clear();
    for (const project::Track& track : model.tracks) {
      main.clips_by_track.emplace_back(clips_for(track));
    }
    main.loop_range = project::ArrangementLoopRange{16.0, 48.0, true};
    // A scratch version sharing the first tracks' clip lists, as a duplicated arrangement does.
    project::Arrangement scratch;
    scratch.id = "arr-scratch";
    scratch.name = "Scratch";
    scratch.kind = project::ArrangementKind::scratch;
    scratch.clips_by_track.assign(main.clips_by_track.begin(), main.clips_by_track.begin() + 4);
    model.arrangements.push_back(std::move(scratch));

    result.extras.loaded_libs.push_back({"factory", "drums.lib"});
    result.extras.notes = "Mix notes:\n\tbass too loud in the bridge; \"vox\" needs de-essing";
    return result;
  }

 private:
  // Fills 16 random bytes, then sets the version and variant bits of a version-4 UUID before
  // turning them into text.
  std::string uuid() {
    std::array<std::uint8_t, 16> bytes{};
    for (std::uint8_t& byte : bytes)
      byte = static_cast<std::uint8_t>(random_());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return daw::uuid_text(bytes);
  }
  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
  // Returns a value in 0..n-1 by taking a modulo, so n must be positive; below(60), for example,
  // gives 0 to 59.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  void add_tempo_and_meter(project::ProjectModel& model) {
    // Adds 23 tempo changes, one every 64 beats from beat 64 to beat 1472, each between 96 and
    // just under 156 BPM. Every third change is a linear curve and the rest are steps.
    for (int i = 1; i < 24; ++i) {
      model.tempo_map.push_back({uuid(), 64.0 * i, 96.0 + below(60) + unit(),
                                 i % 3 == 0 ? daw::TempoCurve::linear : daw::TempoCurve::step});
    }
    // Adds 13 meter changes, at bars 16, 112 and so on up to 1168. The numerator is 3 to 7, and
    // the denominator is 4 or 8 from the shift by 0 or 1.
    for (std::uint32_t bar = 16; bar < 1200; bar += 96) {
      model.time_signature_map.push_back({uuid(), bar, 3 + below(5), 4u << below(2)});
    }
  }

  void add_chords(project::ProjectModel& model) {
    // Adds 600 chords 8 beats apart, each with a root from 0 to 11 and one of the first four
    // qualities. Every fifth chord also gets a bass note.
    for (int i = 0; i < 600; ++i) {
      daw::Chord chord{static_cast<std::uint8_t>(below(12)),
                       static_cast<daw::ChordQuality>(below(4)), std::nullopt};
      if (i % 5 == 0) chord.bass = static_cast<std::uint8_t>(below(12));
      model.chord_events.push_back({uuid(), 8.0 * i, chord});
    }
  }

  void add_return_buses(project::ProjectModel& model) {
    for (int i = 0; i < 4; ++i) {
      project::BusTrack bus;
      bus.id = "return-" + std::to_string(i);
      bus.name = i % 2 == 0 ? "Reverb Hall" : "Delay 1/8";
      bus.color = "#55aa88";
      bus.role = project::BusRoleReturn{};
      // Each bus gets one effect with the id "return-N-fx". The sends made in common() point at
      // these bus ids.
      bus.effects.push_back(plugin(bus.id + "-fx", 2));
      model.return_buses.push_back(std::move(bus));
      model.mixer_routing.outputs[model.return_buses.back().id] = "main";
    }
  }

  project::TrackPlugin plugin(std::string id, int variant) {
    static const char* const kNames[] = {"Surge XT", "Vital", "Valhalla Room", "Pro-Q 3"};
    project::TrackPlugin slot;
    slot.id = std::move(id);
    // The plug-in name follows variant % 4, while the identifier's number uses the whole variant.
    // For example, variant 5 picks the second name with the number 1005.
    slot.identifier = daw::plugin::Vst3PluginIdentifier{
        "/usr/lib/vst3/" + std::string(kNames[variant % 4]) + ".vst3",
        "ABCDEF01" + std::to_string(1000 + variant) + "23456789ABCDEF0123"};
    std::string state;
    // Builds a 700-character state by stepping through the 16-character table 7 places at a time
    // from the variant. Because 7 and 16 share no factor, each run of 16 characters uses every
    // entry once.
    for (int i = 0; i < 700; ++i)
      state += "QUJDRGVmZ2hpams="[(i * 7 + variant) % 16];
    slot.state_base64 = std::move(state);
    slot.display_name = kNames[variant % 4];
    slot.plugin_name = kNames[variant % 4];
    slot.vendor_name = "Vendor";
    return slot;
  }

  project::AutomationTarget target(const std::string& track_id, int which) {
    project::AutomationTarget t;
    t.track_id = track_id;
    // The kind cycles with which % 3. Only the plug-in parameter case fills the instance,
    // parameter and label fields, with the parameter id 1000 + which; for example, which = 2 gives
    // 1002.
    switch (which % 3) {
      case 0:
        t.kind = "gain";
        break;
      case 1:
        t.kind = "pan";
        break;
      default:
        t.kind = "pluginParam";
        t.plugin_instance_id = track_id + "-fx0";
        t.param_id = 1000 + static_cast<std::uint32_t>(which);
        t.label = "Cutoff";
    }
    return t;
  }

  // The three track types share these fields but have no common base, so the setup is a template.
  // Track index 5 becomes id "inst-5", name "inst 6", and sends to "return-1".
  template <typename T>
  void common(T& track, const std::string& prefix, std::size_t index) {
    track.id = prefix + "-" + std::to_string(index);
    track.name = prefix + " " + std::to_string(index + 1);
    track.color = "#4f8cff";
    track.gain_db = static_cast<float>(-6.0 * unit());
    track.pan = static_cast<float>(unit() - 0.5);
    track.sends.push_back({"return-" + std::to_string(index % 4), -12.0f, true});
    // The three lanes get targets 0, 1 and 2, so each track has one gain, one pan and one plug-in
    // parameter lane.
    for (int lane = 0; lane < 3; ++lane) {
      track.automation_lanes.push_back(
          {track.id + "-lane-" + std::to_string(lane), "Lane", target(track.id, lane), false});
    }
    track.take_lanes.push_back({track.id + "-take", "Takes"});
  }

  project::Track instrument(std::size_t index) {
    project::InstrumentTrack track;
    common(track, "inst", index);
    track.instrument = plugin(track.id + "-synth", static_cast<int>(index));
    track.effects.push_back(plugin(track.id + "-fx0", 3));
    track.midi_processors.push_back(plugin(track.id + "-arp", 1));
    track.cc_lanes.push_back({track.id + "-cc1", daw::midi::CcMessageType::Cc, 1, "Mod wheel"});
    track.initial_program = project::InitialProgram{true, 0, std::nullopt, 12};
    return track;
  }

  project::Track midi(std::size_t index) {
    // Starts from the default MIDI track, then common() overwrites its empty id and name.
    project::MidiTrack track = project::new_default_track("", "", "", 0);
    common(track, "midi", index);
    track.midi_channel = static_cast<std::uint8_t>(index % 16);
    track.midi_output = "IAC Driver Bus 1";
    track.key_labels = {{"36", "Kick"}, {"38", "Snare"}, {"42", "Hat"}};
    return track;
  }

  project::Track audio(std::size_t index) {
    project::AudioTrack track;
    common(track, "audio", index);
    track.effects.push_back(plugin(track.id + "-fx0", 3));
    track.monitor_mode = "auto";
    return track;
  }

  project::MidiNote note(double clip_beats, bool recorded) {
    project::MidiNote n;
    n.id = uuid();
    n.pitch = static_cast<std::uint8_t>(24 + below(84));
    n.velocity = static_cast<std::uint8_t>(1 + below(127));
    // Recorded notes start anywhere in [0, 16) beats and last from 0.05 to 1.05 beats. Written
    // notes start on a sixteenth grid from 0 to 15.75 and last from 0.25 to 2 beats.
    if (recorded) {
      // Played in: full-precision positions and lengths.
      n.start_beat = unit() * clip_beats;
      n.length_beats = 0.05 + unit();
    } else {
      n.start_beat = 0.25 * below(static_cast<std::uint32_t>(clip_beats * 4));
      n.length_beats = 0.25 * (1 + below(8));
    }
    return n;
  }

  project::MidiClip midi_clip(std::size_t index) {
    project::MidiClip clip;
    clip.id = uuid();
    clip.start_beat = kClipBeats * static_cast<double>(index);
    clip.length_beats = kClipBeats;
    clip.name = "Clip " + std::to_string(index + 1);
    // Clips 0, 3, 6 and so on are recorded. Each clip holds 100 to 159 notes.
    const bool recorded = index % 3 == 0;
    const std::uint32_t count = 100 + below(60);
    clip.notes.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
      clip.notes.push_back(note(kClipBeats, recorded));
    // Every fourth clip gets one controller lane of 24 events half a beat apart; every fourth
    // event holds its value and the others are linear.
    if (index % 4 == 0) {
      project::ClipCcLane lane;
      lane.id = uuid();
      lane.cc_number = 1;
      for (int i = 0; i < 24; ++i) {
        lane.events.push_back({uuid(), 0.5 * i, static_cast<std::uint16_t>(below(128)),
                               i % 4 == 0 ? project::CcCurve::hold : project::CcCurve::linear});
      }
      clip.cc_lanes.push_back(std::move(lane));
    }
    // Clips 5, 15, 25 and so on carry code and 32 rendered notes. Their rendered controller lanes
    // are set but left empty.
    if (index % 10 == 5) {
      // Generated material: code and what it rendered.
      clip.code = "notes = arpeggio(chord('Cmaj7'), rate = 1/16)\n";
      clip.rendered_notes = std::vector<project::MidiNote>();
      for (int i = 0; i < 32; ++i)
        clip.rendered_notes->push_back(note(kClipBeats, false));
      clip.rendered_cc_lanes = std::vector<project::ClipCcLane>();
      clip.render_contract_version = 2;
    }
    return clip;
  }

  project::AudioClip audio_clip(std::size_t index) {
    project::AudioClip clip;
    clip.id = uuid();
    // Clip i starts at beat 8i and lasts 9 beats, so it overlaps the next clip by one beat.
    clip.start_beat = 8.0 * static_cast<double>(index);
    clip.length_beats = 9.0;  // overlaps the next clip: room for a crossfade
    clip.audio_file = {"project", "recordings/take-" + std::to_string(index) + ".wav",
                       std::string(64, 'a' + static_cast<char>(index % 6))};
    // The source offset cycles through 0 to 4 times 44100 samples.
    clip.source_offset_samples = 44100 * static_cast<std::int64_t>(index % 5);
    clip.gain_db = static_cast<float>(-3.0 * unit());
    clip.fade_in_samples = 441;
    clip.fade_out_samples = 882;
    clip.fade_in_curve = project::FadeCurve::equal_power;
    std::vector<project::AudioClipGainPoint> envelope;
    // Adds 12 gain points 0.75 beats apart, from beat 0 to 8.25, each between -12 and 0 dB.
    for (int i = 0; i < 12; ++i) {
      envelope.push_back({uuid(), 0.75 * i, static_cast<float>(-12.0 * unit())});
    }
    clip.gain_envelope = std::move(envelope);
    project::AudioClipWarp warp;
    warp.mode = project::WarpMode::markers;
    warp.source_bpm = 121.5;
    warp.source_bpm_confidence = 0.875;
    warp.markers = std::vector<project::AudioWarpMarker>();
    // Marker i sits at sample 22050i + 7i and beat i + 0.01; for example, marker 2 is at sample
    // 44114 and beat 2.01.
    for (std::uint64_t i = 0; i < 8; ++i) {
      warp.markers->push_back({uuid(), 22050 * i + i * 7, 1.0 * static_cast<double>(i) + 0.01});
    }
    clip.warp = std::move(warp);
    clip.name = "Take " + std::to_string(index + 1);
    return clip;
  }

  project::AutomationClip automation_clip(const std::string& track_id, std::size_t index) {
    project::AutomationClip clip;
    clip.id = uuid();
    clip.name = "Automation " + std::to_string(index);
    // Clip i uses the same target kind as lane i % 3 from common(), so each clip's lane_id names a
    // lane with a matching target.
    clip.target = target(track_id, static_cast<int>(index));
    // The six clips per track run back to back over beats 0 to 384.
    clip.start_beat = 64.0 * static_cast<double>(index);
    clip.length_beats = 64.0;
    clip.lane_id = track_id + "-lane-" + std::to_string(index % 3);
    for (int i = 0; i < 96; ++i) {
      // Points fall at random positions in [0, 64) with values in [0, 1). Every seventh point
      // carries the curve name "exp".
      clip.points.push_back({uuid(), 64.0 * unit(), unit(),
                             i % 7 == 0 ? std::optional<std::string>("exp") : std::nullopt});
    }
    return clip;
  }

  project::SharedRecord<project::ArrangementClipsForTrack> clips_for(const project::Track& track) {
    project::ArrangementClipsForTrack entry;
    entry.track_id = project::track_id(track);
    // Audio tracks get audio clips plus 47 crossfades, one between each clip and the one before
    // it. Instrument and MIDI tracks get MIDI clips instead, and every track gets automation
    // clips.
    if (std::holds_alternative<project::AudioTrack>(track)) {
      for (std::size_t i = 0; i < kAudioClipsPerTrack; ++i) {
        entry.audio_clips.push_back(audio_clip(i));
        if (i > 0) {
          entry.audio_crossfades.push_back({uuid(), entry.audio_clips[i - 1].id,
                                            entry.audio_clips[i].id, 0.5,
                                            project::FadeCurve::equal_power});
        }
      }
    } else {
      for (std::size_t i = 0; i < kMidiClipsPerTrack; ++i) {
        entry.midi_clips.emplace_back(midi_clip(i));
      }
    }
    for (std::size_t i = 0; i < kAutomationClipsPerTrack; ++i) {
      entry.automation_clips.push_back(automation_clip(entry.track_id, i));
    }
    return project::SharedRecord<project::ArrangementClipsForTrack>(std::move(entry));
  }

  // The only source of randomness in the generator. Its fixed seed is what makes the generated
  // project repeatable from run to run.
  std::mt19937_64 random_{20240611};
};

}  // namespace korvanel::bench
