/*
 * Sets up the mixer's preallocated state and answers lookups on it. The constructor gives every
 * bus slot its effect chain and a zeroed buffer and reserves the pending-change, tap and id-list
 * storage. with_capacity and make_node_room reserve each per-node table and list named by the
 * node-table macros, and adopt_node_room swaps a reserved room in when it fits.
 * order_nodes_by_dependency puts each node after the source its tap reads; strips, sends and
 * outputs are found through strip_home, other tables by the id as given.
 */
#include "daw/mixer/mixer.h"

#include <algorithm>

#include "daw/core/runtime_id.h"
#include "daw/core/saturating.h"
#include "daw/engine/plugin_effect_chain.h"

namespace daw::mixer {
namespace {

EffectProcessorPtr new_effect_chain() {
  return engine::PluginEffectChain::new_boxed(Mixer::kEffectBlockFrames);
}

}  // namespace

std::uint64_t mixer_track_input_node_id(std::string_view key) noexcept {
  SipHasher13 hasher(0, 0);
  hasher.write("__daw_mixer_track_input__:");
  hasher.write_u8(0xFF);
  hasher.write(key);
  hasher.write_u8(0xFF);
  return hasher.finish() + 0x80000000ULL;  // wraps, as intended
}

Mixer::Mixer(KeyHasher hasher) : key_hasher_(hasher) {
  for (std::size_t i = 0; i < kBusSlots; ++i) {
    return_effects_[i] = new_effect_chain();
    folder_effects_[i] = new_effect_chain();
    // The bus buffers hold kBusBufferSamples zeros from the start, not just reserved room.
    return_buffers_[i].assign(kBusBufferSamples, 0.0f);
    folder_buffers_[i].assign(kBusBufferSamples, 0.0f);
  }
  pending_applied_.assign(kPendingCapacity, 0);
  pending_index_.reserve(kPendingCapacity);
  pending_nodes_.assign(kPendingNodeSlots, PendingNodeSlot{});
  pending_nodes_used_.reserve(kPendingCapacity);

  tap_layout_ = std::make_unique<TapLayout>();
  tap_bank_ = TapBank::with_capacity(TapBank::kDefaultCapacity, TapLayout::kDefaultSamplesPerTap);
  if (tap_bank_.install(*tap_layout_)) fatal("empty tap layout always fits the preallocated bank");

  timeline_ = std::make_unique<ProcessTimeline>();
  scratch_.assign(kBusBufferSamples, 0.0f);
  graph_tables_ = std::make_unique<MixerGraphTables>();
  master_effects_ = new_effect_chain();
  installed_plan_ =
      std::make_unique<audio_graph::RenderPlan>(audio_graph::RenderPlan::empty(kBusSlots));

  node_order_.reserve(kIdListCapacity);
  node_list_.reserve(kIdListCapacity);
  skip_list_.reserve(kIdListCapacity);
}

Mixer Mixer::with_capacity(std::size_t capacity, KeyHasher hasher) {
  Mixer mixer(hasher);
  // Every table the audio thread inserts a node into, so that the first `capacity` nodes
  // allocate nothing there.
#define DAW_MIXER_RESERVE_TABLE(name) mixer.name.reserve(capacity);
  // Expands to one reserve call per listed table; the lists below get kIdListCapacity on top of
  // capacity.
  DAW_MIXER_NODE_TABLES(DAW_MIXER_RESERVE_TABLE)
#undef DAW_MIXER_RESERVE_TABLE
#define DAW_MIXER_RESERVE_LIST(name) mixer.name.reserve(kIdListCapacity + capacity);
  DAW_MIXER_NODE_LISTS(DAW_MIXER_RESERVE_LIST)
#undef DAW_MIXER_RESERVE_LIST
  return mixer;
}

std::unique_ptr<Mixer::NodeRoom> Mixer::make_node_room(std::size_t nodes) {
  auto room = std::make_unique<NodeRoom>();
// A room reserves the same count for tables and lists, without the extra kIdListCapacity.
#define DAW_MIXER_RESERVE_ROOM(name) room->name.reserve(nodes);
  DAW_MIXER_NODE_TABLES(DAW_MIXER_RESERVE_ROOM)
  DAW_MIXER_NODE_LISTS(DAW_MIXER_RESERVE_ROOM)
#undef DAW_MIXER_RESERVE_ROOM
  return room;
}

namespace {

template <typename Table>
bool table_fits(const Table& room, const Table& held) noexcept {
  // max_load is how many entries a table takes before it rehashes, so an empty room at least that
  // large accepts every held entry without growing.
  return room.empty() && room.max_load() >= held.size();
}

template <typename List>
bool list_fits(const List& room, const List& held) noexcept {
  return room.empty() && room.capacity() >= held.size();
}

// The entries move over and the emptied table, which keeps its storage (and drops the room
// that erasures had taken from it), goes back in the room's place.
template <typename Table>
void move_table(Table& held, Table& room) noexcept {
  for (auto& entry : held) room.emplace(entry.first, std::move(entry.second));
  held.clear();
  std::swap(held, room);
}

template <typename List>
void move_list(List& held, List& room) noexcept {
  // assign copies into the room's reserved capacity, which list_fits has checked covers every
  // element.
  room.assign(held.begin(), held.end());
  held.clear();
  std::swap(held, room);
}

}  // namespace

std::unique_ptr<Mixer::NodeRoom> Mixer::adopt_node_room(std::unique_ptr<NodeRoom> room) noexcept {
  // A null room comes back as it went.
  if (!room) return room;
#define DAW_MIXER_TABLE_FITS(name) table_fits(room->name, name) &&
#define DAW_MIXER_LIST_FITS(name) list_fits(room->name, name) &&
  // Each macro adds one check ending in &&, and the final true closes the chain.
  const bool fits = DAW_MIXER_NODE_TABLES(DAW_MIXER_TABLE_FITS)
      DAW_MIXER_NODE_LISTS(DAW_MIXER_LIST_FITS) true;
#undef DAW_MIXER_LIST_FITS
#undef DAW_MIXER_TABLE_FITS
  // If any table or list does not fit, nothing moves and the room goes back unused.
  if (!fits) return room;
// Past the checks every table and list moves, and the room returned afterwards carries the emptied
// storage the mixer held before.
#define DAW_MIXER_MOVE_TABLE(name) move_table(name, room->name);
  DAW_MIXER_NODE_TABLES(DAW_MIXER_MOVE_TABLE)
#undef DAW_MIXER_MOVE_TABLE
#define DAW_MIXER_MOVE_LIST(name) move_list(name, room->name);
  DAW_MIXER_NODE_LISTS(DAW_MIXER_MOVE_LIST)
#undef DAW_MIXER_MOVE_LIST
  return room;
}

std::size_t Mixer::node_headroom() const noexcept {
  // The headroom is the smallest room left in any table or list, where a list with no more
  // capacity than sources counts as 0. A table taking 896 with 800 entries leaves 96, a list of
  // capacity 1000 with 950 sources leaves 50, so the result is 50.
  std::size_t headroom = SIZE_MAX;
#define DAW_MIXER_TABLE_ROOM(name) headroom = std::min(headroom, name.max_load() - name.size());
  DAW_MIXER_NODE_TABLES(DAW_MIXER_TABLE_ROOM)
#undef DAW_MIXER_TABLE_ROOM
  // The id lists are filled with every node that has a source.
#define DAW_MIXER_LIST_ROOM(name)                                                          \
  headroom = std::min(headroom, name.capacity() > sources_.size() ? name.capacity() - sources_.size() \
                                                                  : std::size_t{0});
  DAW_MIXER_NODE_LISTS(DAW_MIXER_LIST_ROOM)
#undef DAW_MIXER_LIST_ROOM
  return headroom;
}

std::size_t Mixer::node_entries() const noexcept {
  // The largest size over the node tables, not their sum.
  std::size_t entries = 0;
#define DAW_MIXER_TABLE_ENTRIES(name) entries = std::max(entries, name.size());
  DAW_MIXER_NODE_TABLES(DAW_MIXER_TABLE_ENTRIES)
#undef DAW_MIXER_TABLE_ENTRIES
  return entries;
}

void Mixer::replace_from_config(std::span<const DeviceRoutingEntry> entries,
                                const LogicalPortTable& ports, OutputMappingResolver resolver) {
  // Keyed with this mixer's own hasher: the nodes were inserted under it, so tables keyed by any
  // other would miss every routed track.
  graph_tables_ = std::make_unique<MixerGraphTables>(
      build_mixer_graph_tables(entries, ports, resolver, key_hasher_));
}

void Mixer::ensure_node_delay_lines() {
  // try_emplace adds a line only for sources without one and leaves existing lines as they are;
  // lines of nodes that are no longer sources are not removed here.
  node_delay_lines_.reserve(sources_.size());
  for (const auto& [node, source] : sources_) node_delay_lines_.try_emplace(node);
}

void Mixer::ensure_fixed_delay_lines() {
  for (auto& line : return_delay_lines_) {
    // Only empty slots are filled, so lines already present are kept as they are.
    if (!line) line.emplace();
  }
  if (!master_delay_line_) master_delay_line_.emplace();
}

void Mixer::teardown_effects() {
  master_effects_->teardown();
  for (auto& chain : return_effects_) chain->teardown();
  for (auto& chain : folder_effects_) chain->teardown();
  for (auto& [node, chain] : effect_processors_) chain->teardown();
}

SourceKeyLookup Mixer::resolve_source_key(std::string_view key) const {
  const std::uint64_t id = key_hasher_(key);
  // The key hashed with this mixer's hasher is tried first; only a miss falls back to key_nodes_.
  if (sources_.contains(id)) return {true, id};
  if (const auto found = key_nodes_.find(key); found != key_nodes_.end()) {
    // A key known to key_nodes_ gives its node even when that node has no source, with false as
    // the first member; an unknown key gives the default result.
    return {sources_.contains(found->second.node), found->second.node};
  }
  return {};
}

std::optional<std::uint64_t> Mixer::tap_input_dependency(std::uint64_t node) const {
  const NodeRecord* record = node_route(node);
  // A route record wins over an input record for the same node.
  if (record == nullptr) record = node_input(node);
  if (record == nullptr || !record->names_output()) return std::nullopt;
  // The dependency is the node whose id is the record's key under this mixer's hasher, and only if
  // that node is a source.
  const std::uint64_t id = key_hasher_(*record->key);
  if (!sources_.contains(id)) return std::nullopt;
  return id;
}

void Mixer::order_nodes_by_dependency(std::span<const std::uint64_t> ids,
                                      std::vector<std::uint64_t>& output) const {
  output.clear();
  enum class Mark : std::uint8_t { kVisiting, kDone };
  boost::unordered_flat_map<std::uint64_t, Mark> marks;
  marks.reserve(ids.size());
  // Depth first with an explicit stack: a node is appended once what it reads is.
  std::vector<std::uint64_t> stack;
  for (const auto start : ids) {
    if (marks.contains(start)) continue;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint64_t node = stack.back();
      // A node seen for the first time is marked visiting; when it returns to the top of the stack
      // inserted is false, so its dependency is not pushed again and the node is finished.
      const auto [mark, inserted] = marks.try_emplace(node, Mark::kVisiting);
      if (!inserted && mark->second == Mark::kDone) {
        stack.pop_back();
        continue;
      }
      const auto dependency = tap_input_dependency(node);
      if (inserted && dependency && !marks.contains(*dependency)) {
        // Dependencies are followed even when they are not in ids, so they appear in output as
        // well.
        stack.push_back(*dependency);
        continue;
      }
      // Either the dependency is done, or it is being visited (a cycle): finish this one.
      mark->second = Mark::kDone;
      // For A reading B and B reading A: A is pushed, then B; B finds A visiting and is output
      // first, then A, giving B, A. A chain where A reads B and B reads C gives C, B, A.
      output.push_back(node);
      stack.pop_back();
    }
  }
}

std::uint32_t Mixer::bus_effect_latency(std::uint8_t slot) const {
  // A slot outside the bus range has no chain and counts as 0 latency.
  return slot < kBusSlots ? folder_effects_[slot]->latency_samples() : 0;
}

void Mixer::set_folder_bus_order(std::span<const std::uint8_t> order,
                                 std::span<const FolderLatencyRecord> latencies) {
  std::array<bool, kBusSlots> seen{};
  std::size_t count = 0;
  for (const auto slot : order) {
    // Repeats and out-of-range slots are dropped, and slots never named follow in ascending order,
    // so each slot appears exactly once; with at least two slots, order {1, 1} gives 1, 0, then
    // the rest.
    if (slot < kBusSlots && !seen[slot]) {
      seen[slot] = true;
      folder_order_[count++] = slot;
    }
  }
  for (std::uint8_t slot = 0; slot < kBusSlots; ++slot) {
    if (!seen[slot]) folder_order_[count++] = slot;
  }
  std::uint32_t largest = 0;
  for (const auto& record : latencies) {
    if (record.slot >= kBusSlots) continue;
    // The largest of each record's bus effect latency plus its extra, saturating on overflow;
    // records for out-of-range slots count for nothing, and with no records the result is 0.
    largest = std::max(largest, saturating_add(bus_effect_latency(record.slot), record.extra));
  }
  max_folder_latency_ = largest;
  // plan_dirty_ is set on every call, even when order and latency come out unchanged.
  plan_dirty_ = true;
}

// --- Reading the state.

const StripState* Mixer::strip(std::uint64_t node) const noexcept {
  // strip_mut and home_strip only look up, so casting away const here writes nothing.
  return const_cast<Mixer*>(this)->strip_mut(node);
}

StripState* Mixer::strip_mut(std::uint64_t node) noexcept {
  // Fixed nodes are their own home; any other node reads the strip of the node strip_home gives
  // for it.
  return home_strip(audio_graph::is_fixed_node_id(node) ? node : strip_home(node));
}

StripState* Mixer::home_strip(std::uint64_t home) noexcept {
  const auto fixed = audio_graph::classify_node_id(home);
  switch (fixed.family) {
    case audio_graph::NodeFamily::kMaster:
      return &master_strip_;
    case audio_graph::NodeFamily::kReturnBus:
      // A fixed id whose index lies past the bus slots has no strip and gives null.
      return fixed.index < kBusSlots ? &return_strips_[fixed.index] : nullptr;
    case audio_graph::NodeFamily::kFolderBus:
      return fixed.index < kBusSlots ? &folder_strips_[fixed.index] : nullptr;
    case audio_graph::NodeFamily::kOrdinary:
      break;
  }
  // Reached only for ordinary nodes, which have a strip only when node_strips_ holds one.
  const auto found = node_strips_.find(home);
  return found == node_strips_.end() ? nullptr : &found->second;
}

BusRoute Mixer::bus_route(std::uint8_t slot) const noexcept {
  return slot < kBusSlots ? bus_routes_[slot] : BusRoute{};
}

const SendList* Mixer::sends_of(std::uint64_t node) const noexcept {
  const auto found = sends_.find(node);
  return found == sends_.end() ? nullptr : &found->second;
}

std::span<const SendEntry> Mixer::live_sends(std::uint64_t node) const noexcept {
  // Sends are looked up at the node's strip home as well; a node without a list gives an empty
  // span.
  if (const SendList* list = sends_of(strip_home(node))) return *list;
  return {};
}

std::optional<std::uint8_t> Mixer::node_output(std::uint64_t node) const noexcept {
  // The output is also looked up at the strip home, so a node shares its home's output.
  const auto found = node_outputs_.find(strip_home(node));
  if (found == node_outputs_.end()) return std::nullopt;
  return found->second;
}

const NodeRecord* Mixer::node_route(std::uint64_t node) const noexcept {
  const auto found = node_routes_.find(node);
  return found == node_routes_.end() ? nullptr : &found->second;
}

const NodeRecord* Mixer::node_input(std::uint64_t node) const noexcept {
  const auto found = node_inputs_.find(node);
  return found == node_inputs_.end() ? nullptr : &found->second;
}

const SharedMeterCell* Mixer::meter_of(std::uint64_t node) const noexcept {
  const auto found = meters_.find(node);
  return found == meters_.end() ? nullptr : &found->second;
}

const std::string* Mixer::key_of(std::uint64_t node) const noexcept {
  const auto found = node_keys_.find(node);
  return found == node_keys_.end() ? nullptr : found->second.get();
}

std::optional<std::uint64_t> Mixer::node_of_key(std::string_view key) const noexcept {
  const auto found = key_nodes_.find(key);
  if (found == key_nodes_.end()) return std::nullopt;
  return found->second.node;
}

const std::vector<float>* Mixer::input_buffer(std::uint64_t node) const noexcept {
  const auto found = input_buffers_.find(node);
  return found == input_buffers_.end() ? nullptr : &found->second;
}

const DelayLine* Mixer::delay_line_of(std::uint64_t node) const noexcept {
  const auto found = node_delay_lines_.find(node);
  return found == node_delay_lines_.end() ? nullptr : &found->second;
}

const TransportDeclick* Mixer::declick_of(std::uint64_t node) const noexcept {
  const auto found = declick_states_.find(node);
  return found == declick_states_.end() ? nullptr : &found->second;
}

std::optional<std::uint32_t> Mixer::node_latency(std::uint64_t node) const noexcept {
  const auto found = node_latencies_.find(node);
  // A node absent from the table gives nullopt rather than 0, so an unknown node differs from one
  // with no latency.
  if (found == node_latencies_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint32_t> Mixer::output_latency(std::uint64_t node) const noexcept {
  const auto found = output_latencies_.find(node);
  if (found == output_latencies_.end()) return std::nullopt;
  return found->second;
}

}  // namespace daw::mixer
