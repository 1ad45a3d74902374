// The audio-thread half of the instance: nothing here locks, allocates, frees or prints.

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace daw::vst3 {

namespace {

using midi::MidiMessageKind;
using plugin::PluginStatus;

// The largest value an int32 holds; time-signature terms above it are capped so the cast to int32
// cannot turn negative.
constexpr std::uint32_t kMaxTimeSigTerm = 0x7FFFFFFF;

// Wraps a raw status number as the failing PluginStatus that process and flush_parameters return.
PluginStatus code(std::int32_t value) {
  return Unexpected(value);
}

// The channel moves of every block, four frames at a time through vector shuffles: GCC's
// cheap vectoriser at -O2 leaves the plain loops over interleaved samples scalar, and they
// took as long as a simple effect's own processing.
typedef float Float4 __attribute__((vector_size(16)));

// Deinterleaves `frames` stereo frames; `interleaved` must hold 2 * frames floats. For samples L0
// R0 L1 R1 L2 R2 L3 R3, `low` is L0 R0 L1 R1, `high` is L2 R2 L3 R3, and lanes 0,2,4,6 of the pair
// give L0 L1 L2 L3. memcpy keeps the loads free of any alignment demand.
void split_stereo(const float* interleaved, float* left, float* right, std::uint32_t frames) {
  std::uint32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    Float4 low;
    Float4 high;
    std::memcpy(&low, interleaved + 2 * i, sizeof(low));
    std::memcpy(&high, interleaved + 2 * i + 4, sizeof(high));
    const Float4 l = __builtin_shufflevector(low, high, 0, 2, 4, 6);
    const Float4 r = __builtin_shufflevector(low, high, 1, 3, 5, 7);
    std::memcpy(left + i, &l, sizeof(l));
    std::memcpy(right + i, &r, sizeof(r));
  }
  // Frames left over after the groups of four; with frames = 6 the vector loop covers 0..3 and
  // this loop covers 4 and 5.
  for (; i < frames; ++i) {
    left[i] = interleaved[2 * i];
    right[i] = interleaved[2 * i + 1];
  }
}

// The inverse of split_stereo. From l = L0..L3 and r = R0..R3, lanes 0,4,1,5 give L0 R0 L1 R1 and
// lanes 2,6,3,7 give L2 R2 L3 R3.
void join_stereo(const float* left, const float* right, float* interleaved, std::uint32_t frames) {
  std::uint32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    Float4 l;
    Float4 r;
    std::memcpy(&l, left + i, sizeof(l));
    std::memcpy(&r, right + i, sizeof(r));
    const Float4 low = __builtin_shufflevector(l, r, 0, 4, 1, 5);
    const Float4 high = __builtin_shufflevector(l, r, 2, 6, 3, 7);
    std::memcpy(interleaved + 2 * i, &low, sizeof(low));
    std::memcpy(interleaved + 2 * i + 4, &high, sizeof(high));
  }
  for (; i < frames; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
}

// Builds a live event on bus 0. The caller sets the union member that belongs to `type`. The
// offset is capped at the int32 maximum so the cast cannot wrap.
Event note_event(uint16 type, std::uint32_t frame_offset) {
  Event event{};
  event.busIndex = 0;
  event.sampleOffset = static_cast<int32>(std::min<std::uint32_t>(frame_offset, 0x7FFFFFFF));
  event.ppqPosition = 0;
  event.flags = Event::kIsLive;
  event.type = type;
  return event;
}

}  // namespace

// Returns false for an unknown id or when the store refuses the value. Otherwise the value lands
// in the store at once, is scheduled for a later frame, or is marked for the next block.
bool Vst3PluginInstance::set_param_at(std::uint32_t param_id, float value,
                                      std::uint32_t sample_offset) {
  const std::optional<std::size_t> found = param_index(param_id);
  if (!found) return false;
  const std::size_t index = *found;
  // NaN is not a value in 0..1; it becomes 0 like anything below.
  const float clamped = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
  // Indices past the pending set have no mark to send; only the store takes their value.
  if (index >= pending_->size()) return params_->set_from_host(index, clamped);
  // A change for a later frame keeps its own value until then: the store shows it, and a
  // mark would send, from its frame on.
  if (sample_offset > 0 && schedule(index, clamped, sample_offset)) return true;
  // A value for now supersedes the parameter's values still waiting for their frames.
  if (sample_offset == 0) drop_scheduled(index);
  // Reached for offset zero, or when schedule found no room. The store takes the value now and the
  // mark keeps the requested offset, which queue_pending_changes clamps into the next block.
  if (!params_->set_from_host(index, clamped)) return false;
  pending_->mark(index, static_cast<int32>(std::min<std::uint32_t>(sample_offset, 0x7FFFFFFF)));
  return true;
}

// Entries sit in scheduled_ in insertion order across parameters but in due order within each
// parameter. waiting_ holds each parameter's count and the latest due it has appended. Returns
// false only when the list is full and this parameter has nothing waiting.
bool Vst3PluginInstance::schedule(std::size_t index, float value, std::uint32_t sample_offset) {
  WaitingChanges& waiting = waiting_[index];
  if (scheduled_.size() >= kScheduledParamChanges) {
    // The newer value replaces the parameter's own waiting ones. Without any, nothing older of
    // it can land after it: it may take effect at once.
    if (waiting.count == 0) return false;
    // This parameter had at least one entry, so removing its entries frees a slot.
    drop_scheduled(index);
  }
  // clock_ counts the frames already passed, so `due` is absolute. With clock_ = 1000 and offset
  // 64, due = 1064.
  const std::uint64_t due = clock_ + sample_offset;
  auto at = scheduled_.end();
  // With a waiting entry due at 1100 and this one due at 1064, the new entry goes in front of the
  // 1100 one. An equal due goes after, so values for the same frame keep their arrival order.
  if (waiting.count > 0 && due < waiting.last_due) {
    // Earlier than a change of its parameter already waiting: it goes before the first one due
    // after it.
    at =
        std::find_if(scheduled_.begin(), scheduled_.end(), [&](const ScheduledParamChange& change) {
          return change.index == index && change.due > due;
        });
  } else {
    // last_due only grows on appends. An inserted earlier entry leaves it at the larger due, which
    // is still the latest.
    waiting.last_due = due;
  }
  // Within the reserved room: inserting moves the later entries, it never allocates.
  scheduled_.insert(at, {due, static_cast<std::uint32_t>(index), value});
  ++waiting.count;
  return true;
}

// Resets counts only through the entries present, so every parameter's slot is not visited. A
// stale last_due is harmless because schedule reads it only when count > 0.
void Vst3PluginInstance::drop_waiting_param_changes() {
  for (const ScheduledParamChange& change : scheduled_)
    waiting_[change.index].count = 0;
  scheduled_.clear();
}

// An unknown id is ignored.
void Vst3PluginInstance::drop_waiting_param_change(std::uint32_t param_id) {
  if (const std::optional<std::size_t> index = param_index(param_id)) drop_scheduled(*index);
}

std::optional<std::size_t> Vst3PluginInstance::param_index(std::uint32_t param_id) const {
  const auto found = index_by_id_.find(param_id);
  if (found == index_by_id_.end()) return std::nullopt;
  return found->second;
}

// The early return skips the scan when nothing of this parameter waits. erase_if keeps the other
// entries in their order.
void Vst3PluginInstance::drop_scheduled(std::size_t index) {
  if (waiting_[index].count == 0) return;
  std::erase_if(scheduled_,
                [index](const ScheduledParamChange& change) { return change.index == index; });
  waiting_[index].count = 0;
}

// Compacts scheduled_ in place. An entry is due when due < clock_ + frames; frames == 0 takes
// every entry at offset 0 and leaves clock_ unchanged. With clock_ = 1000 and frames = 256, an
// entry due at 1064 gets offset 64 and one due at 1300 is kept.
template <typename Apply>
void Vst3PluginInstance::take_due_changes(std::uint32_t frames, Apply apply) {
  const std::uint64_t end = clock_ + frames;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < scheduled_.size(); ++i) {
    const ScheduledParamChange change = scheduled_[i];
    if (frames > 0 && change.due >= end) {
      scheduled_[kept++] = change;
      continue;
    }
    // The count drops before `apply` runs, so the callback sees the parameter's remaining waiting
    // entries.
    --waiting_[change.index].count;
    // Kept entries always have due >= the new clock_, so the offset lies in 0..frames-1.
    apply(change, frames == 0 ? 0 : static_cast<int32>(change.due - clock_));
  }
  scheduled_.resize(kept);
  clock_ = end;
}

void Vst3PluginInstance::pass_frames(std::uint32_t frames) {
  // Without this return, take_due_changes(0) would apply every waiting change at once.
  if (frames == 0) return;
  // The changes due in the block take effect in the store and are marked for the next block
  // processed; the rest come that much nearer.
  take_due_changes(frames, [this](const ScheduledParamChange& change, int32) {
    if (params_->set_from_host(change.index, change.value)) pending_->mark(change.index, 0);
  });
}

// Each call opens a new queue in the list, even for an id already queued. set_used keeps the
// list's visible count equal to used_changes_. A full list returns false and leaves the list
// unchanged.
bool Vst3PluginInstance::queue_change(ParamID id, ParamValue value, int32 sample_offset) {
  if (used_changes_ >= input_changes_->capacity()) return false;
  input_changes_->set(used_changes_++, id, value, sample_offset);
  input_changes_->set_used(used_changes_);
  return true;
}

// Queues the marked values first, then the scheduled ones that fall due. Returns false if any did
// not fit, but drains everything so no mark or due entry carries over.
bool Vst3PluginInstance::queue_pending_changes(std::uint32_t frames) {
  // Offsets must fall inside the block: for frames = 256 they are clamped to 0..255; a zero-frame
  // flush sends them all at 0.
  const int32 last_frame = frames == 0 ? 0 : static_cast<int32>(frames - 1);
  bool fitted = true;
  for (std::size_t index = 0; index < pending_->size(); ++index) {
    int32 offset = 0;
    if (!pending_->take(index, offset)) continue;
    // A full list loses the change but still takes the flag, like every later one.
    fitted = queue_change(pending_->param_id(index), params_->get(index),
                          std::clamp<int32>(offset, 0, last_frame)) &&
             fitted;
  }
  // Scheduled changes come in frame order per parameter; each due one joins its parameter's
  // queue of this block, so two points of one parameter keep their own frames.
  take_due_changes(frames, [&](const ScheduledParamChange& change, int32 offset) {
    const ParamID id = pending_->param_id(change.index);
    // The store follows each scheduled value as it lands.
    params_->set_from_host(change.index, change.value);
    std::size_t queue = 0;
    // A linear search over the queues opened in this block, to find one already holding this id.
    while (queue < used_changes_ && input_changes_->id_of(queue) != id)
      ++queue;
    if (queue < used_changes_) {
      input_changes_->add(queue, change.value, offset);
    } else {
      fitted = queue_change(id, change.value, offset) && fitted;
    }
  });
  return fitted;
}

// Resets the whole struct each block, so flags from an earlier block cannot linger. Tempo is
// always flagged valid. Musical, bar and time-signature fields are filled only with a musical
// position; cycle fields only with that position and a cycle.
void Vst3PluginInstance::fill_process_context(const daw::ProcessContext& context) {
  ProcessContext& out = vst_context_;
  out = ProcessContext{};
  out.state = ProcessContext::kTempoValid;
  if (context.is_playing) out.state |= ProcessContext::kPlaying;
  out.sampleRate = static_cast<double>(context.sample_rate);
  out.projectTimeSamples = static_cast<TSamples>(
      std::min<std::uint64_t>(context.sample_position, std::numeric_limits<TSamples>::max()));
  out.tempo = static_cast<double>(context.tempo_bpm);
  if (!context.has_musical_position) return;
  out.projectTimeMusic = context.quarters;
  out.barPositionMusic = context.bar_start_quarters;
  out.timeSigNumerator = static_cast<int32>(std::min(context.numerator, kMaxTimeSigTerm));
  out.timeSigDenominator = static_cast<int32>(std::min(context.denominator, kMaxTimeSigTerm));
  out.state |= ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid |
               ProcessContext::kTimeSigValid;
  if (!context.cycle) return;
  out.cycleStartMusic = context.cycle->start_quarters;
  out.cycleEndMusic = context.cycle->end_quarters;
  out.state |= ProcessContext::kCycleValid;
  // A cycle is reported valid whether or not it is enabled; only an enabled one is active.
  if (context.cycle->enabled) out.state |= ProcessContext::kCycleActive;
}

// Requires an active instance and a block no longer than max_block_. Every early error return
// skips the plug-in call and leaves request's output untouched.
PluginStatus Vst3PluginInstance::process(plugin::PluginProcessRequest& request) {
  if (!active_) return code(kProcessNotActive);
  const std::uint32_t frames = request.frames();
  // An empty block succeeds without calling the plug-in, queueing changes or advancing clock_.
  if (frames == 0) return {};
  if (frames > max_block_) return code(kProcessBlockTooLong);

  // Input, split into the channel buffers.
  const auto& input = request.input();
  // Input counts only if it holds 2 * frames interleaved stereo floats; anything shorter is
  // treated as silence.
  const bool has_input = input && input->length() >= 2ull * frames;
  if (has_input) {
    split_stereo(input->data(), in_left_.data(), in_right_.data(), frames);
  } else {
    std::fill_n(in_left_.begin(), frames, 0.0f);
    std::fill_n(in_right_.begin(), frames, 0.0f);
  }
  // A plug-in that leaves its output alone passes an effect's input through.
  if (!has_input || descriptor_.class_info.is_instrument) {
    // An instrument, or an effect without input, starts from silence.
    std::fill_n(out_left_.begin(), frames, 0.0f);
    std::fill_n(out_right_.begin(), frames, 0.0f);
  } else {
    std::copy_n(in_left_.begin(), frames, out_left_.begin());
    std::copy_n(in_right_.begin(), frames, out_right_.begin());
  }

  // The parameter list is rebuilt from empty every block.
  used_changes_ = 0;
  input_changes_->set_used(0);
  // The pending marks and due scheduled changes have already been taken at this point.
  if (!queue_pending_changes(frames)) return code(kProcessPendingChangesFull);

  input_events_->clear();
  output_events_->clear();
  // Gives the output list the block length and event buses, which it uses for this block's events.
  output_events_->set_block(frames, event_output_buses_);

  for (const midi::MidiEvent& block_event : request.events()) {
    const midi::MidiMessage message = block_event.message.with_seven_bit_data();
    const auto channel = static_cast<int16>(message.channel);
    std::size_t column = 0;
    ParamValue value = 0;
    switch (message.kind) {
      // Velocity and pressure are scaled to 0..1 by dividing by 127 (64 gives about 0.504). Tuning
      // and length are 0 and the note id is -1.
      case MidiMessageKind::NoteOn:
      case MidiMessageKind::NoteOff:
      case MidiMessageKind::PolyPressure: {
        Event event{};
        if (message.kind == MidiMessageKind::NoteOn) {
          event = note_event(Event::kNoteOnEvent, block_event.frame_offset);
          event.noteOn = {channel, static_cast<int16>(message.data1),
                          0.0f,    static_cast<float>(message.data2) / 127.0f,
                          0,       -1};
        } else if (message.kind == MidiMessageKind::NoteOff) {
          event = note_event(Event::kNoteOffEvent, block_event.frame_offset);
          event.noteOff = {channel, static_cast<int16>(message.data1),
                           static_cast<float>(message.data2) / 127.0f, -1, 0.0f};
        } else {
          event = note_event(Event::kPolyPressureEvent, block_event.frame_offset);
          event.polyPressure = {channel, static_cast<int16>(message.data1),
                                static_cast<float>(message.data2) / 127.0f, -1};
        }
        // A full event list fails the whole block before the plug-in runs.
        if (!input_events_->push(event)) return code(kProcessInputEventsFull);
        continue;
      }
      // A controller change is looked up by its controller number as the mapping column.
      case MidiMessageKind::ControlChange:
        column = message.data1;
        value = static_cast<ParamValue>(std::min<std::uint8_t>(message.data2, 127)) / 127.0;
        break;
      case MidiMessageKind::PitchBend:
        column = kMidiMappingColumnPitchBend;
        value = static_cast<ParamValue>(
                    std::min(message.pitch_bend_value(), midi::kMaxPitchBendValue)) /
                static_cast<ParamValue>(midi::kMaxPitchBendValue);
        break;
      case MidiMessageKind::ChannelPressure:
        column = kMidiMappingColumnPressure;
        value = static_cast<ParamValue>(std::min<std::uint8_t>(message.data1, 127)) / 127.0;
        break;
      // Messages of any other kind are only counted.
      default:
        dropped_unmapped_.fetch_add(1, std::memory_order_relaxed);
        continue;
    }
    const ParamID id = midi_mapping_.at(message.channel, column);
    if (id == kNoParamId) {
      dropped_unmapped_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // frames is at least 1 here, so frames - 1 cannot wrap; later offsets land on the last frame.
    const auto offset = static_cast<int32>(std::min(block_event.frame_offset, frames - 1));
    // Each mapped message takes a queue of its own.
    if (!queue_change(id, value, offset)) return code(kProcessMappedChangesFull);
    // The store mirrors the mapped value so that reads of the parameter see it.
    if (const auto found = index_by_id_.find(id); found != index_by_id_.end()) {
      params_->set_from_host(found->second, static_cast<float>(value));
    }
  }

  fill_process_context(request.context());

  // Bus records are rebuilt each block. Only buses with the host role and channels get buffers; a
  // mono bus gets the left buffer alone and the rest report zero channels.
  for (std::size_t i = 0; i < input_buses_.size(); ++i) {
    AudioBusBuffers& record = input_records_[i];
    const Vst3BusEntry& entry = input_buses_[i];
    auto& pointers = input_pointers_[i];
    record = AudioBusBuffers{};
    if (entry.channels_used > 0 && entry.role == BusRole::HostInput) {
      pointers = {in_left_.data(), entry.channels_used > 1 ? in_right_.data() : nullptr};
      record.numChannels = entry.channels_used;
      record.channelBuffers32 = pointers.data();
    }
  }
  for (std::size_t i = 0; i < output_buses_.size(); ++i) {
    AudioBusBuffers& record = output_records_[i];
    const Vst3BusEntry& entry = output_buses_[i];
    auto& pointers = output_pointers_[i];
    record = AudioBusBuffers{};
    if (entry.channels_used > 0 && entry.role == BusRole::HostOutput) {
      pointers = {out_left_.data(), entry.channels_used > 1 ? out_right_.data() : nullptr};
      record.numChannels = entry.channels_used;
      record.channelBuffers32 = pointers.data();
    }
  }

  // Bus arrays are passed as null when there are no buses.
  ProcessData data{};
  data.processMode = process_mode_;
  data.symbolicSampleSize = kSample32;
  data.numSamples = static_cast<int32>(frames);
  data.numInputs = num_inputs_;
  data.numOutputs = num_outputs_;
  data.inputs = num_inputs_ > 0 ? input_records_.data() : nullptr;
  data.outputs = num_outputs_ > 0 ? output_records_.data() : nullptr;
  data.inputParameterChanges = input_changes_.get();
  data.outputParameterChanges = output_changes_.get();
  data.inputEvents = input_events_.get();
  data.outputEvents = output_events_.get();
  data.processContext = &vst_context_;
  const tresult result = processor_->process(data);
  // kResultFalse counts as success. On any other failure the plug-in's output events are discarded
  // and request's output is left unwritten.
  if (result != kResultOk && result != kResultFalse) {
    output_events_->clear();
    output_events_->set_block(frames, event_output_buses_);
    return code(result);
  }

  // Only converted events with an offset inside the block reach the request. The rest are counted
  // as invalid, unknown or overflow.
  for (const Event& emitted : output_events_->events()) {
    const ConvertedEvent converted =
        vst3_process_event_convert(emitted, frames, event_output_buses_);
    switch (converted.outcome) {
      case EventConversion::Converted:
        if (converted.event.frame_offset >= frames) {
          output_events_->count_invalid();
        } else if (request.push_output_event(converted.event) != midi::MidiListPush::Accepted) {
          output_events_->count_neutral_overflow();
        }
        break;
      case EventConversion::Unknown:
        output_events_->count_unknown();
        break;
      case EventConversion::Invalid:
        output_events_->count_invalid();
        break;
    }
  }
  output_events_->clear();

  const AudioBufferView& output = request.output();
  // The request's output is written only if it holds 2 * frames interleaved floats.
  if (output.length() >= 2ull * frames) {
    // The first host-output bus decides. A mono one has its left channel copied to both sides;
    // with no such bus, both buffers are joined.
    bool stereo = true;
    for (const Vst3BusEntry& entry : output_buses_) {
      if (entry.role == BusRole::HostOutput) {
        stereo = entry.channels_used >= 2;
        break;
      }
    }
    const float* right = stereo ? out_right_.data() : out_left_.data();
    join_stereo(out_left_.data(), right, output.data(), frames);
  }
  return {};
}

// Sends every marked and waiting change through a zero-sample process call. The fence is cleared
// first and set to the edit count only if no controller edit happened during the flush.
// capture_state_bundle requires that fence.
PluginStatus Vst3PluginInstance::flush_parameters() {
  flush_fence_.reset();
  const std::uint64_t edits_before = edits_->value();
  used_changes_ = 0;
  input_changes_->set_used(0);
  if (!queue_pending_changes(0)) return code(kProcessPendingChangesFull);
  // With nothing queued the plug-in is not called, but the fence is still set.
  if (used_changes_ > 0) {
    // No audio, but both parameter lists, as in every block: a plug-in may answer through the
    // output list and need not expect it missing.
    ProcessData data{};
    data.processMode = process_mode_;
    data.symbolicSampleSize = kSample32;
    data.inputParameterChanges = input_changes_.get();
    data.outputParameterChanges = output_changes_.get();
    const tresult result = processor_->process(data);
    if (result != kResultOk && result != kResultFalse) return code(result);
  }
  if (edits_->value() != edits_before) return code(kFlushControllerEdited);
  flush_fence_ = edits_before;
  return {};
}

}  // namespace daw::vst3
