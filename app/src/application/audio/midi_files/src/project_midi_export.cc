/*
 * Renders a project's MIDI tracks into a format 1 Standard MIDI File and writes it.
 * render_project_midi_file first builds the conductor track from the project's tempo and meter
 * maps. It then adds one track per MIDI track that midi_export_track_filter lets through. Each of
 * these tracks gathers ExportEvents in beats from its initial program and the clips of the active
 * arrangement, and only then converts beats to ticks. A loop region cuts and shifts both kinds of
 * track to start at 0. Fixed ranks order the events that share a beat.
 */
#include "korvanel/audio/midi_files/project_midi_export.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "daw/core/tempo_map.h"
#include "daw/core/time_signature_map.h"
#include "daw/midi/smf_writer.h"
#include "korvanel/audio/midi_files/midi_file_commands.h"
#include "smf_time.h"

namespace korvanel::audio::midi_files {
namespace {

using daw::midi::SmfEvent;
using daw::midi::SmfEventKind;
using daw::midi::SmfTrack;
using protocol::MidiExportRegion;
using protocol::MidiExportSource;
using project::CcCurve;
using project::CcMessageType;

// The largest 14-bit pitch bend value, 16383.
constexpr std::uint16_t kMaxBend = 0x3FFF;
constexpr double kRampStep = 0.25;
constexpr double kCurveStep = 1.0 / 24.0;

// ---- conductor ----

struct ConductorEvent {
  // A tempo (microseconds per quarter) or a meter (numerator and power of two of the denominator)
  // at a beat; the defaults stand for 4/4.
  double beat = 0.0;
  bool is_tempo = true;
  std::uint32_t micros = 0;
  std::uint8_t numerator = 4;
  std::uint8_t denominator_power = 2;
};

ConductorEvent tempo_event(double beat, double bpm) {
  return {beat, true, micros_per_quarter(bpm), 0, 0};
}

ConductorEvent meter_event(double beat, std::uint32_t numerator, std::uint32_t denominator) {
  // Takes the nearest power of two. A denominator of 8 gives 3, and 6 gives log2 6 ≈ 2.58, which
  // rounds to 3, so 6 is written as 8. A zero denominator is taken as 1.
  const double power =
      std::round(std::log2(static_cast<double>(std::max<std::uint32_t>(denominator, 1))));
  // Both values are clamped to fit a byte, and the power to 0 to 7 (denominators up to 128).
  return {beat, false, 0, static_cast<std::uint8_t>(std::clamp<std::uint32_t>(numerator, 1, 255)),
          static_cast<std::uint8_t>(std::clamp(power, 0.0, 7.0))};
}

// The active region: a start below its end, or none.
std::optional<MidiExportRegion> effective_region(const ExportProjectMidiOptions& options) {
  if (!options.loop_region) return std::nullopt;
  // The negated test also drops a region with a NaN bound. With no region, the whole project is
  // exported.
  if (!(options.loop_region->start_beat < options.loop_region->end_beat)) return std::nullopt;
  return options.loop_region;
}

bool in_region(double beat, const MidiExportRegion& region) {
  // Both ends are included, so events exactly at the region's end, such as a release, are kept.
  return beat >= region.start_beat && beat <= region.end_beat;
}

SmfTrack conductor_track(const project::Project& project,
                         const std::optional<MidiExportRegion>& region) {
  const daw::TempoMap tempo(project.model.tempo_map, static_cast<double>(project.model.bpm));
  const daw::TimeSignatureMap meter(project.model.time_signature_map,
                                    project.model.time_signature.numerator,
                                    project.model.time_signature.denominator);

  // Point tempos, then ramp samples, then meters: the order that decides equal ticks.
  std::vector<ConductorEvent> events;
  const std::vector<daw::TempoPoint> tempo_points = tempo.points();
  for (const daw::TempoPoint& point : tempo_points)
    events.push_back(tempo_event(point.beat, point.bpm));
  std::vector<double> ramp_positions;
  // Ramps up to the last tempo point are sampled every quarter beat, each sample taking the bpm at
  // its position.
  tempo.ramp_subdivisions(0.0, tempo_points.back().beat, kRampStep, ramp_positions);
  for (const double position : ramp_positions) {
    events.push_back(tempo_event(position, tempo.bpm_at(position)));
  }
  for (const daw::TimeSignaturePoint& point : meter.points()) {
    // A meter is written at the quarter where its bar starts.
    events.push_back(
        meter_event(meter.bar_start_quarters(point.bar), point.numerator, point.denominator));
  }

  if (region) {
    // What is in force at the region's start opens the track; later changes move with the notes.
    const double start = region->start_beat;
    const daw::TimeSignature in_force = meter.signature_at_bar(meter.bar_at_quarters(start).bar);
    std::vector<ConductorEvent> kept{tempo_event(0.0, tempo.bpm_at(start)),
                                     meter_event(0.0, in_force.numerator, in_force.denominator)};
    for (ConductorEvent event : events) {
      // Only events strictly after the start are kept, since tick 0 already carries what is in
      // force there. With a region from beat 8 to 16, a tempo change at beat 12 is written at beat
      // 4, and one at beat 20 is dropped.
      if (!(event.beat > start && event.beat <= region->end_beat)) continue;
      event.beat -= start;
      kept.push_back(event);
    }
    events = std::move(kept);
  }

  std::vector<std::pair<std::uint64_t, ConductorEvent>> timed;
  timed.reserve(events.size());
  for (const ConductorEvent& event : events)
    timed.emplace_back(ticks_of_quarters(event.beat), event);
  // The sort is stable, so at equal ticks the order built above holds.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  SmfTrack track;
  track.reserve(timed.size() + 1);
  std::uint64_t previous = 0;
  for (const auto& [tick, event] : timed) {
    const std::uint32_t delta = delta_ticks(previous, tick);
    previous = tick;
    // 24 and 8 are the standard MIDI clocks per metronome click and thirty-second notes per
    // quarter.
    track.push_back(event.is_tempo ? SmfEvent::tempo(delta, event.micros)
                                   : SmfEvent::time_signature(delta, event.numerator,
                                                              event.denominator_power, 24, 8));
  }
  track.push_back(SmfEvent::end_of_track());
  return track;
}

// ---- one exported track ----

// An event of one track before ticks are taken. `order` ranks events at one beat: bank MSB,
// bank LSB, program, controller lanes, note offs, note ons.
struct ExportEvent {
  double beat = 0.0;
  SmfEventKind kind = SmfEventKind::NoteOn;
  std::uint8_t data1 = 0;
  std::uint16_t value = 0;
  std::uint8_t order = 0;
};

// At equal beats, lower ranks come first. Bank select precedes the program change it qualifies. A
// release precedes a new strike of the same key, so back-to-back notes are not cut.
constexpr std::uint8_t kOrderBankMsb = 0;
constexpr std::uint8_t kOrderBankLsb = 1;
constexpr std::uint8_t kOrderProgram = 2;
constexpr std::uint8_t kOrderLane = 3;
constexpr std::uint8_t kOrderNoteOff = 4;
constexpr std::uint8_t kOrderNoteOn = 5;

double curve_shape(CcCurve curve, double t) {
  // Maps t in 0 to 1 onto 0 to 1, and the guarded ends keep pow away from a negative base. At t =
  // 0.5, exp gives about 0.154, exp_inv about 0.846 and scurve 0.5; any other curve is linear.
  switch (curve) {
    case CcCurve::exp:
      return t <= 0.0 ? 0.0 : std::pow(t, 2.7);
    case CcCurve::exp_inv:
      return t >= 1.0 ? 1.0 : 1.0 - std::pow(1.0 - t, 2.7);
    case CcCurve::scurve:
      return t * t * (3.0 - 2.0 * t);
    default:
      return t;
  }
}

bool is_sampled_curve(CcCurve curve) {
  return curve == CcCurve::exp || curve == CcCurve::exp_inv || curve == CcCurve::scurve;
}

class LaneWriter {
 public:
  LaneWriter(const project::ClipCcLane& lane, double clip_start, double clip_end,
             std::vector<ExportEvent>& out)
      : lane_(lane), clip_start_(clip_start), clip_end_(clip_end), out_(out) {}

  void emit(double clip_beat, std::uint16_t value) {
    ExportEvent event;
    // Clip beats become project beats, and nothing lands past the clip's end.
    event.beat = std::min(clip_start_ + clip_beat, clip_end_);
    event.order = kOrderLane;
    switch (lane_.message_type) {
      case CcMessageType::PitchBend:
        event.kind = SmfEventKind::PitchBend;
        // Pitch bend keeps up to 14 bits; channel pressure and controllers keep the low 7 bits of
        // value.
        event.value = std::min(value, kMaxBend);
        break;
      case CcMessageType::ChannelAftertouch:
        event.kind = SmfEventKind::ChannelPressure;
        event.data1 = static_cast<std::uint8_t>(value & 0x7F);
        break;
      default:
        event.kind = SmfEventKind::ControlChange;
        event.data1 = static_cast<std::uint8_t>(lane_.cc_number & 0x7F);
        event.value = static_cast<std::uint16_t>(value & 0x7F);
        break;
    }
    out_.push_back(event);
  }

  std::uint16_t largest_sample() const {
    // The top of the range that sampled values are clamped to.
    return lane_.message_type == CcMessageType::PitchBend ? kMaxBend : 127;
  }

 private:
  const project::ClipCcLane& lane_;
  double clip_start_;
  double clip_end_;
  std::vector<ExportEvent>& out_;
};

void append_lane(const project::MidiClip& clip, const project::ClipCcLane& lane,
                 std::vector<ExportEvent>& out) {
  std::vector<const project::MidiCcEvent*> points;
  points.reserve(lane.events.size());
  for (const project::MidiCcEvent& event : lane.events) {
    // Only events the clip holds are written, sorted by beat; the sort is stable, so events at one
    // beat keep lane order.
    if (project::cc_event_in_clip(clip, event)) points.push_back(&event);
  }
  if (points.empty()) return;
  std::stable_sort(points.begin(), points.end(),
                   [](const auto* a, const auto* b) { return a->beat < b->beat; });

  LaneWriter writer(lane, clip.start_beat, clip.start_beat + clip.length_beats, out);
  writer.emit(points.front()->beat, points.front()->value);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const project::MidiCcEvent& a = *points[i - 1];
    const project::MidiCcEvent& b = *points[i];
    // A segment takes its shape from its later point and is filled in only when that point is
    // later, has a sampled curve and a new value. Samples fall every 1/24 beat strictly between
    // the two points, skipping any that round to the value just written. From 0 to 127 over one
    // beat with scurve, the half-beat sample is 63.5, which rounds to 64.
    if (b.beat > a.beat && is_sampled_curve(b.curve) && a.value != b.value) {
      const double span = b.beat - a.beat;
      const double from = a.value;
      const double change = static_cast<double>(b.value) - from;
      const double largest = writer.largest_sample();
      double last = from;
      for (double p = a.beat + kCurveStep; p < b.beat; p += kCurveStep) {
        const double shape = curve_shape(b.curve, (p - a.beat) / span);
        const double value = std::clamp(std::round(from + change * shape), 0.0, largest);
        if (value == last) continue;
        writer.emit(p, static_cast<std::uint16_t>(value));
        last = value;
      }
    }
    // The point itself is always written, after any samples that lead to it.
    writer.emit(b.beat, b.value);
  }
}

template <typename T>
const std::vector<T>& chosen(const std::vector<T>& written,
                             const std::optional<std::vector<T>>& generated,
                             MidiExportSource source) {
  // Rendered content is used only when it is present and not empty; otherwise the written notes or
  // lanes are.
  if (source == MidiExportSource::rendered && generated && !generated->empty()) return *generated;
  return written;
}

void append_clip(const project::MidiClip& clip, MidiExportSource source,
                 std::vector<ExportEvent>& out) {
  const double clip_end = clip.start_beat + clip.length_beats;
  for (const project::MidiNote& note : chosen(clip.notes, clip.rendered_notes, source)) {
    if (!project::note_sounds_in_clip(clip, note)) continue;
    // A length that is not a number, negative or zero gives no note: its note off would sort
    // before its note on and leave the key held to the end of the file.
    if (!std::isfinite(note.length_beats) || !(note.length_beats > 0.0)) continue;
    const double on = clip.start_beat + note.start_beat;
    // The release is cut at the clip's end. A note starting at or after the end gives off ≤ on and
    // is dropped.
    const double off = std::min(on + note.length_beats, clip_end);
    if (!(off > on)) continue;
    const auto key = static_cast<std::uint8_t>(note.pitch & 0x7F);
    // Velocity 0 would be read as a release, so strikes keep 1 to 127; releases use 64.
    const auto velocity = static_cast<std::uint16_t>(std::clamp<int>(note.velocity, 1, 127));
    out.push_back({on, SmfEventKind::NoteOn, key, velocity, kOrderNoteOn});
    out.push_back({off, SmfEventKind::NoteOff, key, 64, kOrderNoteOff});
  }
  for (const project::ClipCcLane& lane : chosen(clip.cc_lanes, clip.rendered_cc_lanes, source)) {
    append_lane(clip, lane, out);
  }
}

const project::ArrangementClipsForTrack* active_clips_of(const project::Project& project,
                                                         const std::string& track_id) {
  // Without an active arrangement, or without an entry for this track in it, the track gets only
  // its program events.
  const auto arrangement = std::find_if(
      project.model.arrangements.begin(), project.model.arrangements.end(),
      [&](const project::Arrangement& a) { return a.id == project.model.active_arrangement_id; });
  if (arrangement == project.model.arrangements.end()) return nullptr;
  for (const auto& entry : arrangement->clips_by_track) {
    if (entry->track_id == track_id) return &entry.get();
  }
  return nullptr;
}

SmfEvent to_smf(const ExportEvent& event, std::uint32_t delta, std::uint8_t channel) {
  switch (event.kind) {
    case SmfEventKind::NoteOn:
      return SmfEvent::note_on(delta, channel, event.data1, static_cast<std::uint8_t>(event.value));
    case SmfEventKind::NoteOff:
      return SmfEvent::note_off(delta, channel, event.data1, 64);
    case SmfEventKind::PitchBend:
      return SmfEvent::pitch_bend(delta, channel, std::min(event.value, kMaxBend));
    case SmfEventKind::ControlChange:
      return SmfEvent::channel_message(delta, event.kind, channel, event.data1 & 0x7F,
                                       static_cast<std::uint8_t>(event.value & 0x7F));
    default:  // program change, channel pressure
      return SmfEvent::channel_message(delta, event.kind, channel, event.data1 & 0x7F);
  }
}

SmfTrack export_track(const project::Project& project, const project::MidiTrack& track,
                      const ExportProjectMidiOptions& options,
                      const std::optional<MidiExportRegion>& region) {
  std::vector<ExportEvent> events;
  // Bank select (controller 0 for MSB, 32 for LSB) and the program change all sit at beat 0,
  // ranked to come first.
  if (track.initial_program && track.initial_program->enabled) {
    const project::InitialProgram& program = *track.initial_program;
    if (program.bank_msb) {
      events.push_back({0.0, SmfEventKind::ControlChange, 0,
                        static_cast<std::uint16_t>(*program.bank_msb & 0x7F), kOrderBankMsb});
    }
    if (program.bank_lsb) {
      events.push_back({0.0, SmfEventKind::ControlChange, 32,
                        static_cast<std::uint16_t>(*program.bank_lsb & 0x7F), kOrderBankLsb});
    }
    events.push_back({0.0, SmfEventKind::ProgramChange,
                      static_cast<std::uint8_t>(program.program & 0x7F), 0, kOrderProgram});
  }
  if (const project::ArrangementClipsForTrack* clips = active_clips_of(project, track.id)) {
    // Reserves room for the larger of notes and rendered notes at two events a note, plus each
    // lane's points; curve samples may still grow the vector.
    std::size_t expected = events.size();
    for (const auto& clip : clips->midi_clips) {
      expected +=
          2 * std::max(clip->notes.size(), clip->rendered_notes ? clip->rendered_notes->size() : 0);
      for (const auto& lane : clip->cc_lanes)
        expected += lane.events.size();
    }
    events.reserve(expected);
    for (const auto& clip : clips->midi_clips) {
      // Clips on a take lane are not exported.
      if (clip->take_lane_id) continue;
      append_clip(clip.get(), options.source_mode, events);
    }
  }

  if (region) {
    // Events outside the region are dropped and the rest shifted so the region starts at beat 0.
    std::erase_if(events,
                  [&](const ExportEvent& event) { return !in_region(event.beat, *region); });
    for (ExportEvent& event : events)
      event.beat -= region->start_beat;
  }
  std::stable_sort(events.begin(), events.end(), [](const ExportEvent& a, const ExportEvent& b) {
    return a.beat != b.beat ? a.beat < b.beat : a.order < b.order;
  });

  // The channel wraps into 0 to 15.
  const auto channel = static_cast<std::uint8_t>(track.midi_channel % 16);
  SmfTrack out;
  out.reserve(events.size() + 2);
  // The name, when there is one, opens the track at tick 0.
  if (!track.name.empty()) out.push_back(SmfEvent::track_name(0, track.name));
  std::uint64_t previous = 0;
  for (const ExportEvent& event : events) {
    const std::uint64_t tick = ticks_of_quarters(event.beat);
    // Ticks are taken from the sorted beats, and each delta counts from the previous event's tick.
    out.push_back(to_smf(event, delta_ticks(previous, tick), channel));
    previous = tick;
  }
  out.push_back(SmfEvent::end_of_track());
  return out;
}

}  // namespace

bool midi_export_track_filter(const ExportProjectMidiOptions& options, bool any_midi_solo,
                              const std::set<std::string, std::less<>>& requested_ids,
                              const project::MidiTrack& track) {
  if (!options.include_muted && track.mute) return false;
  if (any_midi_solo && !track.solo) return false;
  if (track.midi_output && *track.midi_output == "__off__") return false;
  // An empty id list lets every track through; requested_ids holds the same ids as
  // options.track_ids, as a set.
  return options.track_ids.empty() || requested_ids.contains(track.id);
}

daw::Result<std::vector<std::uint8_t>> render_project_midi_file(
    const project::Project& project, const ExportProjectMidiOptions& options) {
  bool any_midi_solo = false;
  // Only MIDI tracks count for solo here, so a soloed track of another kind does not silence MIDI
  // tracks.
  for (const project::Track& track : project.model.tracks) {
    const auto* midi = std::get_if<project::MidiTrack>(&track);
    any_midi_solo = any_midi_solo || (midi != nullptr && midi->solo);
  }
  const std::set<std::string, std::less<>> requested(options.track_ids.begin(),
                                                     options.track_ids.end());
  const std::optional<MidiExportRegion> region = effective_region(options);

  std::vector<SmfTrack> tracks;
  // The conductor comes first, as track 0 of the format 1 file.
  tracks.push_back(conductor_track(project, region));
  for (const project::Track& track : project.model.tracks) {
    const auto* midi = std::get_if<project::MidiTrack>(&track);
    if (midi == nullptr || !midi_export_track_filter(options, any_midi_solo, requested, *midi)) {
      continue;
    }
    tracks.push_back(export_track(project, *midi, options, region));
  }

  auto bytes = daw::midi::encode_standard_midi_file(1, tracks, 1024);
  if (!bytes) return daw::fail("Failed to encode MIDI: " + bytes.error());
  return bytes;
}

daw::Status export_project_midi_body(const std::filesystem::path& path,
                                     const project::Project& project,
                                     const ExportProjectMidiOptions& options) {
  auto bytes = render_project_midi_file(project, options);
  if (!bytes) return daw::fail(std::move(bytes).error());
  return write_file_creating_parent(path, *bytes);
}

}  // namespace korvanel::audio::midi_files
