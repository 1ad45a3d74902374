/*
 * Builds the DAWproject project.xml tree and the list of package files from a project model, and
 * builds the separate metadata tree. write_dawproject_project_xml first gives every track an id.
 * It then writes the Structure (each track's channel and VST3 devices, then the master), then the
 * Arrangement lanes, then the Transport and any tempo automation, and puts them all under Project.
 * One ExportState is passed through every step: its counter numbers each generated id in that
 * order, its track map links arrangement lanes to structure tracks, and its content collects
 * package files and warnings. Audio files are listed once per SHA-256 digest, and plugin states
 * become preset entries.
 */
#include "korvanel/dawproject/project_xml_export.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "daw/core/base64.h"
#include "korvanel/audio/clip/source_time_compiler.h"
#include "korvanel/dawproject/package_values.h"
#include "korvanel/dawproject/vst3_preset.h"
#include "korvanel/project/arrangement.h"

namespace korvanel::dawproject {
namespace {

using Element = DawprojectXmlElement;

Element element(std::string_view name) {
  Element e;
  e.name = name;
  return e;
}

std::string number(double value) {
  return format_dawproject_number(value);
}

std::string boolean(bool value) {
  return value ? "true" : "false";
}

// The 32-bit sum is the stored form's; the halving is done wide.
double normalized_pan(float pan) {
  const float clamped = std::clamp(pan, -1.0f, 1.0f);  // NaN stays NaN and is written "0"
  const float shifted = clamped + 1.0f;
  // Maps -1..1 to 0..1. A pan of -0.5 gives shifted 0.5, which is written as 0.25. Out-of-range
  // pans are clamped first, so 3.0 is written as 1.
  return static_cast<double>(shifted) * 0.5;
}

// Converts decibels to a linear amplitude factor: 0 dB gives 1, -6 dB gives about 0.501 and +6 dB
// about 1.995. Very low gains approach 0 but never reach it.
double linear_volume(float gain_db) {
  return std::pow(10.0, static_cast<double>(gain_db) / 20.0);
}

// Appends Mute, Pan and Volume after the children the channel already has, so callers add Devices
// first to keep the devices ahead of the mixer values.
Element mute_pan_volume_into(Element channel, bool mute, float pan, float gain_db) {
  return std::move(channel)
      .with_child(element("Mute").with_attr("value", boolean(mute)))
      .with_child(element("Pan")
                      .with_attr("unit", "normalized")
                      .with_attr("value", number(normalized_pan(pan))))
      .with_child(element("Volume")
                      .with_attr("unit", "linear")
                      .with_attr("value", number(linear_volume(gain_db))));
}

// Shared across one export. counter numbers every generated id in the order the export draws on
// it. track_ids maps model track ids to package ids. audio_entries holds the single entry name for
// each audio digest. content gathers the files and warnings that are returned to the caller.
struct ExportState {
  std::uint64_t counter = 0;
  daw::TextMap<std::string> track_ids;
  daw::TextMap<std::string> audio_entries;  // SHA-256 -> entry name
  DawprojectExportContent content;

  // Pre-increments, so the first id drawn is numbered 1.
  std::uint64_t next() { return ++counter; }
};

// The fields every track kind shares, with its devices in chain order.
struct TrackView {
  // These pointers refer into the track passed to view_of, so a view must not outlive that track.
  const std::string* id;
  const std::string* name;
  const std::string* color;
  bool audio;
  bool mute;
  bool solo;
  float pan;
  float gain_db;
};

template <typename T>
TrackView view_of(const T& track, bool audio) {
  return {&track.id,  &track.name, &track.color, audio,
          track.mute, track.solo,  track.pan,    track.gain_db};
}

// Writes one track's Structure element. For instrument tracks the visitor adds devices in the
// order noteFX, instrument, audioFX; audio tracks get audioFX only, and other kinds get no
// devices. Device and state ids draw on state.counter, so they come after all the track ids
// already given out.
Element structure_track(const project::Track& track, ExportState& state) {
  Element devices = element("Devices");
  auto& c = state.content;
  const TrackView view = std::visit(
      [&](const auto& t) -> TrackView {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, project::InstrumentTrack>) {
          write_dawproject_vst3_device(t.midi_processors, "noteFX", devices, c.files, c.warnings,
                                       state.counter);
          if (t.instrument) {
            write_dawproject_vst3_device({*t.instrument}, "instrument", devices, c.files,
                                         c.warnings, state.counter);
          }
          write_dawproject_vst3_device(t.effects, "audioFX", devices, c.files, c.warnings,
                                       state.counter);
          return view_of(t, false);
        } else if constexpr (std::is_same_v<T, project::AudioTrack>) {
          write_dawproject_vst3_device(t.effects, "audioFX", devices, c.files, c.warnings,
                                       state.counter);
          return view_of(t, true);
        } else {
          return view_of(t, false);
        }
      },
      track);

  // Audio tracks declare two channels; notes tracks declare zero.
  Element channel = element("Channel")
                        .with_attr("audioChannels", view.audio ? "2" : "0")
                        .with_attr("role", "regular")
                        .with_attr("solo", boolean(view.solo));
  // An empty Devices element is left out of the channel.
  if (!devices.children.empty()) channel.children.push_back(std::move(devices));
  channel = mute_pan_volume_into(std::move(channel), view.mute, view.pan, view.gain_db);
  // The id lookup relies on every track having been registered in write_dawproject_project_xml
  // before the Structure is written.
  return element("Track")
      .with_attr("color", *view.color)
      .with_attr("contentType", view.audio ? "audio" : "notes")
      .with_attr("id", state.track_ids.find(*view.id)->second)
      .with_attr("loaded", "true")
      .with_attr("name", *view.name)
      .with_child(std::move(channel));
}

// The master takes the next counter value after all structure tracks and their devices. With one
// instrument track holding one instrument with state, that value is 4. The master channel carries
// no devices.
Element master_track(const project::BusTrack& bus, ExportState& state) {
  Element channel = element("Channel").with_attr("audioChannels", "2").with_attr("role", "master");
  return element("Track")
      .with_attr("color", bus.color)
      .with_attr("contentType", "audio")
      .with_attr("id", dawproject_id("master", state.next()))
      .with_attr("name", bus.name)
      .with_child(mute_pan_volume_into(std::move(channel), bus.mute, bus.pan, bus.gain_db));
}

Element midi_clip(const project::MidiClip& clip) {
  Element notes = element("Notes");
  // Velocity is scaled from 0..127 to 0..1, so 100 is written as about 0.787. Every note is
  // written on channel 0 with rel 0.
  for (const project::MidiNote& note : project::playback_notes(clip)) {
    notes.children.push_back(element("Note")
                                 .with_attr("channel", "0")
                                 .with_attr("duration", number(note.length_beats))
                                 .with_attr("key", std::to_string(note.pitch))
                                 .with_attr("rel", "0")
                                 .with_attr("time", number(note.start_beat))
                                 .with_attr("vel", number(note.velocity / 127.0)));
  }
  Element out = element("Clip")
                    .with_attr("contentTimeUnit", "beats")
                    .with_attr("duration", number(clip.length_beats))
                    .with_attr("time", number(clip.start_beat));
  // The name attribute appears only when the clip has a name.
  if (clip.name) out.set_attribute("name", *clip.name);
  return std::move(out).with_child(std::move(notes));
}

// The warp anchors the package carries: the markers as stored; without markers, the two ends
// of the clip as the clip player maps a tempo-following clip (a Warps element needs at least
// one Warp). None when the clip plays unwarped.
std::optional<std::vector<Element>> warp_points(const project::AudioClip& clip,
                                                const PortableAudioSource& source,
                                                std::int64_t offset) {
  // Only the follow and markers modes produce anchors. Any other mode, or no warp at all, leaves
  // the clip unwarped.
  if (!clip.warp) return std::nullopt;
  const project::AudioClipWarp& warp = *clip.warp;
  if (warp.mode != project::WarpMode::follow && warp.mode != project::WarpMode::markers) {
    return std::nullopt;
  }
  const auto rate = static_cast<double>(source.sample_rate);
  std::vector<Element> points;
  // Stored markers are written as they are. For example, a marker at source frame 72000 of a 48000
  // Hz source, at beat 4 with a marker beat offset of 0.5, becomes contentTime 1.5 and time 4.5.
  if (warp.markers && !warp.markers->empty()) {
    const double beat_offset = warp.marker_beat_offset.value_or(0.0);
    for (const project::AudioWarpMarker& marker : *warp.markers) {
      points.push_back(
          element("Warp")
              .with_attr("contentTime", number(static_cast<double>(marker.source_frame) / rate))
              .with_attr("time", number(beat_offset + marker.beat)));
    }
    return points;
  }
  // When there are no markers, even in markers mode, the copy is forced to follow mode. The clip
  // player then computes anchors from the clip's start, its length and the clamped source offset.
  // Playback and source rates are set equal, so no rate conversion is applied.
  project::AudioClipWarp follow = warp;
  follow.mode = project::WarpMode::follow;
  audio::clip::WarpPlacement placement;
  placement.start_beat = clip.start_beat;
  placement.length_beats = clip.length_beats;
  placement.source_offset = offset;
  placement.source_rate = source.sample_rate;
  placement.playback_rate = source.sample_rate;
  const auto anchors = audio::clip::warp_anchors(follow, placement);
  // If the player gives no anchors, the clip is written unwarped.
  if (!anchors) return std::nullopt;
  for (const audio::clip::WarpAnchor& anchor : *anchors) {
    points.push_back(element("Warp")
                         .with_attr("contentTime", number(anchor.source_frame / rate))
                         .with_attr("time", number(anchor.beat)));
  }
  return points;
}

// Writes one arrangement audio clip as an outer Clip timed in beats. It wraps a Clips list holding
// one Clip timed in seconds, whose Audio points at the package entry. That Audio is wrapped in
// Warps when warp_points returns anchors.
daw::Result<Element> audio_clip(const project::AudioClip& clip, const PortableAudioSources& sources,
                                ExportState& state) {
  const std::string key = portable_audio_key(clip.audio_file);
  const auto found = sources.find(key);
  // If the caller did not resolve a clip's source, the whole export fails rather than skipping the
  // clip.
  if (found == sources.end()) {
    return daw::fail("audio source was not resolved for portable export: " + key);
  }
  const PortableAudioSource& source = found->second;
  // A zero rate would divide by zero below. Zero channels or a non-finite duration cannot be
  // described in the Audio element.
  if (source.sample_rate == 0 || source.channels == 0 || !std::isfinite(source.duration_seconds)) {
    return daw::fail("invalid audio metadata for: " + key);
  }

  // Entries are keyed by content digest, so two clips whose files hold the same bytes share one
  // package entry, named after the first clip's path. The file is queued for copying only the
  // first time its digest is seen.
  auto [entry, added] = state.audio_entries.try_emplace(source.sha256);
  if (added) {
    entry->second = dawproject_audio_entry_name(source.sha256, clip.audio_file.path);
    DawprojectPackageFile file;
    file.entry_name = entry->second;
    file.source_file = source.path;
    file.source_size = source.size_bytes;
    state.content.files.push_back(std::move(file));
  }

  const auto rate = static_cast<double>(source.sample_rate);
  std::int64_t offset = clip.source_offset_samples;
  // A negative offset is clamped to 0 and reported as a warning instead of failing the export.
  if (offset < 0) {
    offset = 0;
    state.content.warnings.push_back("audio clip " + clip.id +
                                     " negative source offset was clamped");
  }
  Element content = element("Clip").with_attr("contentTimeUnit", "seconds");
  if (clip.fade_in_samples)
    content.set_attribute("fadeInTime", number(*clip.fade_in_samples / rate));
  if (clip.fade_out_samples) {
    content.set_attribute("fadeOutTime", number(*clip.fade_out_samples / rate));
  }
  content.set_attribute("fadeTimeUnit", "seconds");
  // Fades and the play start are converted from samples to seconds: an offset of 24000 at 48000 Hz
  // gives playStart 0.5.
  content.set_attribute("playStart", number(static_cast<double>(offset) / rate));
  // The inner clip starts at 0 in its own seconds; the clip's placement in beats is carried on the
  // outer clip.
  content.set_attribute("time", "0");

  Element audio = element("Audio")
                      .with_attr("channels", std::to_string(source.channels))
                      .with_attr("duration", number(source.duration_seconds))
                      .with_attr("sampleRate", std::to_string(source.sample_rate))
                      .with_child(element("File").with_attr("path", entry->second));
  // With anchors, Audio comes first inside Warps, followed by the Warp points in order.
  if (auto points = warp_points(clip, source, offset)) {
    Element warps = element("Warps")
                        .with_attr("contentTimeUnit", "seconds")
                        .with_attr("timeUnit", "beats")
                        .with_child(std::move(audio));
    for (Element& point : *points)
      warps.children.push_back(std::move(point));
    content.children.push_back(std::move(warps));
  } else {
    content.children.push_back(std::move(audio));
  }

  Element outer = element("Clip")
                      .with_attr("duration", number(clip.length_beats))
                      .with_attr("time", number(clip.start_beat));
  if (clip.name) outer.set_attribute("name", *clip.name);
  return std::move(outer).with_child(element("Clips").with_child(std::move(content)));
}

// Picks the active arrangement and falls back to the first one. It returns null only when there
// are no arrangements.
const project::Arrangement* exported_arrangement(const project::ProjectModel& model) {
  if (const auto* active =
          project::find_active_arrangement(model.arrangements, model.active_arrangement_id)) {
    return active;
  }
  return model.arrangements.empty() ? nullptr : &model.arrangements.front();
}

// Builds one Lanes child per track that has clips, and refers to the track by its package id.
// Tracks missing from track_ids are skipped, as are MIDI takes and audio clips on a take lane. A
// track whose clips are all takes gets no lane. The first audio clip error aborts the arrangement
// with that error. No counter values are drawn here.
daw::Result<Element> arrangement(const project::Project& project,
                                 const PortableAudioSources& sources, ExportState& state) {
  Element lanes = element("Lanes").with_attr("timeUnit", "beats");
  // When there is no arrangement, an empty Lanes element is still written.
  const project::Arrangement* exported = exported_arrangement(project.model);
  if (exported != nullptr) {
    for (const auto& shared : exported->clips_by_track) {
      const project::ArrangementClipsForTrack& entry = shared.get();
      const auto track = state.track_ids.find(entry.track_id);
      if (track == state.track_ids.end()) continue;
      Element clips = element("Clips");
      for (const auto& midi : entry.midi_clips) {
        if (!project::is_take(midi.get())) clips.children.push_back(midi_clip(midi.get()));
      }
      for (const project::AudioClip& clip : entry.audio_clips) {
        if (clip.take_lane_id) continue;
        auto written = audio_clip(clip, sources, state);
        if (!written) return daw::fail(std::move(written).error());
        clips.children.push_back(*std::move(written));
      }
      if (clips.children.empty()) continue;
      lanes.children.push_back(
          element("Lanes").with_attr("track", track->second).with_child(std::move(clips)));
    }
  }
  return element("Arrangement").with_child(std::move(lanes));
}

}  // namespace

// Source kind and path together form the key, so project:a.wav and app:a.wav are looked up
// separately.
std::string portable_audio_key(const project::AudioFileRef& ref) {
  return ref.source + ":" + ref.path;
}

// Appends one Vst3Plugin per slot, in slot order, and each takes the next counter value for its
// id. The name falls back from the display name to the plugin name to a fixed text. When the slot
// holds state, the component state and any controller state are decoded strictly and packed into a
// preset. A decode or packing failure adds a warning and keeps the device without a State.
void write_dawproject_vst3_device(const std::vector<project::TrackPlugin>& slots,
                                  std::string_view role, DawprojectXmlElement& devices,
                                  std::vector<DawprojectPackageFile>& files,
                                  std::vector<std::string>& warnings, std::uint64_t& counter) {
  for (const project::TrackPlugin& slot : slots) {
    const std::string& class_id =
        std::visit([](const auto& identifier) -> const std::string& { return identifier.class_id; },
                   slot.identifier);
    Element device =
        element("Vst3Plugin")
            .with_attr("deviceID", class_id)
            .with_attr("deviceName", slot.display_name  ? *slot.display_name
                                     : slot.plugin_name ? *slot.plugin_name
                                                        : "VST3 Plug-in")
            .with_attr("deviceRole", role)
            .with_attr("id", dawproject_id("device", ++counter))
            .with_attr("loaded", "true")
            .with_child(element("Enabled").with_attr("value", boolean(!slot.bypassed)));
    if (slot.vendor_name) device.set_attribute("deviceVendor", *slot.vendor_name);

    if (slot.state_base64) {
      auto preset = [&]() -> daw::Result<std::vector<unsigned char>> {
        auto component = daw::base64_decode_strict(*slot.state_base64);
        if (!component) return daw::fail(std::move(component).error());
        std::optional<std::vector<std::uint8_t>> controller;
        if (slot.controller_state_base64) {
          auto decoded = daw::base64_decode_strict(*slot.controller_state_base64);
          if (!decoded) return daw::fail(std::move(decoded).error());
          controller = *std::move(decoded);
        }
        std::optional<std::span<const unsigned char>> controller_span;
        // The span borrows controller's bytes, which stay alive until write_vst3_preset returns
        // inside this lambda.
        if (controller) controller_span = std::span<const unsigned char>(*controller);
        return write_vst3_preset(class_id, *component, controller_span);
      }();
      if (!preset) {
        warnings.push_back("plugin " + slot.id + " state was omitted: " + preset.error());
      } else {
        // The state id is drawn only on success, so a failed state leaves no gap in the numbering.
        const std::string state_id = dawproject_id("state", ++counter);
        DawprojectPackageFile file;
        file.entry_name = dawproject_preset_entry_name(state_id);
        file.bytes = *std::move(preset);
        device.children.push_back(element("State").with_attr("path", file.entry_name));
        files.push_back(std::move(file));
      }
    }
    devices.children.push_back(std::move(device));
  }
}

// The steps run in a fixed order because every id comes from one counter. Track ids come first
// (1..n), then devices and states while the Structure is written, then the master, then the tempo.
// Any failure returns the error and no content.
daw::Result<DawprojectExportContent> write_dawproject_project_xml(
    const project::Project& project, const PortableAudioSources& sources) {
  const project::ProjectModel& model = project.model;
  ExportState state;
  // Two tracks with one id would give the package a repeated XML id, which readers refuse.
  for (const project::Track& track : model.tracks) {
    const std::string& id = project::track_id(track);
    if (!state.track_ids.try_emplace(id, dawproject_id("track", state.next())).second) {
      return daw::fail("duplicate track id: " + id);
    }
  }

  Element structure = element("Structure");
  for (const project::Track& track : model.tracks) {
    structure.children.push_back(structure_track(track, state));
  }
  // The master is always the last Structure track, even in a project with no tracks.
  structure.children.push_back(master_track(model.master_bus, state));

  auto arranged = arrangement(project, sources, state);
  if (!arranged) return daw::fail(std::move(arranged).error());
  Element arrangement_element = *std::move(arranged);

  const std::string tempo_id = dawproject_id("tempo", state.next());
  Element transport =
      element("Transport")
          .with_child(element("Tempo")
                          .with_attr("id", tempo_id)
                          .with_attr("unit", "bpm")
                          .with_attr("value", number(static_cast<double>(model.bpm))))
          .with_child(
              element("TimeSignature")
                  .with_attr("denominator", std::to_string(model.time_signature.denominator))
                  .with_attr("numerator", std::to_string(model.time_signature.numerator)));

  // A map with fewer than two points writes only the Transport tempo. Otherwise the automation
  // targets the tempo's id and is appended after the lanes inside the Arrangement.
  if (model.tempo_map.size() >= 2) {
    Element automation = element("TempoAutomation")
                             .with_attr("unit", "bpm")
                             .with_child(element("Target").with_attr("parameter", tempo_id));
    for (const project::TempoPoint& point : model.tempo_map) {
      automation.children.push_back(element("RealPoint")
                                        .with_attr("time", number(point.beat))
                                        .with_attr("value", number(point.bpm)));
    }
    arrangement_element.children.push_back(std::move(automation));
  }

  state.content.project =
      element("Project")
          .with_attr("version", "1.0")
          .with_child(
              element("Application").with_attr("name", "Korvanel").with_attr("version", "0.2.4"))
          .with_child(std::move(transport))
          .with_child(std::move(structure))
          .with_child(std::move(arrangement_element));
  return std::move(state.content);
}

// The metadata holds only the project name as its Title, which may be empty.
DawprojectXmlElement dawproject_metadata(const project::Project& project) {
  Element title = element("Title");
  title.text = project.model.name;
  return element("MetaData").with_child(std::move(title));
}

}  // namespace korvanel::dawproject
