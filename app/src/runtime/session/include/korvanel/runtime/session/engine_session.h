#pragma once

// The playback session the engine thread owns: the transport, the players that follow it
// (external MIDI through the event cursor, instruments through the scheduler, automation),
// the clock that drives it, and the revisions the page sees. Every operation runs on the
// engine thread; MIDI output goes at once through the sink it is given, everything for the
// audio thread is queued in the session outputs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_api/process_timeline.h"
#include "daw/core/time_signature_map.h"
#include "daw/midi/midi_output_sink.h"
#include "daw/midi/midi_recording_notes.h"
#include "daw/midi/midi_recording_quantize.h"
#include "daw/scheduler/automation_player.h"
#include "daw/scheduler/event_cursor.h"
#include "daw/scheduler/instrument_scheduler.h"
#include "daw/transport/transport_snapshot.h"
#include "daw/transport/transport_state.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/transport_reading.h"
#include "korvanel/runtime/session/transport_notice.h"

namespace korvanel::runtime {

using SessionInstant = std::chrono::steady_clock::time_point;
using SessionNow = std::function<SessionInstant()>;

// A clock the transport follows instead of its own (the output device's, or a sync source).
class ExternalSessionClock {
 public:
  virtual ~ExternalSessionClock() = default;
  virtual std::uint64_t position_samples() const = 0;
  // The position with the jump it follows and the samples the clock's own loop wraps sent it
  // back since; a clock that never wraps by itself answers jump 0, offset 0.
  virtual TransportReading reading() const { return {position_samples(), 0, 0}; }
  virtual std::uint32_t sample_rate() const = 0;
  virtual daw::transport::TransportSyncMode sync_mode() const = 0;
  // The clock's reference instant becomes `now` (the transport jumped).
  virtual void restart(SessionInstant now) = 0;

 protected:
  ExternalSessionClock() = default;
  ExternalSessionClock(const ExternalSessionClock&) = default;
  ExternalSessionClock& operator=(const ExternalSessionClock&) = default;
};

// One track's program at transport start; bank select before it when given.
struct TrackInitialProgram {
  std::string track_id;
  std::uint8_t channel = 0;
  std::uint8_t program = 0;
  std::optional<std::uint8_t> bank_msb;
  std::optional<std::uint8_t> bank_lsb;
  std::optional<std::string> port;
  bool output_off = false;  // listed as sent, but the track's output is switched off
  bool operator==(const TrackInitialProgram&) const = default;
};

// The project data a compiled runtime was made from that the transport itself needs.
struct SessionProjectData {
  std::vector<daw::TimeSignaturePoint> time_signatures;
  daw::TimeSignature default_signature;
  std::vector<TrackInitialProgram> initial_programs;
};

struct PlaybackSessionState {
  daw::scheduler::EventCursor cursor;
  daw::scheduler::InstrumentScheduler scheduler;
  daw::scheduler::AutomationPlayer automation;
  daw::scheduler::AutomationPointList automation_out;
  SessionOutputs outputs;
  // A window reached the loop end before the clock did: the scheduler (or the automation
  // player) already plays the next pass from the loop start, and the clock's wrap only
  // catches up with it. Whatever puts a player back at the transport position clears its flag.
  bool instruments_past_loop_end = false;
  bool automation_past_loop_end = false;
  // The audio thread dropped the strip and parameter changes handed out ahead (a transport
  // notice went to it), or the clock wrapped before a window reached the loop end: the next
  // window's automation starts over from the window's start, with every lane's value there
  // first.
  bool automation_chase = false;
};

// What a transport operation is given: the MIDI output and the recording notes to forget.
struct SessionIo {
  daw::midi::MidiOutputSink& midi;
  daw::midi::RecordingNoteTracker& recording_notes;
};

class EngineSession {
 public:
  explicit EngineSession(SessionNow now = [] { return std::chrono::steady_clock::now(); });

  // Starts or resumes; from stopped, the initial programs it sent (none when there were none).
  // While playing it only raises the transport revision.
  std::optional<std::vector<TrackInitialProgram>> play(SessionIo io);
  void pause(SessionIo io);
  void stop(SessionIo io);
  void seek(double quarters, SessionIo io);
  // The loop range changed: the caller raises the transport revision.
  void set_loop(bool enabled, double start, double end);
  // A new audio runtime took the clock over: it starts stopped at 0 and knows nothing the old
  // one was told. It is handed the loop, and the transport where it stands: while playing, a
  // jump there (the instruments and the automation chase it); while paused, the position.
  void hand_transport_to_new_runtime();

  // Once a turn while playing.
  void advance_playing_session(SessionIo io);
  // The players follow a loop wrap of an advance: back to the loop start unless a window took
  // them there already, and a clock that did not go back by itself is sent there.
  void follow_loop_wrap(const daw::transport::transport_step::LoopWrap& wrap);

  // Moves the transport by the clock's elapsed time and the event cursor with it, sending what
  // falls due; nothing else of a turn's advance happens. Returns the transport's step.
  daw::transport::TransportStep advance_cursor_to_now(daw::midi::MidiOutputSink& sink);

  // The instant the session's clock reads now.
  SessionInstant now() const { return now_(); }

  // The clock's position: the external clock's own, or the transport's at the internal rate.
  std::uint64_t clock_position_samples() const;
  // Where the last advance found the clock: the window the turn renders starts there.
  std::uint64_t window_position_samples() const;
  // The samples the clock's loop wraps sent the transport back since the last jump, as the
  // last advance read them: queued instrument MIDI is placed this much further on.
  std::uint64_t loop_offset() const { return loop_offset_; }
  // The loop in samples at the clock's rate, while it is on and not empty.
  std::optional<SampleWindow> loop_samples() const;
  // Where the scheduler stands: the loop start once it plays the next pass, else the
  // transport position.
  double schedule_position() const {
    return playback_.instruments_past_loop_end ? transport_.loop_start : transport_.position;
  }

  // Builds a new process timeline when tempo, meter or loop changed.
  void rebuild_process_timeline();

  // Snapshot, automation write epoch and lock revision are the caller's to fill.
  daw::transport::TransportSnapshot transport_snapshot() const;

  SessionOutputs take_session_outputs();

  // The clock: internal at `sample_rate`, or the given external one.
  void use_internal_clock(std::uint32_t sample_rate);
  void use_external_clock(std::shared_ptr<ExternalSessionClock> clock);
  std::uint32_t clock_sample_rate() const;

  void set_project_data(std::shared_ptr<const SessionProjectData> data) {
    project_data_ = std::move(data);
  }
  const std::shared_ptr<const SessionProjectData>& project_data() const { return project_data_; }

  void raise_transport_revision();
  void raise_project_revision();

  daw::transport::TransportState& transport() { return transport_; }
  const daw::transport::TransportState& transport() const { return transport_; }
  PlaybackSessionState& playback() { return playback_; }
  const PlaybackSessionState& playback() const { return playback_; }
  const std::shared_ptr<const daw::ProcessTimeline>& process_timeline() const { return timeline_; }
  bool has_timeline() const { return has_timeline_; }

  // Consumed by the engine thread for the recording's loop-wrap event.
  std::optional<double> take_loop_wrap();

  std::uint64_t project_revision() const { return project_revision_; }
  std::uint64_t transport_revision() const { return transport_revision_; }
  std::uint64_t timeline_revision() const { return timeline_revision_; }
  void set_revisions_for_test(std::uint64_t project, std::uint64_t transport,
                              std::uint64_t timeline) {
    project_revision_ = project;
    transport_revision_ = transport;
    timeline_revision_ = timeline;
  }

  daw::midi::RecordingQuantizeSettings recording_quantize;
  bool record_mode = false;
  bool automation_read = true;

 private:
  void restart_clock();
  void chase_to(double position, daw::midi::MidiOutputSink& sink);
  // The instrument scheduler and the automation player only.
  void chase_audio_players_to(double position);
  void advance_clock_and_cursor(daw::transport::TransportStep& step, double& previous,
                                daw::midi::MidiOutputSink& sink);
  std::uint64_t transport_sample(double quarters) const;
  void queue(TransportNotice notice) { playback_.outputs.notices.push_back(std::move(notice)); }
  // A Play or Seek notice: the audio clock starts a new count of its loop wraps from it.
  void queue_jump(TransportNotice notice);

  bool loop_wrapped_ = false;
  // The last advance found the clock gone back to the loop start by itself.
  bool clock_wrapped_ = false;
  std::uint64_t jump_ = 0;
  std::uint64_t loop_offset_ = 0;
  std::uint64_t window_position_ = 0;
  double loop_wrap_start_ = 0.0;
  daw::transport::TransportState transport_ =
      daw::transport::TransportState::create(120.0, std::numeric_limits<double>::infinity());
  PlaybackSessionState playback_;
  SessionNow now_;
  SessionInstant last_instant_;
  std::uint32_t internal_rate_ = 48000;
  std::shared_ptr<ExternalSessionClock> external_;
  std::shared_ptr<const daw::ProcessTimeline> timeline_;
  std::shared_ptr<const SessionProjectData> project_data_;
  std::uint64_t project_revision_ = 0;
  std::uint64_t transport_revision_ = 0;
  std::uint64_t timeline_revision_ = 0;
  bool has_timeline_ = false;
};

// The event cursor follows one transport step: what falls due goes out; at the end everything
// up to and at the end position sounds, then every note stops and the cursor waits at
// `position` (where the transport went back to); at a loop wrap the notes that do not sound
// again right away stop before the cursor goes back to the loop start.
void apply_cursor_motion(const daw::transport::TransportStep& step,
                         daw::scheduler::EventCursor& cursor, double position,
                         daw::midi::MidiOutputSink& sink);

// The project data the transport needs: its meter and the initial programs of the MIDI tracks
// that sound (enabled, not muted, soloed when any MIDI track is).
SessionProjectData session_project_data_of(const project::Project& project);

// Sends each initial program through the sink, in order, and answers what it sent.
std::vector<TrackInitialProgram> send_initial_programs(const SessionProjectData& data,
                                                       daw::midi::MidiOutputSink& sink);

}  // namespace korvanel::runtime
