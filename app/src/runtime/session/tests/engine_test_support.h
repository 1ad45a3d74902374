/*
 * Gives tests an engine thread state whose clock moves only through pass, with MIDI output and
 * held notes recorded, plus a way to share a builder's project. Tests hand io() to session calls,
 * move time with pass, then read what came out with take_midi and take_notice_kinds.
 */
#pragma once

// An engine thread state on a hand-moved clock with a recording MIDI output, and small
// projects for it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daw/midi/midi_recording_notes.h"
#include "daw/midi/recording_midi_output_sink.h"
#include "korvanel/runtime/session/engine_thread_state.h"
#include "project_builders.h"

namespace korvanel::runtime::testing {

using Entry = daw::midi::RecordingMidiOutputSink::Entry;

inline std::shared_ptr<const project::Project> shared_project(
    const playback::testing::ProjectBuilder& builder) {
  return std::make_shared<const project::Project>(project::Project{builder.model(), {}});
}

class EngineFixture {
 public:
  // The clock reads now through this, so every pass shows at once; now is declared before engine,
  // so it is set first.
  EngineFixture() : engine([this] { return now; }) {}

  SessionIo io() { return {sink, notes}; }
  void pass(double seconds) {
    // Fractional seconds become steady_clock ticks, e.g. pass(0.5) adds half a second.
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
  }
  std::vector<Entry> take_midi() {
    std::vector<Entry> taken = sink.entries();
    // Clearing keeps each take to what was sent since the previous one.
    sink.clear();
    return taken;
  }
  std::vector<TransportNoticeKind> take_notice_kinds() {
    std::vector<TransportNoticeKind> kinds;
    for (const TransportNotice& notice : engine.session.take_session_outputs().notices) {
      kinds.push_back(notice.kind);
    }
    return kinds;
  }

  SessionInstant now{};
  EngineThreadState engine;
  daw::midi::RecordingMidiOutputSink sink;
  daw::midi::RecordingNoteTracker notes;
};

}  // namespace korvanel::runtime::testing
