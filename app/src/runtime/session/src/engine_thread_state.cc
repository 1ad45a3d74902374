/*
 * Ties the engine thread's state to the session: a lazily made block list, runtime revision
 * notices, play turned into a protocol event, and a queue of pending instrument blocks.
 */
#include "korvanel/runtime/session/engine_thread_state.h"

#include <utility>

namespace korvanel::runtime {

daw::scheduler::InstrumentBlockList& EngineThreadState::window_blocks() {
  // The list is made on first use. Until then recycle_window_block returns false, and the block it
  // was given is dropped.
  if (!window_blocks_) window_blocks_ = std::make_unique<daw::scheduler::InstrumentBlockList>();
  return *window_blocks_;
}

bool EngineThreadState::recycle_window_block(daw::midi::MidiEventBlock block) {
  return window_blocks_ && window_blocks_->recycle(std::move(block));
}

void raise_runtime_revision(EngineThreadState& state) {
  state.session.raise_project_revision();
  // The notice carries runtime_revision() and goes out with the session's next outputs.
  state.session.playback().outputs.notices.push_back(
      TransportNotice::project_revision(state.runtime_revision()));
}

std::optional<protocol::InitialProgramsSentEvent> engine_play(EngineThreadState& state,
                                                                         SessionIo io) {
  std::optional<std::vector<TrackInitialProgram>> sent = state.session.play(io);
  // There is no event unless initial programs were actually sent by this play.
  if (!sent) return std::nullopt;
  protocol::InitialProgramsSentEvent event;
  event.track_ids.reserve(sent->size());
  for (TrackInitialProgram& program : *sent)
    event.track_ids.push_back(std::move(program.track_id));
  return event;
}

void append_pending_instrument_blocks(EngineThreadState& state, PendingInstrumentBlocks blocks) {
  PendingInstrumentBlocks& pending = state.pending_instrument_blocks;
  // An empty queue takes the new list whole. Otherwise the new blocks are appended after the
  // pending ones, keeping their order.
  if (pending.empty()) {
    pending = std::move(blocks);
    return;
  }
  pending.reserve(pending.size() + blocks.size());
  for (PendingInstrumentBlock& block : blocks)
    pending.push_back(std::move(block));
}

}  // namespace korvanel::runtime
