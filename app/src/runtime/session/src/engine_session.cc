/*
 * Keeps the engine's transport state and turns each transport request into cursor motion, MIDI
 * sync output and TransportNotice entries queued for the audio thread. Position comes either from
 * wall time through now_ or from an ExternalSessionClock reading. advance_clock_and_cursor is the
 * shared step that reads the clock, moves the transport and moves the event cursor. Jumps are
 * numbered by jump_, and comparing each reading's loop offset with the stored one shows when an
 * external clock wrapped by itself. Results for the engine thread collect in playback_.outputs
 * until take_session_outputs hands them over.
 */
#include "korvanel/runtime/session/engine_session.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"
#include "korvanel/runtime/session/transport_requests.h"

namespace korvanel::runtime {

namespace {

using daw::transport::TransportStatus;
using daw::transport::TransportStep;
namespace step = daw::transport::transport_step;
namespace midi_out = daw::midi::midi_out;

// A position closer than this to the insertion marker counts as the same, so play does not chase
// to where the transport already stands.
constexpr double kSamePosition = 2.220446049250313e-16;

// Saturates rather than wraps, so a revision at the maximum stays there instead of going back to
// zero.
void raise(std::uint64_t& revision) {
  revision = daw::saturating_add<std::uint64_t>(revision, 1);
}

// Equal as values, where a NaN anywhere counts as a difference.
bool same_cycle(const std::optional<daw::CycleRange>& a, const std::optional<daw::CycleRange>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->start_quarters == b->start_quarters && a->end_quarters == b->end_quarters &&
                a->enabled == b->enabled);
}

}  // namespace

// The first clock reading seeds last_instant_, so the first internal advance measures from
// construction. timeline_ starts as a default ProcessTimeline so it can be read before any
// rebuild.
EngineSession::EngineSession(SessionNow now)
    : now_(std::move(now)),
      last_instant_(now_()),
      timeline_(std::make_shared<const daw::ProcessTimeline>()) {}

// Called after the position is set by hand, so the next advance counts only the time from now and
// not the time before the move.
void EngineSession::restart_clock() {
  const SessionInstant now = now_();
  if (external_) {
    external_->restart(now);
  } else {
    last_instant_ = now;
  }
}

std::uint32_t EngineSession::clock_sample_rate() const {
  if (!external_) return internal_rate_;
  const std::uint32_t rate = external_->sample_rate();
  // A source that reports 0 falls back to 48000, the same default that use_internal_clock gives.
  return rate == 0 ? 48000 : rate;
}

std::uint64_t EngineSession::transport_sample(double quarters) const {
  return transport_.tempo_map.quarters_to_samples(quarters, clock_sample_rate());
}

void EngineSession::use_internal_clock(std::uint32_t sample_rate) {
  external_.reset();
  internal_rate_ = sample_rate == 0 ? 48000 : sample_rate;
  last_instant_ = now_();
}

void EngineSession::use_external_clock(std::shared_ptr<ExternalSessionClock> clock) {
  // Unlike use_internal_clock, this leaves last_instant_ and internal_rate_ as they are. If the
  // internal clock comes back, it resets last_instant_.
  external_ = std::move(clock);
}

void EngineSession::queue_jump(TransportNotice notice) {
  // Each jump gets the next number, and the loop offset restarts from that jump's base.
  // advance_clock_and_cursor checks readings against both to tell whether the clock has taken this
  // jump yet.
  jump_ = daw::saturating_add<std::uint64_t>(jump_, 1);
  loop_offset_ = jump_loop_base(jump_);
  notice.jump = jump_;
  queue(std::move(notice));
  // While playing, the engine thread renders the first window from the jump's position before
  // it sends the jump on.
  if (transport_.status == TransportStatus::Playing) {
    window_position_ = transport_sample(transport_.position);
    playback_.outputs.advanced = true;
  }
}

void EngineSession::chase_to(double position, daw::midi::MidiOutputSink& sink) {
  // Held notes are released through the cursor before it moves, and all-notes-off then catches the
  // rest. The audio-side players follow last.
  playback_.cursor.release_all(sink);
  playback_.cursor.seek(position);
  sink.all_notes_off();
  chase_audio_players_to(position);
}

void EngineSession::chase_audio_players_to(double position) {
  // After a seek neither player is past the loop end any more. outputs.jumped tells the engine
  // thread that the players moved.
  playback_.instruments_past_loop_end = false;
  playback_.automation_past_loop_end = false;
  playback_.scheduler.seek_quarters(position);
  playback_.outputs.jumped = true;
  playback_.automation.seek(transport_sample(position));
}

void EngineSession::hand_transport_to_new_runtime() {
  // If a timeline was built, the new runtime gets it first, ahead of the notices that follow.
  if (has_timeline_) queue(TransportNotice::process_timeline(*timeline_));
  // Stopped, it waits for the next Play, which says where from.
  if (transport_.status == TransportStatus::Stopped) return;
  // The MIDI outputs play on: only what the audio thread plays starts again.
  chase_audio_players_to(transport_.position);
  // The jump carries both the beat position and its time in seconds. A paused transport gets a
  // seek notice, not a play notice.
  const double seconds = transport_.seconds_at(transport_.position);
  queue_jump(transport_.status == TransportStatus::Playing
                 ? TransportNotice::play(transport_.position, seconds)
                 : TransportNotice::seek(transport_.position, seconds));
  raise(transport_revision_);
}

std::optional<std::vector<TrackInitialProgram>> EngineSession::play(SessionIo io) {
  const TransportStatus before = transport_.status;
  // Already playing: nothing moves, so nothing goes to the audio thread either. A jump to
  // where the transport stands would drop every change and note handed out ahead of it.
  if (before == TransportStatus::Playing) {
    raise(transport_revision_);
    return std::nullopt;
  }
  // Play starts from the insertion marker. If the position lies further than kSamePosition from
  // it, the transport moves there, the clock restarts and the cursor chases.
  const bool moved = std::abs(transport_.position - transport_.insertion_marker) > kSamePosition;
  transport_.status = TransportStatus::Playing;
  if (moved) {
    transport_.position = transport_.insertion_marker;
    restart_clock();
    chase_to(transport_.position, io.midi);
  }
  // A jump is queued even when nothing moved, so the audio thread starts from a numbered position.
  queue_jump(
      TransportNotice::play(transport_.position, transport_.seconds_at(transport_.position)));

  std::optional<std::vector<TrackInitialProgram>> sent;
  // Initial programs go out only when starting from Stopped (not from Paused) and only with
  // project data. An empty result gives nullopt, the same as sending nothing.
  if (before == TransportStatus::Stopped && project_data_) {
    std::vector<TrackInitialProgram> programs = send_initial_programs(*project_data_, io.midi);
    if (!programs.empty()) sent = std::move(programs);
  }

  for (auto& item : transport_sync_items_start(before, transport_.position, moved)) {
    io.midi.send(std::move(item));
  }
  raise(transport_revision_);
  return sent;
}

void EngineSession::advance_clock_and_cursor(TransportStep& result, double& previous,
                                             daw::midi::MidiOutputSink& sink) {
  // previous keeps the position from before this advance, so callers can measure how far it moved.
  previous = transport_.position;
  clock_wrapped_ = false;
  if (external_) {
    const TransportReading reading = external_->reading();
    // Until the clock has taken the latest jump, its loop offset is that of the jump before.
    const std::uint64_t offset =
        reading.jump == jump_ ? reading.loop_offset : jump_loop_base(jump_);
    // A rise in the loop offset means the external clock went back over the loop end by itself.
    // For example, a reading of 5000 against a stored 4000 sets clock_wrapped_ and takes the
    // wrapped path.
    clock_wrapped_ = offset > loop_offset_;
    loop_offset_ = offset;
    // window_position_ follows the clock's sample position, which is where the next MIDI window
    // starts.
    window_position_ = reading.position;
    const std::uint32_t rate = external_->sample_rate();
    result = clock_wrapped_ ? transport_.wrapped_to_samples(reading.position, rate)
                            : transport_.advance_to_samples(reading.position, rate);
  } else {
    // The internal clock advances by the wall time since the last reading. last_instant_ is
    // updated at once, so no span is counted twice.
    const SessionInstant now = now_();
    const std::chrono::duration<double> elapsed = now - last_instant_;
    last_instant_ = now;
    result = transport_.advance_by_seconds(elapsed.count());
  }
  // The cursor then follows the step, using the position the transport ended at.
  apply_cursor_motion(result, playback_.cursor, transport_.position, sink);
}

daw::transport::TransportStep EngineSession::advance_cursor_to_now(
    daw::midi::MidiOutputSink& sink) {
  TransportStep result;
  // previous is not needed here; only the step is returned.
  double previous = 0.0;
  advance_clock_and_cursor(result, previous, sink);
  return result;
}

std::uint64_t EngineSession::window_position_samples() const {
  // With an external clock this is the last reading's position, not the live one that
  // clock_position_samples asks for.
  return external_ ? window_position_
                   : transport_.tempo_map.quarters_to_samples(transport_.position, internal_rate_);
}

std::uint64_t EngineSession::clock_position_samples() const {
  return external_ ? external_->position_samples()
                   : transport_.tempo_map.quarters_to_samples(transport_.position, internal_rate_);
}

void apply_cursor_motion(const TransportStep& step, daw::scheduler::EventCursor& cursor,
                         double position, daw::midi::MidiOutputSink& sink) {
  // Any other kind of step leaves the cursor where it is.
  if (const auto* advance = std::get_if<step::Advance>(&step)) {
    cursor.advance_to(advance->position, sink);
  } else if (const auto* end = std::get_if<step::End>(&step)) {
    // The cursor's own note-offs first, then all-notes-off for whatever else still sounds.
    cursor.advance_to_jump(end->end_position, sink);
    cursor.release_all(sink);
    cursor.seek(position);
    sink.all_notes_off();
  } else if (const auto* wrap = std::get_if<step::LoopWrap>(&step)) {
    cursor.wrap_loop(wrap->loop_start, wrap->loop_end, wrap->position, sink);
  }
}

void EngineSession::pause(SessionIo io) {
  TransportStep result;
  double previous = 0.0;
  advance_clock_and_cursor(result, previous, io.midi);
  // The advance may have reached the end and stopped the transport.
  const bool was_playing = transport_.status == TransportStatus::Playing;
  // Only a transport that is still playing is paused and has its players chased. A Pause notice
  // goes out either way, but MIDI Stop goes out only if it was playing.
  if (was_playing) {
    transport_.status = TransportStatus::Paused;
    playback_.cursor.release_all(io.midi);
    io.midi.all_notes_off();
    playback_.scheduler.seek_quarters(transport_.position);
    playback_.automation.seek(transport_sample(transport_.position));
    playback_.outputs.jumped = true;
    playback_.instruments_past_loop_end = false;
    playback_.automation_past_loop_end = false;
  }
  queue(TransportNotice::plain(TransportNoticeKind::Pause));
  if (was_playing) io.midi.send(midi_out::Transport{daw::midi::ClockTransport::Stop});
  // Notes being recorded are dropped whatever the transport state was.
  io.recording_notes.clear();
  raise(transport_revision_);
}

void EngineSession::stop(SessionIo io) {
  // Stop returns to the insertion marker from Paused or Stopped too, and chases there.
  const bool was_playing = transport_.status == TransportStatus::Playing;
  transport_.status = TransportStatus::Stopped;
  transport_.position = transport_.insertion_marker;
  restart_clock();
  chase_to(transport_.position, io.midi);
  // Stop is a plain notice, not a numbered jump, unlike play and seek.
  queue(TransportNotice::plain(TransportNoticeKind::Stop));
  for (auto& item : transport_sync_items_stop(was_playing))
    io.midi.send(std::move(item));
  io.recording_notes.clear();
  raise(transport_revision_);
}

void EngineSession::seek(double quarters, SessionIo io) {
  // transport_.seek settles the actual position, and the chase and the notice use
  // transport_.position after it, not the requested quarters.
  transport_.seek(quarters);
  restart_clock();
  chase_to(transport_.position, io.midi);
  queue_jump(
      TransportNotice::seek(transport_.position, transport_.seconds_at(transport_.position)));
  // MIDI outputs get the new song position even while stopped.
  io.midi.send(midi_out::SongPosition{transport_.position});
  io.recording_notes.clear();
  raise(transport_revision_);
}

void EngineSession::set_loop(bool enabled, double start, double end) {
  // Unlike play, pause, stop and seek, this raises no revision.
  transport_.set_loop(enabled, start, end);
  // What was rendered of the next pass belongs to the old loop: play on from here.
  if (std::exchange(playback_.instruments_past_loop_end, false)) {
    playback_.scheduler.seek_quarters(transport_.position);
    playback_.outputs.jumped = true;
  }
  if (std::exchange(playback_.automation_past_loop_end, false)) {
    playback_.automation.seek(transport_sample(transport_.position));
  }
}

void EngineSession::advance_playing_session(SessionIo io) {
  TransportStep result;
  double previous = 0.0;
  advance_clock_and_cursor(result, previous, io.midi);
  auto& outputs = playback_.outputs;
  if (const auto* end = std::get_if<step::End>(&result)) {
    // At the end, the MIDI clock moves only as far as the end position, clamped at zero. The
    // scheduler and automation then seek to where the transport was left, and a Stop notice
    // follows.
    io.midi.send(midi_out::ClockAdvance{std::max(end->end_position - previous, 0.0)});
    io.recording_notes.clear();
    playback_.scheduler.seek_quarters(transport_.position);
    playback_.automation.seek(transport_sample(transport_.position));
    outputs.jumped = true;
    queue(TransportNotice::plain(TransportNoticeKind::Stop));
  } else if (const auto* wrap = std::get_if<step::LoopWrap>(&result)) {
    // A wrap reports how far the clock moved in wrap->delta. The loop start is kept for
    // take_loop_wrap.
    io.midi.send(midi_out::ClockAdvance{std::max(wrap->delta, 0.0)});
    loop_wrapped_ = true;
    loop_wrap_start_ = wrap->loop_start;
    io.recording_notes.clear();
    follow_loop_wrap(*wrap);
  } else {
    // A step that is neither End, LoopWrap nor Advance moves the MIDI clock by zero but still asks
    // for a window.
    const auto* advance = std::get_if<step::Advance>(&result);
    const double moved = advance == nullptr ? 0.0 : std::max(advance->position - previous, 0.0);
    io.midi.send(midi_out::ClockAdvance{moved});
    outputs.advanced = true;
  }
}

void EngineSession::follow_loop_wrap(const step::LoopWrap& wrap) {
  // A window that reached the loop end in time took the player there already.
  const bool instruments_there =
      std::exchange(playback_.instruments_past_loop_end, false) && clock_wrapped_;
  const bool automation_there =
      std::exchange(playback_.automation_past_loop_end, false) && clock_wrapped_;
  const std::uint32_t rate = clock_sample_rate();
  if (!instruments_there) {
    // The engine thread reconciles the instruments' held notes, seeks the scheduler back and
    // renders this window (the seek would forget the held notes first): late, since what lies
    // there was due when the transport went back.
    playback_.outputs.wrap_window =
        SampleWindow{transport_.tempo_map.quarters_to_samples(wrap.loop_start, rate),
                     transport_.tempo_map.quarters_to_samples(wrap.position, rate)};
  }
  if (!automation_there) {
    // Late to the wrap: the next window starts with every lane's value where it starts, as
    // after a jump.
    playback_.automation.seek(transport_sample(wrap.loop_start));
    playback_.automation_chase = true;
  }
  // A clock that went back by itself plays on; otherwise it is sent back.
  if (clock_wrapped_) {
    playback_.outputs.advanced = true;
  } else {
    // The seek makes a numbered jump to the wrap position, which resets loop_offset_ to the new
    // jump's base.
    queue_jump(TransportNotice::seek(wrap.position, transport_.seconds_at(wrap.position)));
  }
}

std::optional<SampleWindow> EngineSession::loop_samples() const {
  // A disabled loop, or one whose start is not below its end (NaN bounds included), gives no
  // window.
  if (!transport_.loop_enabled || !(transport_.loop_start < transport_.loop_end)) {
    return std::nullopt;
  }
  return SampleWindow{transport_sample(transport_.loop_start), transport_sample(transport_.loop_end)};
}

std::optional<double> EngineSession::take_loop_wrap() {
  // One-shot: the wrap start is handed out once and then cleared to 0.
  if (!loop_wrapped_) return std::nullopt;
  loop_wrapped_ = false;
  return std::exchange(loop_wrap_start_, 0.0);
}

void EngineSession::rebuild_process_timeline() {
  // Without project data the timeline uses a constant 4/4.
  daw::TimeSignatureMap signatures =
      project_data_ ? daw::TimeSignatureMap(project_data_->time_signatures,
                                            project_data_->default_signature.numerator,
                                            project_data_->default_signature.denominator)
                    : daw::TimeSignatureMap::constant(4, 4);
  std::optional<daw::CycleRange> cycle;
  // A cycle is kept even when the loop is disabled, with enabled false. Only an empty or reversed
  // range leaves no cycle.
  if (transport_.loop_end > transport_.loop_start) {
    cycle = daw::CycleRange{transport_.loop_start, transport_.loop_end, transport_.loop_enabled};
  }
  // Nothing is rebuilt while tempo, signatures and cycle all equal the current timeline's, so the
  // revision moves only on a real change.
  if (has_timeline_ && timeline_->tempo() == transport_.tempo_map &&
      timeline_->time_signatures() == signatures && same_cycle(timeline_->cycle(), cycle)) {
    return;
  }
  // The revision is raised first, so the new timeline is created carrying it.
  raise(timeline_revision_);
  auto created = daw::ProcessTimeline::create(timeline_revision_, transport_.tempo_map,
                                              std::move(signatures), cycle);
  if (!created) daw::fatal("normalized project transport must produce a valid process timeline");
  timeline_ = std::make_shared<const daw::ProcessTimeline>(std::move(created).value());
  has_timeline_ = true;
  // The timeline goes to the engine thread through outputs and to the audio thread as a notice.
  playback_.outputs.pending_timeline = timeline_;
  queue(TransportNotice::process_timeline(*timeline_));
}

daw::transport::TransportSnapshot EngineSession::transport_snapshot() const {
  daw::transport::TransportSnapshot snapshot;
  snapshot.status = transport_.status;
  snapshot.position_beats = transport_.position;
  snapshot.insertion_marker = transport_.insertion_marker;
  // With an external clock, position_samples is that clock's live position.
  snapshot.position_samples = clock_position_samples();
  snapshot.project_revision = project_revision_;
  snapshot.transport_revision = transport_revision_;
  snapshot.loop_start = transport_.loop_start;
  snapshot.loop_end = transport_.loop_end;
  snapshot.loop_enabled = transport_.loop_enabled;
  const std::vector<daw::TempoPoint> points = transport_.tempo_map.points();
  // bpm comes from the first tempo point only. A map with no points ends the process.
  if (points.empty()) daw::fatal("tempo map without a point");
  snapshot.bpm = daw::saturating_narrow(points.front().bpm);
  snapshot.sync_mode =
      external_ ? external_->sync_mode() : daw::transport::TransportSyncMode::Internal;
  return snapshot;
}

SessionOutputs EngineSession::take_session_outputs() {
  // Each call hands over everything gathered since the last one and leaves empty outputs behind.
  return std::exchange(playback_.outputs, SessionOutputs{});
}

void EngineSession::raise_transport_revision() {
  raise(transport_revision_);
}
void EngineSession::raise_project_revision() {
  raise(project_revision_);
}

std::vector<TrackInitialProgram> send_initial_programs(const SessionProjectData& data,
                                                       daw::midi::MidiOutputSink& sink) {
  std::vector<TrackInitialProgram> sent;
  sent.reserve(data.initial_programs.size());
  for (const TrackInitialProgram& program : data.initial_programs) {
    if (!program.output_off) {
      sink.send(midi_out::ProgramChange{program.channel, program.program, program.bank_msb,
                                        program.bank_lsb, program.port});
    }
    // Every program in the data is returned, including those with output off, for which nothing
    // was sent.
    sent.push_back(program);
  }
  return sent;
}

}  // namespace korvanel::runtime

namespace korvanel::runtime {

SessionProjectData session_project_data_of(const project::Project& project) {
  const project::ProjectModel& model = project.model;
  SessionProjectData data;
  data.time_signatures = model.time_signature_map;
  data.default_signature = {model.time_signature.numerator, model.time_signature.denominator};
  // A first pass finds whether any MIDI track is soloed. If one is, the second pass skips every
  // unsoloed track, and muted tracks are skipped in any case.
  bool any_solo = false;
  for (const project::Track& track : model.tracks) {
    const auto* midi = std::get_if<project::MidiTrack>(&track);
    any_solo = any_solo || (midi != nullptr && midi->solo);
  }
  for (const project::Track& track : model.tracks) {
    const auto* midi = std::get_if<project::MidiTrack>(&track);
    if (midi == nullptr || !midi->initial_program || !midi->initial_program->enabled) continue;
    if (midi->mute || (any_solo && !midi->solo)) continue;
    TrackInitialProgram program;
    program.track_id = midi->id;
    program.channel = midi->midi_channel;
    program.program = midi->initial_program->program;
    program.bank_msb = midi->initial_program->bank_msb;
    program.bank_lsb = midi->initial_program->bank_lsb;
    // An output named "__off__" marks the track's MIDI output as off: its program is listed but
    // not sent.
    program.output_off = midi->midi_output == "__off__";
    // An unset or empty output name leaves port unset.
    if (midi->midi_output && !midi->midi_output->empty() && !program.output_off) {
      program.port = midi->midi_output;
    }
    data.initial_programs.push_back(std::move(program));
  }
  return data;
}

}  // namespace korvanel::runtime
