// What each command kind does on the audio thread. Every owned part of a command is moved
// into the mixer or handed back for reclaim, so the emptied command frees nothing.

#include <algorithm>
#include <limits>
#include <optional>

#include "daw/audio_graph/mapped_pcm_source.h"
#include "daw/audio_graph/timeline_pcm_source.h"
#include "daw/core/fatal.h"
#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "reclaim_path.h"

namespace korvanel::runtime {

using daw::engine::PluginInstrumentNode;
using daw::mixer::Leftovers;

namespace {

using namespace detail;

PluginInstrumentNode* instrument_of(AudioThreadState& state, NodeId node) noexcept {
  daw::MixerSource* source = state.mixer.source_by_node_id(node);
  return source == nullptr ? nullptr : source->as_any().as<PluginInstrumentNode>();
}

class Applier {
 public:
  Applier(AudioThreadState& state, std::size_t reserve, bool& jumped)
      : s_(state), mixer_(state.mixer), reserve_(reserve), jumped_(jumped) {}

  // A change's offset from the block about to render, counted from the samples played since
  // the last jump: one counted from an earlier block (a callback ran between the engine's clock
  // reading and this command) is shortened by what was played since, down to now for a frame
  // already past; one counted from a later block waits for it. None for a change counted in
  // another jump's samples: the stretch of the timeline it was handed out for has ended.
  std::optional<std::uint32_t> from_this_block(std::uint32_t offset,
                                               std::uint64_t counted_from) const noexcept {
    if (counted_from == cmd::kFromNextBlock) return offset;
    const std::uint64_t played = played_since_jump();
    if (!same_jump(played, counted_from)) return std::nullopt;
    return placed(offset, counted_from, played);
  }
  std::uint64_t played_since_jump() const noexcept {
    return s_.transport->position.load(std::memory_order_relaxed) +
           s_.transport->loop_offset.load(std::memory_order_relaxed);
  }
  static std::uint32_t placed(std::uint32_t offset, std::uint64_t counted_from,
                              std::uint64_t played) noexcept {
    if (played <= counted_from) {
      const std::uint64_t wait = offset + (counted_from - played);
      return static_cast<std::uint32_t>(
          std::min<std::uint64_t>(wait, std::numeric_limits<std::uint32_t>::max()));
    }
    const std::uint64_t since = played - counted_from;
    return since >= offset ? 0 : static_cast<std::uint32_t>(offset - since);
  }
  template <typename Change>
  std::optional<std::uint32_t> due(const Change& c) const noexcept {
    return from_this_block(c.frame_offset, c.counted_from);
  }

  // A batch's members take the road each takes alone; what they displace goes back with the
  // batch, in the room the submitter made for it.
  void operator()(cmd::Batch& c) {
    displaced_ = &c.displaced;
    for (AudioCommand& member : c.list) {
      if (is_batch_member(member)) std::visit(*this, member.payload);
    }
    displaced_ = nullptr;
    reclaim_as<ReclaimItem::kCommandList>(s_, std::move(c));
  }
  void operator()(cmd::PlayFrom& c) {
    s_.transport->write({c.position, c.jump, jump_loop_base(c.jump)});
    s_.transport->set_state(PlayState::kPlaying);
    jump();
  }
  void operator()(cmd::Pause&) {
    s_.transport->set_state(PlayState::kPaused);
    s_.end_timed_changes();
  }
  void operator()(cmd::Stop&) {
    s_.transport->set_state(PlayState::kStopped);
    jump();
  }
  void operator()(cmd::Seek& c) {
    s_.transport->write({c.position, c.jump, jump_loop_base(c.jump)});
    jump();
  }
  void operator()(cmd::SetMasterGain& c) { mixer_.set_master_gain(c.gain); }
  void operator()(cmd::InsertSource& c) { insert(c.node, std::move(c.source), std::move(c.parts)); }
  void operator()(cmd::InsertClipSource& c) {
    insert(c.node, std::move(c.source), std::move(c.parts));
  }
  void operator()(cmd::AttachNode& c) {
    if (!c.key) {  // nothing to join: the parts go back unused
      reclaim_parts(s_, std::move(c.parts));
      return;
    }
    reclaim_leftovers(s_, mixer_.attach_node(c.node, std::move(c.key), std::move(c.parts)));
  }
  void operator()(cmd::RemoveLink& c) { reclaim_leftovers(s_, mixer_.remove_link(c.node)); }
  void operator()(cmd::RemoveNode& c) {
    Leftovers out = mixer_.remove_node(c.node);
    if (out.count<SourcePtr>() != 0) std::erase(s_.instrument_nodes, c.node);
    reclaim_leftovers(s_, std::move(out));
  }
  void operator()(cmd::DetachNode& c) {
    daw::mixer::DetachResult result = mixer_.detach_node(c.node);
    if (result.node) reclaim_as<ReclaimItem::kDetachedNode>(s_, std::move(*result.node));
    reclaim_leftovers(s_, std::move(result.rest));
  }
  void operator()(cmd::UpdateSourceWindow& c) {
    daw::MixerSource* source = mixer_.source_by_node_id(c.node);
    const daw::SourceRef ref = source == nullptr ? daw::SourceRef{} : source->as_any();
    auto* timeline = ref.as<daw::audio_graph::TimelinePcmSource>();
    if (auto* placement = std::get_if<cmd::SourcePlacement>(&c.form)) {
      if (timeline == nullptr) return;
      std::uint64_t end = 0;
      if (__builtin_add_overflow(placement->start, placement->length, &end)) {
        end = std::numeric_limits<std::uint64_t>::max();
      }
      timeline->set_placement({placement->start, end, placement->offset});
      return;
    }
    auto& shape = std::get<daw::audio_graph::ClipGainShape>(c.form);
    if (timeline != nullptr) {
      timeline->swap_gain_shape(shape);
    } else if (auto* mapped = ref.as<daw::audio_graph::MappedPcmSource>()) {
      mapped->swap_gain_shape(shape);
    }
    reclaim_as<ReclaimItem::kClipEnvelope>(s_, std::move(shape));
  }
  void operator()(cmd::ConfigureMetronome& c) {
    insert(0, std::move(c.metronome), std::move(c.parts));
  }
  void operator()(cmd::SetSampleRate& c) {
    s_.transport->sample_rate.store(c.sample_rate, std::memory_order_release);
    insert(0, std::move(c.metronome), std::move(c.parts));
  }
  void operator()(cmd::InsertInstrumentNode& c) {
    insert(c.node, SourcePtr(std::move(c.instrument)), std::move(c.parts));
    if (c.key) reclaim_leftovers(s_, mixer_.link_node_key(std::move(c.key), c.node));
    if (!s_.is_listed(c.node)) {
      auto& ids = s_.instrument_nodes;
      if (ids.size() == ids.capacity() && c.spare_ids.capacity() > ids.size()) {
        // Grown off the audio thread: move the ids over, hand the old list back.
        c.spare_ids.assign(ids.begin(), ids.end());
        std::swap(ids, c.spare_ids);
      }
      if (ids.size() < ids.capacity()) ids.push_back(c.node);
    }
    if (c.spare_ids.capacity() != 0) {
      reclaim_as<ReclaimItem::kIdList>(s_, std::move(c.spare_ids));
    }
  }
  void operator()(cmd::InsertPlugin& c) {
    if (insert_chain_of(c) == InsertChainKind::kMidiProcessor) {
      PluginInstrumentNode* node = s_.listed_instrument(c.node);
      if (node != nullptr && node->midi_processor_count() == c.expected_slots) {
        auto inserted = node->insert_midi_processor(std::move(c.slot.instance));
        if (!inserted) c.slot.instance = std::move(inserted).error();
      }
    } else if (auto* effects = processor(c.node)) {
      effects->append(std::move(c.slot));
    }
    reclaim_slot(s_, std::move(c.slot));
  }
  void operator()(cmd::ReserveMidiProcessorSlot& c) {
    if (insert_chain_of(c) != InsertChainKind::kMidiProcessor) return;
    if (PluginInstrumentNode* node = s_.listed_instrument(c.node)) {
      node->reserve_midi_processor_slot(c.expected_slots);
    }
  }
  void operator()(cmd::RemovePlugin& c) {
    const std::optional<RemovalChainKind> chain = removal_chain_of(c);
    if (chain == RemovalChainKind::kMidiProcessor) {
      if (PluginInstrumentNode* node = s_.listed_instrument(c.node)) {
        reclaim_slot(s_, {node->remove_midi_processor(c.slot), nullptr});
      }
    } else if (chain == RemovalChainKind::kEffect) {
      if (auto* effects = processor(c.node)) {
        if (auto removed = effects->remove(c.slot)) reclaim_slot(s_, std::move(*removed));
      }
    }
  }
  void operator()(cmd::QueueMidiBlock& c) {
    PluginInstrumentNode* node = instrument_of(s_, c.node);
    if (node != nullptr && c.block && !stale(*c.block)) {
      c.block = node->swap_pending_block(std::move(c.block));
    }
    reclaim_block(s_, std::move(c.block));
  }
  void operator()(cmd::ReplaceMidiBlock& c) {
    if (PluginInstrumentNode* node = instrument_of(s_, c.node)) {
      reclaim_block(s_, node->take_pending_block());
      c.block = node->swap_pending_block(std::move(c.block));
    }
    reclaim_block(s_, std::move(c.block));
  }
  void operator()(cmd::MergeMidiBlock& c) {
    if (PluginInstrumentNode* node = instrument_of(s_, c.node)) {
      c.block = node->merge_block(std::move(c.block));
    }
    reclaim_block(s_, std::move(c.block));
  }
  void operator()(cmd::QueueMidiBlocks& c) {
    for (cmd::NodeMidiBlock& entry : c.blocks) {
      PluginInstrumentNode* node = instrument_of(s_, entry.node);
      if (node == nullptr || !entry.block) continue;
      if (c.replace) {
        entry.displaced = node->take_pending_block();
      } else if (stale(*entry.block)) {
        continue;
      }
      entry.block = node->swap_pending_block(std::move(entry.block));
    }
    reclaim_as<ReclaimItem::kMidiBlockList>(s_, std::move(c.blocks));
  }
  void operator()(cmd::SetMidiBlockEpoch& c) {
    if (c.epoch <= s_.midi_epoch_floor) return;
    s_.midi_epoch_floor = c.epoch;
    // What was handed out for the old content goes: the engine sends the lanes again.
    s_.end_timed_changes();
    for (const NodeId id : s_.instrument_nodes) {
      PluginInstrumentNode* node = instrument_of(s_, id);
      if (node == nullptr) continue;
      if (auto parked = hand_back_block(s_, node->take_parked_block(), reserve_)) {
        node->park_block(std::move(parked));
        continue;
      }
      if (auto pending = hand_back_block(s_, node->take_pending_block(), reserve_)) {
        if (auto refused = node->offer_pending_block(std::move(pending))) {
          node->park_block(std::move(refused));
        }
      }
    }
  }
  void operator()(cmd::SetProcessTimeline& c) {
    if (!c.timeline) return;
    reclaim_ptr(s_, mixer_.replace_timeline(std::move(c.timeline)));
    // A new loop (or tempo) ends the pass the waiting changes were handed out for.
    s_.end_timed_changes();
  }
  void operator()(cmd::SetPluginBypass& c) {
    s_.waiting_bypasses.drop(bypass_target_of(c), c.slot, c.node);
    set_plugin_bypassed(s_, bypass_target_of(c), c.slot, c.node, c.bypassed,
                        BypassScope::kCounted);
  }
  void operator()(cmd::SetPluginParameter& c) {
    daw::plugin::PluginInstance* instance = plugin_instance(parameter_target_of(c), c.slot, c.node);
    const std::optional<std::uint32_t> offset = from_this_block(c.sample_offset, c.counted_from);
    if (instance != nullptr && offset) instance->set_param_at(c.parameter, c.value, *offset);
  }
  void operator()(cmd::ReorderPlugins& c) {
    if (reorder_chain_of(c) == ReorderChainKind::kMidiProcessor) {
      if (PluginInstrumentNode* node = s_.listed_instrument(c.node)) {
        node->reorder_midi_processors(c.order);
      }
    } else if (auto* effects = processor(c.node)) {
      effects->reorder(c.order);
    }
    if (c.order.capacity() != 0) reclaim_as<ReclaimItem::kByteList>(s_, std::move(c.order));
  }
  void operator()(cmd::SetVolume& c) {
    if (const auto at = due(c)) mixer_.set_volume_db(c.node, c.db, *at);
  }
  void operator()(cmd::SetPan& c) {
    if (const auto at = due(c)) mixer_.set_pan(c.node, c.pan, *at);
  }
  void operator()(cmd::SetGainTrim& c) {
    if (const auto at = due(c)) mixer_.set_gain_trim_db(c.node, c.db, *at);
  }
  // A track's value by key reaches its record, which the command makes when the track has none
  // yet: a node that joins the track later plays it.
  void operator()(cmd::SetVolumeByKey& c) {
    if (const auto at = due(c); track_strip(c.key) && at) {
      mixer_.set_volume_db_by_key(*c.key, c.db, *at);
    }
    give_back_text(std::move(c.key));
  }
  void operator()(cmd::SetPanByKey& c) {
    if (const auto at = due(c); track_strip(c.key) && at) mixer_.set_pan_by_key(*c.key, c.pan, *at);
    give_back_text(std::move(c.key));
  }
  void operator()(cmd::SetGainTrimByKey& c) {
    if (const auto at = due(c); track_strip(c.key) && at) {
      mixer_.set_gain_trim_db_by_key(*c.key, c.db, *at);
    }
    give_back_text(std::move(c.key));
  }
  void operator()(cmd::SetMuteByKey& c) {
    if (track_strip(c.key)) mixer_.set_mute_by_key(*c.key, c.muted);
    give_back_text(std::move(c.key));
  }
  void operator()(cmd::SetSoloByKey& c) {
    if (track_strip(c.key)) mixer_.set_solo_by_key(*c.key, c.soloed);
    give_back_text(std::move(c.key));
  }
  void operator()(cmd::SetSendTrim& c) { mixer_.set_send_trim(c.node, c.target, c.trim); }
  void operator()(cmd::SetMute& c) { mixer_.set_mute(c.node, c.muted); }
  void operator()(cmd::SetSolo& c) { mixer_.set_solo(c.node, c.soloed); }
  void operator()(cmd::SetTrackSend& c) { give_back(mixer_.set_track_send(c.node, c.send)); }
  void operator()(cmd::SetTrackSends& c) {
    give_back(mixer_.set_track_sends(c.node, std::move(c.sends)));
  }
  void operator()(cmd::SetSendLevel& c) { mixer_.set_send_level(c.node, c.target, c.level); }
  void operator()(cmd::SetNodeOutput& c) { mixer_.set_node_output(c.node, c.kind, c.slot); }
  void operator()(cmd::SetBusRoute& c) { mixer_.set_bus_route(c.slot, c.enabled, c.target); }
  void operator()(cmd::SetNodeRoute& c) {
    reclaim_leftovers(s_, mixer_.set_node_route(c.node, std::move(c.route), std::move(c.change),
                                                std::move(c.parts)));
  }
  void operator()(cmd::SetNodeInput& c) {
    const std::uint8_t tag = c.input ? static_cast<std::uint8_t>(std::min<std::uint64_t>(
                                           c.input->tag, 255))
                                     : 0;
    reclaim_leftovers(s_, mixer_.set_node_input(c.node, std::move(c.input)));
    if (PluginInstrumentNode* node = instrument_of(s_, c.node)) {
      daw::engine::InputSourceChange change;
      if (c.source) {
        change.kind = daw::engine::InputSourceChange::Kind::Replace;
        change.carried = std::move(c.source);
      } else {
        // An input whose source could not be built plays nothing rather than the old one.
        change.kind = daw::engine::InputSourceChange::Kind::Remove;
      }
      daw::engine::DisplacedSources displaced = node->set_input_source(tag, std::move(change));
      reclaim_ptr(s_, std::move(displaced.previous));
      reclaim_ptr(s_, std::move(displaced.carried));
    }
    reclaim_ptr(s_, std::move(c.source));
  }
  void operator()(cmd::SetNodeMeter& c) {
    reclaim_leftovers(s_, mixer_.set_meter(c.node, std::move(c.cell)));
  }
  void operator()(cmd::RemoveNodeMeter& c) { reclaim_leftovers(s_, mixer_.remove_meter(c.node)); }
  void operator()(cmd::SetMasterMeter& c) {
    reclaim_leftovers(s_, mixer_.set_master_meter(std::move(c.cell)));
  }
  void operator()(cmd::AddTrackTap&) {}
  void operator()(cmd::AddReturnTap&) {}
  void operator()(cmd::PruneTaps&) {}
  void operator()(cmd::InsertTap& c) {
    reclaim_leftovers(s_, mixer_.insert_tap(c.id, std::move(c.producer)));
  }
  void operator()(cmd::RemoveTap& c) { reclaim_leftovers(s_, mixer_.remove_tap(c.id)); }
  void operator()(cmd::SwapMixer& c) {
    if (!c.state) return;
    // Bypasses handed out for the old mixer's chains go with it.
    s_.waiting_bypasses.clear();
    MixerState& next = *c.state;
    // The running timeline stays live: the replacement's goes back with the old mixer.
    auto live_timeline = mixer_.replace_timeline(nullptr);
    auto incoming_timeline = next.mixer.replace_timeline(std::move(live_timeline));
    std::swap(mixer_, next.mixer);
    mixer_.set_render_pool(s_.render_pool.get(), kRenderPoolMinNodes);
    next.mixer.set_render_pool(nullptr, 1);
    std::swap(s_.instrument_nodes, next.instrument_nodes);
    (void)next.mixer.replace_timeline(std::move(incoming_timeline));
    reclaim_as<ReclaimItem::kMixerState>(s_, std::move(c.state));
  }
  void operator()(cmd::SwapGraphSnapshot& c) {
    reclaim_ptr(s_, s_.swap_graph_snapshot(std::move(c.tables)));
  }
  void operator()(cmd::RegisterClipNode& c) {
    insert(c.node, std::move(c.source), std::move(c.parts));
    if (c.key) {
      reclaim_leftovers(s_, mixer_.attach_node(c.node, std::move(c.key), std::move(c.link_parts)));
    } else {
      reclaim_parts(s_, std::move(c.link_parts));
    }
    if (c.meter) reclaim_leftovers(s_, mixer_.set_meter(c.node, std::move(c.meter)));
    // The track's record takes only what no road has given it yet: its live values, its lanes
    // and the page's edits stay as they are.
    namespace field = daw::mixer::strip_field;
    if ((c.strip_fields & field::kVolume) != 0) mixer_.set_volume_db(c.node, c.strip.volume_db, 0);
    if ((c.strip_fields & field::kPan) != 0) mixer_.set_pan(c.node, c.strip.pan, 0);
    if ((c.strip_fields & field::kMute) != 0) mixer_.set_mute(c.node, c.strip.muted);
    if ((c.strip_fields & field::kSolo) != 0) mixer_.set_solo(c.node, c.strip.soloed);
    if ((c.strip_fields & field::kSends) != 0) {
      reclaim_leftovers(s_, mixer_.set_track_sends(c.node, std::move(c.sends)));
    } else if (c.sends && c.sends->capacity() != 0) {
      Leftovers unused;
      unused.add(std::move(*c.sends));
      reclaim_leftovers(s_, std::move(unused));
    }
    if ((c.strip_fields & field::kOutput) != 0) {
      mixer_.set_node_output(c.node, c.strip.output_kind, c.strip.output_slot);
    }
  }
  void operator()(cmd::QueueAutomation& c) {
    // One clock reading for the whole list: its changes count from the same block.
    const bool counted = c.counted_from != cmd::kFromNextBlock;
    const std::uint64_t played = counted ? played_since_jump() : 0;
    // A list counted in another jump's samples was handed out for a stretch that has ended:
    // the chase after the jump sets every lane's value at the new place.
    const bool stale = counted && !same_jump(played, c.counted_from);
    if (!stale) {
      for (const cmd::AutomationChange& change : c.changes) {
        const std::uint32_t at =
            counted ? placed(change.frame_offset, c.counted_from, played) : change.frame_offset;
        apply_automation(change, at);
      }
    }
    reclaim_as<ReclaimItem::kAutomationList>(s_, std::move(c.changes));
  }
  void operator()(cmd::Empty&) {}

 private:
  void apply_automation(const cmd::AutomationChange& change, std::uint32_t at) {
    using Kind = cmd::AutomationChange::Kind;
    switch (change.kind) {
      case Kind::kVolume:
        return strip_change(daw::mixer::PendingParamKind::kVolume, change, at);
      case Kind::kPan:
        return strip_change(daw::mixer::PendingParamKind::kPan, change, at);
      case Kind::kGainTrim:
        return strip_change(daw::mixer::PendingParamKind::kTrim, change, at);
      case Kind::kMute:
        return strip_change(daw::mixer::PendingParamKind::kMute, change, at);
      case Kind::kSendLevel:
        return strip_change(daw::mixer::PendingParamKind::kSendLevel, change, at);
      case Kind::kSendTrim:
        return strip_change(daw::mixer::PendingParamKind::kSendTrim, change, at);
      case Kind::kPluginParameter: {
        daw::plugin::PluginInstance* instance =
            plugin_instance(automation_target_of(change), change.slot, change.node);
        if (instance == nullptr) return;
        if (change.ends_only) {
          instance->drop_waiting_param_change(change.parameter);
        } else {
          instance->set_param_at(change.parameter, change.value, at);
        }
        return;
      }
      case Kind::kPluginBypass:
        if (change.ends_only) {
          s_.waiting_bypasses.drop(automation_target_of(change), change.slot, change.node);
        } else {
          bypass_at(change, at);
        }
        return;
    }
  }
  // A lane's bypass switches what the plug-in plays at the start of the block that holds its
  // frame; one for now (a lane's value whose frame has come, a write lock's chase) ends the
  // plug-in's switches still waiting, as the page's bypass does, so none lands after it.
  void bypass_at(const cmd::AutomationChange& change, std::uint32_t at) {
    const WaitingBypasses::Switch bypass{automation_target_of(change), change.slot, change.node,
                                         change.value >= 0.5f, at};
    if (at == 0) s_.waiting_bypasses.drop(bypass.target, bypass.slot, bypass.node);
    if (at != 0 && s_.waiting_bypasses.wait(bypass)) return;
    set_plugin_bypassed(s_, bypass.target, bypass.slot, bypass.node, bypass.bypassed,
                        BypassScope::kPlaying);
  }
  // A strip's fader, pan, trim, mute or send, on its frame; by key it reaches the track's
  // record, which every node of the track plays.
  void strip_change(daw::mixer::PendingParamKind kind, const cmd::AutomationChange& change,
                    std::uint32_t at) {
    const std::uint8_t target = change.target;
    // A change by key names the track's own id (AutomationOutbox keys only those), its strip
    // home: neither road hashes the key here.
    if (change.ends_only) {
      mixer_.end_waiting_changes(kind, change.node, target);
    } else if (change.key) {
      mixer_.set_track_param(kind, change.node, change.value, at, target);
    } else {
      mixer_.set_param(kind, change.node, change.value, at, target);
    }
  }
  daw::plugin::PluginInstance* plugin_instance(std::optional<PluginTarget> target,
                                               std::uint8_t slot, NodeId id) {
    if (target == PluginTarget::kInstrument || target == PluginTarget::kMidiProcessor) {
      PluginInstrumentNode* node = s_.listed_instrument(id);
      if (node == nullptr) return nullptr;
      return target == PluginTarget::kInstrument ? node->instrument_instance()
                                                 : node->midi_processor_slot(slot);
    }
    if (target == PluginTarget::kEffect) {
      if (auto* effects = processor(id)) return effects->slot_instance(slot);
    }
    return nullptr;
  }
  // What a command displaced, back through the reclaim path; inside a batch into the batch's
  // own list while it has room.
  void give_back(Leftovers&& out) {
    if (displaced_ == nullptr) return reclaim_leftovers(s_, std::move(out));
    for (Leftovers::Item& item : out.items()) {
      if (!std::holds_alternative<std::monostate>(item)) keep_displaced(std::move(item));
    }
  }
  void give_back_text(SharedText&& text) {
    if (!text) return;
    if (displaced_ == nullptr) return reclaim_text(s_, std::move(text));
    keep_displaced(Leftovers::Item(std::move(text)));
  }
  void keep_displaced(Leftovers::Item&& item) {
    if (displaced_->size() < displaced_->capacity()) {
      displaced_->push_back(std::move(item));
    } else {
      reclaim_as<ReclaimItem::kLeftover>(s_, std::move(item));
    }
  }
  void insert(NodeId node, SourcePtr source, NodeParts parts) {
    if (!source) {
      reclaim_parts(s_, std::move(parts));
      return;
    }
    reclaim_leftovers(s_, mixer_.insert_source(node, std::move(source), std::move(parts)));
  }
  void jump() {
    jumped_ = true;
    s_.end_timed_changes();
  }
  // A block prepared before the current MIDI epoch (an install since made it stale).
  bool stale(const daw::midi::MidiEventBlock& block) const noexcept {
    return s_.midi_epoch_floor != 0 && block.generation() < s_.midi_epoch_floor;
  }
  daw::engine::EffectProcessor* processor(NodeId node) {
    return node_effect_processor(mixer_, node);
  }
  // Whether the key names a track, whose record is then there.
  bool track_strip(const SharedText& key) {
    if (!key) return false;
    mixer_.ensure_track_strip(*key);
    return true;
  }

  AudioThreadState& s_;
  std::vector<Leftovers::Item>* displaced_ = nullptr;  // a batch's, while its members apply
  daw::mixer::Mixer& mixer_;
  std::size_t reserve_;
  bool& jumped_;
};

}  // namespace

void apply_audio_command(AudioThreadState& state, AudioThreadCommand& command,
                         std::size_t reserve, bool& position_jumped) noexcept {
  if (command.node_room) {
    reclaim_ptr(state, state.mixer.adopt_node_room(std::move(command.node_room)));
  }
  Applier applier(state, reserve, position_jumped);
  std::visit(applier, command.command.payload);
  if (command.tap_layout) {
    reclaim_ptr(state, state.mixer.install_tap_layout(std::move(command.tap_layout)));
  }
  if (command.plan) {
    reclaim_leftovers(state, state.mixer.install_render_plan_from(std::move(command.plan),
                                                                  command.delay_lines));
  }
  if (command.delay_lines.capacity() != 0) {
    reclaim_as<ReclaimItem::kDelayLines>(state, std::move(command.delay_lines));
  }
  NodeRoomReport& report = *state.node_room;
  report.headroom.store(state.mixer.node_headroom(), std::memory_order_relaxed);
  report.entries.store(state.mixer.node_entries(), std::memory_order_relaxed);
  report.applied.store(++state.commands_applied, std::memory_order_release);
}

}  // namespace korvanel::runtime
