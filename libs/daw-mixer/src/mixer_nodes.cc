// Adding, linking, detaching and removing the mixer's nodes, their sources and their taps.

#include "daw/mixer/mixer.h"

namespace daw::mixer {

// Only node_order_'s capacity is checked, because all three lists are reserved together here and
// so stay in step. Reserving to the source count means prepare_render_plan can clear node_list_
// and push back one id per source without reallocating.
void Mixer::grow_id_lists() {
  // Off the audio thread in practice: `with_capacity` leaves room for the nodes it expects.
  if (node_order_.capacity() >= sources_.size()) return;
  node_order_.reserve(sources_.size());
  node_list_.reserve(sources_.size());
  skip_list_.reserve(sources_.size());
}

// Each part is installed only when the node has none yet. A missing chain is replaced by the
// default from NodeParts::complete. Parts that go unused stay in `parts`, so the caller can hand
// them back.
void Mixer::ensure_node_basics(std::uint64_t node, NodeParts& parts, bool input_buffer) {
  if (!effect_processors_.contains(node)) {
    if (!parts.effects) parts.effects = NodeParts::complete().effects;
    effect_processors_.emplace(node, std::move(parts.effects));
  }
  if (input_buffer && !input_buffers_.contains(node)) {
    // The buffer is resized to exactly kBusBufferSamples zeros, because process calls require_room
    // on every input buffer and stops with a fatal error if one is shorter than the block.
    if (parts.input_buffer.size() != kBusBufferSamples) {
      parts.input_buffer.assign(kBusBufferSamples, 0.0f);
    }
    input_buffers_.emplace(node, std::move(parts.input_buffer));
  }
  node_strips_.try_emplace(node);
}

// Replaces the node's source and returns any earlier one. A source that follows the transport gets
// a fresh declick state; any other source loses its state. The chain and the latency entries are
// set up only on the first insert, so on a re-insert the given parts come back unused.
Leftovers Mixer::insert_source(std::uint64_t node, SourcePtr source, NodeParts parts) {
  Leftovers out;
  if (source->follows_transport()) {
    declick_states_.insert_or_assign(node, TransportDeclick{});
  } else {
    declick_states_.erase(node);
  }
  auto [slot, inserted] = sources_.try_emplace(node);
  // For a new node, try_emplace leaves an empty slot, so an old source goes to `out` only when one
  // is being replaced.
  if (!inserted) out.add(std::move(slot->second));
  slot->second = std::move(source);
  node_strips_.try_emplace(node);
  order_dirty_ = true;
  plan_dirty_ = true;

  if (inserted) {
    if (!effect_processors_.contains(node)) {
      if (!parts.effects) parts.effects = NodeParts::complete().effects;
      effect_processors_.emplace(node, std::move(parts.effects));
    }
    // This is called after the insert, so sources_.size() already counts this node.
    grow_id_lists();
    node_latencies_.try_emplace(node, 0);
    output_latencies_.try_emplace(node, 0);
  }
  // Whatever parts the mixer did not keep return to the caller through `out`.
  if (parts.effects) out.add(std::move(parts.effects));
  if (parts.input_buffer.capacity() != 0) out.add(std::move(parts.input_buffer));
  return out;
}

// Links the node to the key and indexes the node under that key in key_nodes_. Any entry that
// already holds this key text, and any entry that names this node, is dropped first, and their
// texts are returned.
Leftovers Mixer::link_node_key(SharedText key, std::uint64_t node) {
  Leftovers out;
  node_strips_.try_emplace(key_hasher_(*key));  // the track's strip record
  set_key_link(node, key, out);
  // The index's key view points into the shared text it keeps.
  const std::string_view view = *key;
  // An entry with the same key is removed beforehand, because emplace would keep the old entry and
  // discard the new one.
  if (const auto found = key_nodes_.find(view); found != key_nodes_.end()) {
    out.add(std::move(found->second.text));
    key_nodes_.erase(found);
  }
  // A relinked node drops its old index entry, so re-keying a node again and again cannot
  // pile up entries that its removal would have to hand back at once.
  erase_key_nodes_naming(node, out);
  key_nodes_.emplace(view, KeyNode{node, std::move(key)});
  order_dirty_ = true;
  plan_dirty_ = true;
  return out;
}

// The member gets no source here, so only the plan is marked dirty, not the node order.
Leftovers Mixer::attach_node(std::uint64_t node, SharedText key, NodeParts parts) {
  Leftovers out;
  // The track's own node carries its bus and its strip record; the member keeps only the
  // running gains of a pass of its own.
  ensure_node_basics(key_hasher_(*key), parts, /*input_buffer=*/true);
  node_strips_.try_emplace(node);
  set_key_link(node, std::move(key), out);
  plan_dirty_ = true;
  if (parts.effects) out.add(std::move(parts.effects));
  if (parts.input_buffer.capacity() != 0) out.add(std::move(parts.input_buffer));
  return out;
}

Leftovers Mixer::ensure_track_input_node(std::string_view key, NodeParts parts) {
  Leftovers out;
  ensure_node_basics(key_hasher_(key), parts, /*input_buffer=*/true);
  plan_dirty_ = true;
  if (parts.effects) out.add(std::move(parts.effects));
  if (parts.input_buffer.capacity() != 0) out.add(std::move(parts.input_buffer));
  return out;
}

// Only the link is dropped. Entries in key_nodes_ that name the node stay, unlike in remove_source
// with keep_link false.
Leftovers Mixer::remove_link(std::uint64_t node) {
  Leftovers out;
  take_key_link(node, out);
  plan_dirty_ = true;
  return out;
}

// home is the hash of the key. linked is false when the node is the track's own id, and in that
// case strip_home leaves the node's parameters on its own strip.
void Mixer::set_key_link(std::uint64_t node, SharedText key, Leftovers& out) {
  StripState& own = node_strips_[node];
  own.home = key_hasher_(*key);
  own.linked = own.home != node;
  auto [found, inserted] = node_keys_.try_emplace(node);
  if (!inserted) out.add(std::move(found->second));
  found->second = std::move(key);
}

// The strip record stays. Clearing linked makes strip_home return the node itself again, even
// though the old home value is left in place.
void Mixer::take_key_link(std::uint64_t node, Leftovers& out) {
  if (const auto found = node_keys_.find(node); found != node_keys_.end()) {
    out.add(std::move(found->second));
    node_keys_.erase(found);
  }
  if (const auto own = node_strips_.find(node); own != node_strips_.end()) {
    own->second.linked = false;
  }
}

namespace {

// Moves the entry's value into `out` and erases the entry; a missing node is a no-op.
template <typename Map>
void take_entry(Map& map, std::uint64_t node, Leftovers& out) {
  if (const auto found = map.find(node); found != map.end()) {
    out.add(std::move(found->second));
    map.erase(found);
  }
}

}  // namespace

// The effect chain and the input buffer are not touched here; detach_node takes them. The node
// order and the plan become dirty only when a source was actually removed.
Leftovers Mixer::remove_node(std::uint64_t node) {
  Leftovers out;
  SourcePtr source;
  if (const auto found = sources_.find(node); found != sources_.end()) {
    source = std::move(found->second);
    sources_.erase(found);
  }
  declick_states_.erase(node);
  node_strips_.erase(node);
  take_entry(meters_, node, out);
  take_key_link(node, out);
  take_entry(sends_, node, out);
  take_entry(node_routes_, node, out);
  take_entry(node_inputs_, node, out);
  take_entry(node_delay_lines_, node, out);
  node_latencies_.erase(node);
  output_latencies_.erase(node);
  node_outputs_.erase(node);
  if (source) {
    order_dirty_ = true;
    plan_dirty_ = true;
    out.add(std::move(source));
  }
  // The erased strip may have been the only soloed one, so any_solo_ has to be recomputed.
  recompute_any_solo();
  return out;
}

// The node's source is pulled back out of the leftovers from remove_node and bundled with its
// chain and input buffer. This lets the node's parts be reinstalled elsewhere rather than dropped.
DetachResult Mixer::detach_node(std::uint64_t node) {
  DetachResult result;
  result.rest = remove_node(node);
  DetachedNode detached;
  detached.source = result.rest.take_source();
  if (const auto found = effect_processors_.find(node); found != effect_processors_.end()) {
    detached.effects = std::move(found->second);
    effect_processors_.erase(found);
  }
  if (const auto found = input_buffers_.find(node); found != input_buffers_.end()) {
    detached.input_buffer = std::move(found->second);
    input_buffers_.erase(found);
  }
  // When the node had none of these parts, result.node stays empty.
  if (detached.source || detached.effects || detached.input_buffer.capacity() != 0) {
    order_dirty_ = true;
    plan_dirty_ = true;
    result.node = std::move(detached);
  }
  return result;
}

// A linear scan over every entry. The iterator is advanced before the erase, so the loop never
// steps from an erased entry.
void Mixer::erase_key_nodes_naming(std::uint64_t node, Leftovers& out) {
  for (auto entry = key_nodes_.begin(); entry != key_nodes_.end();) {
    if (entry->second.node == node) {
      out.add(std::move(entry->second.text));
      key_nodes_.erase(entry++);
    } else {
      ++entry;
    }
  }
}

// With keep_link set, the node keeps its key link and its index entries, so a later source still
// plays through the same track.
Leftovers Mixer::remove_source(std::uint64_t node, bool keep_link) {
  Leftovers out;
  if (const auto found = sources_.find(node); found != sources_.end()) {
    out.add(std::move(found->second));
    sources_.erase(found);
    if (const auto line = node_delay_lines_.find(node); line != node_delay_lines_.end()) {
      // The line stays allocated for reuse. Its history is cleared so that a later source does not
      // start out with the removed source's delayed audio.
      line->second.clear_history();
    }
    // The node's output stays: it is its strip home's (a track input node's is its track's,
    // which keeps its folder when the input goes).
    node_latencies_.erase(node);
    output_latencies_.erase(node);
    order_dirty_ = true;
    plan_dirty_ = true;
  }
  if (!keep_link) {
    take_key_link(node, out);
    erase_key_nodes_naming(node, out);
  }
  return out;
}

MixerSource* Mixer::source_by_node_id(std::uint64_t node) noexcept {
  const auto found = sources_.find(node);
  return found == sources_.end() ? nullptr : found->second.get();
}

// The fixed buses are found by their node family, and ordinary nodes by map lookup. Whenever a
// chain is returned, the plan is marked dirty, because the caller may change what the plan was
// built from, such as the latency_samples that prepare_render_plan reads.
engine::EffectProcessor* Mixer::effect_processor_mut(std::uint64_t node) noexcept {
  engine::EffectProcessor* processor = nullptr;
  const auto fixed = audio_graph::classify_node_id(node);
  switch (fixed.family) {
    case audio_graph::NodeFamily::kMaster:
      processor = master_effects_.get();
      break;
    case audio_graph::NodeFamily::kReturnBus:
      processor = return_effects_[fixed.index].get();
      break;
    case audio_graph::NodeFamily::kFolderBus:
      processor = folder_effects_[fixed.index].get();
      break;
    case audio_graph::NodeFamily::kOrdinary:
      if (const auto found = effect_processors_.find(node); found != effect_processors_.end()) {
        processor = found->second.get();
      }
      break;
  }
  if (processor != nullptr) plan_dirty_ = true;
  return processor;
}

// Replaces any producer already under this id and returns the old one.
Leftovers Mixer::insert_tap(std::uint64_t id, CaptureTapProducer producer) {
  Leftovers out;
  auto [slot, inserted] = taps_.try_emplace(id);
  if (!inserted) out.add(std::move(slot->second));
  slot->second = std::move(producer);
  plan_dirty_ = true;
  return out;
}

// The plan is marked dirty only when a tap was actually removed.
Leftovers Mixer::remove_tap(std::uint64_t id) {
  Leftovers out;
  if (const auto found = taps_.find(id); found != taps_.end()) {
    out.add(std::move(found->second));
    taps_.erase(found);
    plan_dirty_ = true;
  }
  return out;
}

}  // namespace daw::mixer
