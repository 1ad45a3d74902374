// The instrument node's block render: scheduled and immediate events through the MIDI
// processors into the instrument, its output through the insert effects into the mix.

#include <algorithm>
#include <limits>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"
#include "daw/engine/plugin_instrument_node.h"

namespace daw::engine {

namespace {

using midi::MidiEvent;
using midi::MidiMessage;
using midi::MidiMessageKind;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

bool is_velocity_zero_note_off_at_start(const MidiEvent& event) {
  return event.frame_offset == 0 && event.message.kind == MidiMessageKind::NoteOff &&
         event.message.data2 == 0;
}

// The transport's all-notes-off block: a velocity-0 note-off for every channel and key.
bool is_all_notes_off_block(const midi::MidiEventBlock& block) {
  return block.size() == PluginInstrumentNode::kWorkRoom &&
         std::all_of(block.events().begin(), block.events().end(),
                     is_velocity_zero_note_off_at_start);
}

// Whether a plug-in may receive every message as it stands: present, data bytes of seven
// bits (a bend's 14-bit number within range), so that masking would change nothing. A
// sweep of plain ORs over the message words; only a block with a bend in it looks again,
// message by message, since a bend's low byte may use all eight bits.
bool deliverable_unchanged(std::span<const MidiEvent> events) {
  constexpr auto kBend = static_cast<std::uint32_t>(MidiMessageKind::PitchBend);
  std::uint32_t data_bits = 0;
  std::uint32_t absent = 0;
  std::uint32_t bends = 0;
  for (const MidiEvent& event : events) {
    const std::uint32_t word = event.message.to_word();
    const std::uint32_t kind = word & 0xFFu;
    data_bits |= word;
    absent |= (kind + 1) >> 8;  // 1 for the absent kind, 255
    bends |= kind == kBend ? 1u : 0u;
  }
  if (absent != 0) return false;
  if (bends == 0) return (data_bits & 0x80800000u) == 0;
  std::uint32_t faults = 0;
  for (const MidiEvent& event : events) {
    const std::uint32_t word = event.message.to_word();
    faults |= word & ((word & 0xFFu) == kBend ? 0xC0000000u : 0x80800000u);
  }
  return faults == 0;
}

}  // namespace

bool PluginInstrumentNode::deliverable_as_taken(const midi::MidiEventBlock& taken,
                                                std::uint64_t position,
                                                std::uint64_t window_end) const {
  const std::span<const MidiEvent> events = taken.events();
  // Offsets ascend, so the last one says whether all fall inside the window; its start
  // equal to the position makes every offset the one the instrument would get.
  if (taken.window_start() != position || events.size() > kWorkRoom) return false;
  if (!events.empty() &&
      saturating_add(position, std::uint64_t{events.back().frame_offset}) >= window_end) {
    return false;
  }
  if (is_all_notes_off_block(taken)) return false;
  return deliverable_unchanged(events);
}

std::optional<ProcessContext> PluginInstrumentNode::block_context(std::uint64_t position,
                                                                  std::uint32_t rate,
                                                                  std::uint32_t frames) const {
  if (context_ != nullptr) return *context_;
  if (rate == 0) return std::nullopt;
  ProcessContext context;
  context.has_musical_position = false;
  context.sample_position = position;
  context.sample_rate = rate;
  context.frame_count = frames;
  context.tempo_bpm = 120.0f;
  context.is_playing = transport_playing_;
  return context;
}

void PluginInstrumentNode::render(const ProcessContext& context, std::span<float> stereo_out) {
  context_ = &context;
  render_at(context.sample_position, context.sample_rate, stereo_out);
  context_ = nullptr;
}

void PluginInstrumentNode::render_input(std::uint64_t position, std::uint32_t rate,
                                        std::size_t samples) {
  const std::span<float> input(input_scratch_.data(), samples);
  std::fill(input.begin(), input.end(), 0.0f);
  if (input_source_) input_source_->render_at(position, rate, input);
}

void PluginInstrumentNode::render_at(std::uint64_t sample_position, std::uint32_t sample_rate,
                                     std::span<float> stereo_out) {
  const std::size_t samples = stereo_out.size();
  const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(samples / 2, kU32Max));
  if (instrument_bypassed()) {
    // Bypassed, the node stays on the timeline: parameter changes waiting for a frame of
    // this block still take effect, for when it processes again.
    if (!render_bypassed(sample_position, sample_rate, samples, frames)) {
      if (plugin::PluginInstance* instrument = instrument_.get()) instrument->pass_frames(frames);
    }
    processors_.pass_frames(frames);
    effects_.pass_frames(frames);
    return;
  }
  if (!instrument_.has_instance()) {
    // Lent to the control worker: silent, and scheduled and immediate events wait.
    if (samples > 0 && samples <= input_scratch_.size()) {
      render_input(sample_position, sample_rate, samples);
    }
    return;
  }
  render_instrument(sample_position, sample_rate, stereo_out, frames);
}

bool PluginInstrumentNode::render_bypassed(std::uint64_t position, std::uint32_t rate,
                                           std::size_t samples, std::uint32_t frames) {
  if (samples == 0 || samples > input_scratch_.size()) return false;
  render_input(position, rate, samples);
  if (!release_pending_ || !instrument_.has_instance() || samples > output_scratch_.size() ||
      frames == 0) {
    return false;
  }
  const std::optional<ProcessContext> context = block_context(position, rate, frames);
  if (!context) return false;
  delivery_.clear();
  (void)instrument_notes_.write_flush(delivery_);
  if (delivery_.empty()) {
    release_pending_ = false;
    processors_.drop_pending_releases();
    return false;
  }
  std::fill_n(input_scratch_.begin(), samples, 0.0f);
  std::fill_n(output_scratch_.begin(), samples, 0.0f);
  const auto input = AudioBufferView::create(input_scratch_.data(), samples, frames, 2);
  const auto output = AudioBufferView::create(output_scratch_.data(), samples, frames, 2);
  if (!input || !output) return false;
  auto request = plugin::PluginProcessRequest::create(*context, *input, *output, delivery_.events(),
                                                      instrument_output_);
  if (!request) return false;
  plugin::PluginInstance* instrument = instrument_.get();
  if (instrument == nullptr) fatal("instrument presence checked before bypass release");
  const bool processed = process_guarded(*instrument, *request);
  if (processed) {
    instrument_notes_.apply(delivery_.events());
    release_pending_ = !instrument_notes_.empty();
    processors_.drop_pending_releases();
  } else {
    failures_->fetch_add(1, std::memory_order_relaxed);
  }
  // The instrument's output is discarded: a bypassed instrument is silent.
  return processed;
}

bool PluginInstrumentNode::take_events(const midi::MidiEventBlock& taken, std::uint64_t position,
                                       std::uint64_t window_end) {
  if (is_all_notes_off_block(taken)) {
    if (!processors_.empty()) {
      processors_.reset();
    } else if (window_end > position) {
      // Notes held through the immediate block stay: the player is still holding them.
      for (std::uint8_t channel = 0; channel < PluginNoteTable::kChannels; ++channel) {
        for (std::uint8_t key = 0; key < PluginNoteTable::kNotes; ++key) {
          const int held = instrument_notes_.count(channel, key);
          const int live = immediate_notes_.count(channel, key);
          for (int n = live; n < held; ++n) {
            if (!is_accepted(work_.push(MidiMessage::note_off(channel, key, 0), 0))) {
              return true;
            }
          }
        }
      }
    }
    return true;
  }
  const std::uint64_t start = taken.window_start();
  const auto offset_of = [&](const MidiEvent& event) {
    const std::uint64_t at = saturating_add(start, std::uint64_t{event.frame_offset});
    return at <= position
               ? 0
               : static_cast<std::uint32_t>(std::min<std::uint64_t>(at - position, kU32Max));
  };
  const std::span<const MidiEvent> events = taken.events();
  std::size_t next = 0;
  if (work_.empty()) {
    // The offsets keep their order, so the list is filled in one sweep while it has room.
    const std::span<MidiEvent> spare = work_.spare();
    std::size_t written = 0;
    for (; next < events.size() && written < spare.size(); ++next) {
      const MidiEvent& event = events[next];
      const std::uint64_t at = saturating_add(start, std::uint64_t{event.frame_offset});
      if (at >= window_end) {
        work_.commit(written);
        return false;  // offsets ascend: the rest is for later windows
      }
      if (event.message.is_absent()) continue;
      // Inside the window: the offset from its start fits 32 bits.
      const auto offset = static_cast<std::uint32_t>(at <= position ? 0 : at - position);
      spare[written++] = {event.message.with_seven_bit_data(), offset};
    }
    work_.commit(written);
  }
  for (; next < events.size(); ++next) {
    const MidiEvent& event = events[next];
    if (saturating_add(start, std::uint64_t{event.frame_offset}) >= window_end) break;
    if (event.message.is_absent()) continue;
    (void)work_.push(event.message.with_seven_bit_data(), offset_of(event));
  }
  return false;
}

void PluginInstrumentNode::take_immediate_events() {
  const bool track_notes = processors_.empty();
  for (const MidiEvent& event : immediate_.events()) {
    const MidiMessage message = event.message.with_seven_bit_data();
    if (!is_accepted(work_.push(message, 0)) || !track_notes) continue;
    switch (message.kind) {
      case MidiMessageKind::NoteOn:
      case MidiMessageKind::NoteOff:
        immediate_notes_.apply(message);
        break;
      case MidiMessageKind::ControlChange:
        if (message.data1 == midi::kAllSoundOffController ||
            message.data1 == midi::kAllNotesOffController) {
          immediate_notes_.clear_channel_counts(message.channel);
        }
        break;
      default:
        break;
    }
  }
  immediate_.clear();
}

void PluginInstrumentNode::put_back(MidiBlockPtr taken, std::uint64_t window_end) {
  taken->retain_from(window_end);
  if (taken->empty()) {
    retired_ = std::move(taken);
    return;
  }
  // A block queued meanwhile makes way for this one and is retired instead.
  MidiBlockPtr displaced(pending_.exchange(taken.release(), std::memory_order_acq_rel));
  if (displaced) retired_ = std::move(displaced);
}

void PluginInstrumentNode::render_instrument(std::uint64_t position, std::uint32_t rate,
                                             std::span<float> out, std::uint32_t frames) {
  const std::size_t samples = out.size();
  if (samples == 0 || samples > output_scratch_.size()) return;
  // Where the block stands among the queued MIDI.
  const std::uint64_t played = saturating_add(position, loop_offset_);
  const std::uint64_t window_end = saturating_add(played, std::uint64_t{frames});

  // Only while the retired slot is free, so that a block to retire always has a place.
  MidiBlockPtr taken;
  if (!retired_) taken.reset(pending_.exchange(nullptr, std::memory_order_acq_rel));

  std::fill_n(output_scratch_.begin(), samples, 0.0f);
  work_.clear();
  // A block that covers this window and holds nothing to mask, with no immediate events
  // beside it, is handed on as it is: the work block would be the same events.
  bool all_notes_off = false;
  std::span<const MidiEvent> scheduled;
  if (taken && immediate_.empty() && deliverable_as_taken(*taken, played, window_end)) {
    scheduled = taken->events();
  } else {
    all_notes_off = taken && take_events(*taken, played, window_end);
    take_immediate_events();
    scheduled = work_.events();
  }
  render_input(position, rate, samples);

  const std::optional<ProcessContext> context = block_context(position, rate, frames);
  if (!context) {
    // Without a context nothing can play; the block is retired, not freed here.
    if (taken) {
      taken->clear();
      retired_ = std::move(taken);
    }
    return;
  }

  const bool flush = release_pending_ || (all_notes_off && !processors_.empty());
  // The flush covers every note the instrument sounds, so the processors' own releases of
  // the same notes would release them twice.
  if (flush) processors_.drop_pending_releases();
  delivery_.clear();
  bool incomplete = false;
  std::span<const MidiEvent> chain_output = scheduled;
  // Without processors or releases a pass would hand back the scheduled events as they
  // are (already masked and in order), so the copy is skipped.
  if (!processors_.empty() || processors_.release_pending()) {
    const MidiProcessorChain::Pass pass = processors_.process(*context, scheduled);
    chain_output = pass.events.events();
    incomplete = pass.incomplete;
  }
  const bool flush_written = flush || incomplete;
  bool whole = true;
  // Without a flush the chain's output is the delivery as it stands: it is handed on
  // without another copy.
  std::span<const MidiEvent> delivered = chain_output;
  if (flush_written) {
    whole = instrument_notes_.write_flush(delivery_);
    delivery_.push_all(chain_output);
    delivered = delivery_.events();
  }

  bool processed = false;
  const auto input = AudioBufferView::create(input_scratch_.data(), samples, frames, 2);
  const auto output = AudioBufferView::create(output_scratch_.data(), samples, frames, 2);
  if (input && output) {
    auto request = plugin::PluginProcessRequest::create(*context, *input, *output, delivered,
                                                        instrument_output_);
    if (request) {
      plugin::PluginInstance* instrument = instrument_.get();
      if (instrument == nullptr) fatal("quiesced instrument returns before render processing");
      processed = process_guarded(*instrument, *request);
      if (!processed) failures_->fetch_add(1, std::memory_order_relaxed);
    }
  }

  if (processed) {
    instrument_notes_.apply(delivered);
    if (flush_written) release_pending_ = !whole;
    const std::span<float> block(output_scratch_.data(), samples);
    effects_.process(*context, {}, block);
    for (std::size_t i = 0; i < samples; ++i)
      out[i] += block[i];
  } else {
    // Assume every note just sent may sound, so that the next flush covers it.
    for (const MidiEvent& event : delivered) {
      const MidiMessage& message = event.message;
      if (message.kind == MidiMessageKind::NoteOn && message.data2 > 0) {
        instrument_notes_.count_up(message.channel, message.data1);
      } else if (message.kind == MidiMessageKind::ControlChange &&
                 message.data1 == midi::kSustainPedalController && message.data2 >= 64) {
        instrument_notes_.set_sustain(message.channel, true);
      }
    }
    owe_flush();
  }

  if (taken) put_back(std::move(taken), window_end);
}

}  // namespace daw::engine
