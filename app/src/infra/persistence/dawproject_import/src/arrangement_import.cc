/*
 * Builds a new default project's model from a DAWproject root: tempo and meter first, then tracks
 * from Structure, then the clips of each Lanes element placed into its track's list in one main
 * arrangement. An ImportContext carries the package entries, the report counters, the audio list,
 * the map from file track ids to new ids, and the tempo map used to turn seconds into beats. That
 * tempo map is rebuilt right after the transport is read, so later conversions see the imported
 * tempo. The first invalid value fails the whole import, while unsupported time units only add
 * warnings.
 */
#include <algorithm>

#include "daw/core/uuid.h"
#include "import_context.h"
#include "import_text.h"
#include "korvanel/persistence/point_ids.h"
#include "korvanel/project/default_project.h"

namespace korvanel::dawproject {
namespace {

// The only two time units imported; effective_time_unit falls back to beats where nothing is
// stated.
constexpr std::string_view kBeats = "beats";
constexpr std::string_view kSeconds = "seconds";

// A 0..1 velocity scaled to 0..127, rounded half away from zero: 0.5 gives 63.5, which rounds to
// 64. Values above 1 give 127, and NaN gives 0.
std::uint8_t import_velocity(double vel) {
  if (std::isnan(vel)) return 0;
  return static_cast<std::uint8_t>(round_half_away(std::clamp(vel, 0.0, 1.0) * 127.0));
}

// Positions and lengths in `unit` as beats. Seconds go through the imported tempo map.
struct TimeSpan {
  double start = 0.0;
  double length = 0.0;
};

// Units other than seconds pass through unchanged. For seconds, the length is the converted end
// minus the converted start, so a tempo change inside the span is honoured. At a constant 120 bpm,
// time 1 s with duration 2 s gives start 2 and length 4.
TimeSpan span_in_beats(double time, double duration, std::string_view unit,
                       const daw::TempoMap& tempo) {
  if (unit != kSeconds) return {time, duration};
  const double start = tempo.seconds_to_quarters(time);
  return {start, tempo.seconds_to_quarters(time + duration) - start};
}

// Each child element is optional and a missing one leaves the default project's value. A Tempo
// element replaces both the bpm and the whole tempo map with a single step point at beat 0.
daw::Status import_transport(const DawprojectXmlElement& transport, project::Project& project) {
  if (const DawprojectXmlElement* tempo = transport.first_child("Tempo")) {
    auto value = required_f64_attribute(*tempo, "value");
    if (!value) return daw::fail(value.error());
    auto bpm = finite_positive(*value, "tempo");
    if (!bpm) return daw::fail(bpm.error());
    project.model.bpm = static_cast<float>(*bpm);
    project.model.tempo_map = {daw::TempoPoint{"", 0.0, *bpm, daw::TempoCurve::step}};
  }
  if (const DawprojectXmlElement* signature = transport.first_child("TimeSignature")) {
    auto numerator = required_u32_attribute(*signature, "numerator");
    if (!numerator) return daw::fail(numerator.error());
    auto denominator = required_u32_attribute(*signature, "denominator");
    if (!denominator) return daw::fail(denominator.error());
    // Zero in either part is refused; a zero denominator would make meter arithmetic meaningless.
    if (*numerator == 0 || *denominator == 0)
      return daw::fail("DAWproject time signature must be positive");
    project.model.time_signature = {*numerator, *denominator};
    project.model.time_signature_map = {daw::TimeSignaturePoint{"", 0, *numerator, *denominator}};
  }
  return {};
}

// Only RealPoint children are read; other children are skipped. Each point becomes a step point
// with an empty id, whatever interpolation the file states. Time must be finite and at least 0,
// and the value finite and above 0.
daw::Result<std::vector<daw::TempoPoint>> import_dawproject_tempo_points(
    const DawprojectXmlElement& points) {
  std::vector<daw::TempoPoint> result;
  for (const DawprojectXmlElement& point : points.children) {
    if (point.name != "RealPoint") continue;
    auto time = required_f64_attribute(point, "time");
    if (!time) return daw::fail(time.error());
    if (auto checked = finite_non_negative(*time, "tempo time"); !checked)
      return daw::fail(checked.error());
    auto value = required_f64_attribute(point, "value");
    if (!value) return daw::fail(value.error());
    if (auto checked = finite_positive(*value, "tempo"); !checked)
      return daw::fail(checked.error());
    result.push_back({"", *time, *value, daw::TempoCurve::step});
  }
  return result;
}

// The arrangement's TempoAutomation wins over the transport's. Points may sit in a Points child or
// directly under the automation. A unit other than beats, or an empty list, keeps the map set from
// Tempo, and bpm is never changed here.
daw::Status import_tempo_automation(const DawprojectXmlElement& root,
                                    const DawprojectXmlElement& transport, ImportContext& context,
                                    project::Project& project) {
  const DawprojectXmlElement* arrangement = root.first_child("Arrangement");
  const DawprojectXmlElement* automation =
      arrangement != nullptr ? arrangement->first_child("TempoAutomation") : nullptr;
  if (automation == nullptr) automation = transport.first_child("TempoAutomation");
  if (automation == nullptr) return {};
  const DawprojectXmlElement* points = automation->first_child("Points");
  if (points == nullptr) points = automation;
  const std::string_view unit =
      effective_time_unit(*points, effective_time_unit(*automation, kBeats));
  if (unit != kBeats) {
    context.warn(concat("tempo automation in time unit ", unit, " was not imported"));
    return {};
  }
  auto read = import_dawproject_tempo_points(*points);
  if (!read) return daw::fail(read.error());
  if (read->empty()) return {};
  // A stable sort keeps points sharing a beat in file order, so the later one in the file stays
  // later.
  std::stable_sort(
      read->begin(), read->end(),
      [](const daw::TempoPoint& a, const daw::TempoPoint& b) { return a.beat < b.beat; });
  project.model.tempo_map = std::move(*read);
  return {};
}

// The note unit is taken from the Notes element's own unit, then the clip's contentTimeUnit, then
// the clip's unit. Note times are first stored raw and converted only after the clip's start is
// known.
daw::Result<project::MidiClip> import_midi_clip(const DawprojectXmlElement& clip,
                                                const DawprojectXmlElement& notes,
                                                std::string_view clip_unit,
                                                ImportContext& context) {
  const std::string* content_unit = clip.attribute("contentTimeUnit");
  const std::string_view note_unit = effective_time_unit(
      notes, content_unit != nullptr ? std::string_view(*content_unit) : clip_unit);
  project::MidiClip result;
  std::vector<project::MidiNote> read;
  for (const DawprojectXmlElement& note : notes.children) {
    if (note.name != "Note") continue;
    auto key = required_u32_attribute(note, "key");
    if (!key) return daw::fail(key.error());
    // MIDI pitch is 7-bit, so any key above 127 is refused rather than truncated.
    if (*key > 127) return daw::fail(concat("DAWproject note key out of range: ", *key));
    project::MidiNote imported;
    imported.id = daw::new_uuid_v4();
    imported.pitch = static_cast<std::uint8_t>(*key);
    auto vel = required_f64_attribute(note, "vel");
    if (!vel) return daw::fail(vel.error());
    imported.velocity = import_velocity(*vel);
    auto time = required_f64_attribute(note, "time");
    if (!time) return daw::fail(time.error());
    if (auto checked = finite_non_negative(*time, "note time"); !checked)
      return daw::fail(checked.error());
    auto duration = required_f64_attribute(note, "duration");
    if (!duration) return daw::fail(duration.error());
    if (auto checked = finite_positive(*duration, "note duration"); !checked)
      return daw::fail(checked.error());
    imported.start_beat = *time;
    imported.length_beats = *duration;
    read.push_back(std::move(imported));
  }
  context.report.imported_notes += read.size();
  result.id = daw::new_uuid_v4();
  auto time = required_f64_attribute(clip, "time");
  if (!time) return daw::fail(time.error());
  if (auto checked = finite_non_negative(*time, "clip time"); !checked)
    return daw::fail(checked.error());
  auto duration = required_f64_attribute(clip, "duration");
  if (!duration) return daw::fail(duration.error());
  if (auto checked = finite_positive(*duration, "clip duration"); !checked)
    return daw::fail(checked.error());
  const TimeSpan span = span_in_beats(*time, *duration, clip_unit, context.tempo);
  result.start_beat = span.start;
  result.length_beats = span.length;
  // Seconds notes are turned into absolute seconds, converted to beats, and then made relative
  // again. At 120 bpm, a clip at beat 4 starts at 2 s; a note at 0.5 s lands at 2.5 s, which is
  // beat 5, so it sits at beat 1 in the clip.
  if (note_unit == kSeconds) {
    // Note times count from the clip's start in seconds.
    const double clip_seconds = context.tempo.quarters_to_seconds(span.start);
    for (project::MidiNote& note : read) {
      const TimeSpan beats =
          span_in_beats(clip_seconds + note.start_beat, note.length_beats, kSeconds, context.tempo);
      note.start_beat = beats.start - span.start;
      note.length_beats = beats.length;
    }
  }
  if (const std::string* name = clip.attribute("name")) result.name = *name;
  result.notes = std::move(read);
  return result;
}

// Clip elements without children are skipped silently. An unsupported unit skips one clip with a
// warning. A Notes child makes a MIDI clip, and anything else goes to audio import, whose empty
// optional means not imported rather than failed.
daw::Status import_lane_clips(const DawprojectXmlElement& lane, std::string_view lane_unit,
                              project::ArrangementClipsForTrack& entry, ImportContext& context) {
  const DawprojectXmlElement* clips = lane.first_child("Clips");
  if (clips == nullptr) return {};
  const std::string_view unit = effective_time_unit(*clips, lane_unit);
  for (const DawprojectXmlElement& clip : clips->children) {
    if (clip.name != "Clip" || clip.children.empty()) continue;
    if (unit != kBeats && unit != kSeconds) {
      context.warn(concat("clip in time unit ", unit, " was not imported"));
      continue;
    }
    if (const DawprojectXmlElement* notes = clip.first_child("Notes")) {
      auto midi = import_midi_clip(clip, *notes, unit, context);
      if (!midi) return daw::fail(midi.error());
      entry.midi_clips.emplace_back(std::move(*midi));
      ++context.report.imported_midi_clips;
      continue;
    }
    auto audio = import_dawproject_audio_clip(clip, unit, context);
    if (!audio) return daw::fail(audio.error());
    if (*audio) {
      entry.audio_clips.push_back(std::move(**audio));
      ++context.report.imported_audio_clips;
    }
  }
  return {};
}

// Only direct Lanes children of the arrangement's Lanes are read, each naming a track whose id the
// track import has put into context.track_ids. A track missing from the new clip lists is skipped
// without a warning.
daw::Status import_track_lanes(const DawprojectXmlElement& root, ImportContext& context,
                               project::Arrangement& arrangement) {
  const DawprojectXmlElement* source = root.first_child("Arrangement");
  const DawprojectXmlElement* lanes = source != nullptr ? source->first_child("Lanes") : nullptr;
  if (lanes == nullptr) return {};
  const std::string_view arrangement_unit = effective_time_unit(*lanes, kBeats);
  for (const DawprojectXmlElement& lane : lanes->children) {
    if (lane.name != "Lanes") continue;
    const std::string* track = lane.attribute("track");
    if (track == nullptr) {
      context.warn("Lanes without track reference were ignored");
      continue;
    }
    const auto mapped = context.track_ids.find(*track);
    if (mapped == context.track_ids.end()) {
      context.warn(concat("Lanes reference unknown track: ", *track));
      continue;
    }
    auto entry = std::find_if(arrangement.clips_by_track.begin(), arrangement.clips_by_track.end(),
                              [&](const auto& clips) { return clips->track_id == mapped->second; });
    if (entry == arrangement.clips_by_track.end()) continue;
    if (auto imported = import_lane_clips(lane, effective_time_unit(lane, arrangement_unit),
                                          entry->mutate(), context);
        !imported) {
      return imported;
    }
  }
  return {};
}

}  // namespace

daw::Result<DawprojectImportContent> import_dawproject_content(
    const DawprojectXmlElement& root, const DawprojectPackageEntries& entries) {
  // The public entry point never defers audio bytes.
  return import_dawproject_content(root, entries, false);
}

daw::Result<DawprojectImportContent> import_dawproject_content(
    const DawprojectXmlElement& root, const DawprojectPackageEntries& entries,
    bool defer_audio_bytes) {
  DawprojectImportContent content;
  content.project = project::new_default_project();
  project::Project& project = content.project;
  // Until the transport is read, seconds would be converted at a constant 120 bpm.
  ImportContext context{entries,
                        content.report,
                        content.audio,
                        project.extras.id,
                        {},
                        daw::TempoMap::constant(120.0)};
  context.defer_audio_bytes = defer_audio_bytes;

  if (const DawprojectXmlElement* transport = root.first_child("Transport")) {
    if (auto done = import_transport(*transport, project); !done) return daw::fail(done.error());
    if (auto done = import_tempo_automation(root, *transport, context, project); !done)
      return daw::fail(done.error());
  }
  // Rebuilt from the imported map and bpm before any clip time in seconds is converted.
  context.tempo = daw::TempoMap(project.model.tempo_map, project.model.bpm);

  const DawprojectXmlElement* structure = root.first_child("Structure");
  if (structure == nullptr) return daw::fail("DAWproject Project is missing Structure");
  // Tracks must come before lanes, because lanes look up their tracks through context.track_ids
  // and need one clip list per track.
  std::vector<project::Track> tracks;
  if (auto done = import_dawproject_track(*structure, context, tracks); !done)
    return daw::fail(done.error());
  project.model.tracks = std::move(tracks);

  project::Arrangement arrangement;
  arrangement.id = std::string(project::kDefaultArrangementId);
  arrangement.name = "Main";
  arrangement.kind = project::ArrangementKind::main;
  arrangement.clips_by_track = project::new_clips_by_track(project.model.tracks);
  if (auto done = import_track_lanes(root, context, arrangement); !done)
    return daw::fail(done.error());

  project.model.arrangements = {std::move(arrangement)};
  project.model.active_arrangement_id = std::string(project::kDefaultArrangementId);
  // Both normalizations run after every point is set, including the empty-id points added by the
  // transport and tempo imports.
  persistence::normalize_tempo_and_meter_points(project);
  project.model.normalize_tempo_and_meter_maps();
  // Counted from the final track list rather than during reading.
  content.report.imported_tracks = project.model.tracks.size();
  return content;
}

}  // namespace korvanel::dawproject
