#pragma once

// The engine thread's state: the session (transport, players, clock, revisions) with the
// runtime playback state it plays from, the project that state was made from, and the
// instrument work that waits for the audio thread. Only the engine thread touches it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "daw/midi/midi_event_block.h"
#include "daw/scheduler/delay_compensation_table.h"
#include "daw/scheduler/instrument_block.h"
#include "daw/scheduler/instrument_scheduler.h"
#include "korvanel/protocol/event_payloads.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/session/automation_outbox.h"
#include "korvanel/runtime/session/engine_session.h"
#include "korvanel/runtime/session/runtime_playback_state.h"

namespace korvanel::runtime {

// A MIDI block for one instrument node, waiting to replace what that node has queued.
struct PendingInstrumentBlock {
  std::uint64_t node = 0;
  daw::midi::MidiEventBlock block;
};
using PendingInstrumentBlocks = std::vector<PendingInstrumentBlock>;

struct EngineThreadState {
  explicit EngineThreadState(SessionNow now = [] { return std::chrono::steady_clock::now(); })
      : session(std::move(now)) {}

  EngineSession session;
  std::optional<RuntimePlaybackState> installed;
  // Becomes the new project only once its state is installed.
  std::shared_ptr<const project::Project> current_project;
  // The scheduler's instruments: the installed state's instrument nodes, by track id.
  std::vector<daw::scheduler::InstrumentBinding> instruments;
  PendingInstrumentBlocks pending_instrument_blocks;
  // The turn's automation lists and key texts (see AutomationTurn).
  AutomationOutbox automation_outbox;
  bool all_notes_off_pending = false;
  bool render_window = false;
  // Plug-in latency per instrument node: instrument MIDI and plug-in automation go out earlier
  // by it.
  daw::scheduler::DelayCompensationTable latency;

  // The MIDI block epoch: every block carries it, and the audio thread drops older ones once
  // it has been told a newer one.
  std::uint64_t runtime_revision() const { return session.project_revision(); }
  std::uint32_t sample_rate() const { return session.clock_sample_rate(); }

  // The scheduler's output list; its blocks take their room when first asked for.
  daw::scheduler::InstrumentBlockList& window_blocks();
  // A block the audio thread is done with, kept for the list's next use when it fits; false
  // when it was released instead (or the list was never made).
  bool recycle_window_block(daw::midi::MidiEventBlock block);

 private:
  std::unique_ptr<daw::scheduler::InstrumentBlockList> window_blocks_;
};

// The runtime revision one higher, and the audio thread told so (in turn with the transport).
void raise_runtime_revision(EngineThreadState& state);

// Starts or resumes playback; from stopped with a current project, the page's event for the
// initial programs sent (none when no track has one).
std::optional<protocol::InitialProgramsSentEvent> engine_play(EngineThreadState& state,
                                                                         SessionIo io);

// Appends the blocks, in order, to those waiting for the next turn.
void append_pending_instrument_blocks(EngineThreadState& state, PendingInstrumentBlocks blocks);

}  // namespace korvanel::runtime
