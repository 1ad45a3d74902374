#pragma once

// The real-time mix engine. One instance lives in the audio thread's state and renders every
// device block; the offline mixdown builds its own and drives it directly. Per node it holds
// the source, the strip state, the effect chain, sends, routes, taps and meter cell; beside
// the nodes, 16 return buses, 16 folder buses and the master; and the installed render plan.
//
// A track's strip (fader, trim, pan, mute, solo, sends and output) is one record, held under
// the track's own id (the key's hashed id, `strip_home`). Every node linked to the track (its
// clips, its instrument) reads that record whenever it plays, and every write addressed to
// such a node lands there: no node keeps a copy, so a node that joins later, or a removal
// that names one node, can never leave the track playing two strips. A linked node keeps only
// the running gains of its own strip pass.
//
// Single owner, no lock: the audio thread between blocks (or the mixdown worker). The control
// operations never report errors: an id that addresses nothing is ignored. They never free:
// what they displace comes back as `Leftovers`. Node maps are open-addressing tables reserved
// by `with_capacity`, so inserting up to that many nodes allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "daw/audio_api/process_timeline.h"
#include "daw/audio_graph/render_plan.h"
#include "daw/audio_graph/routing.h"
#include "daw/mixer/mixer_parts.h"
#include "daw/mixer/operation_gate.h"
#include "daw/mixer/output_tables.h"
#include "daw/mixer/strip_render_pool.h"
#include "daw/mixer/strip_state.h"
#include "daw/mixer/tap_layout.h"
#include "daw/mixer/transport_declick.h"
#include "daw/mixer/waiting_strip_changes.h"

namespace daw::mixer {

// The mixer's own track-input hasher: SipHash-1-3 (zero keys) over "__daw_mixer_track_input__:",
// 0xFF, the key, 0xFF, plus 2^31 with wrap-around. The engine and mixdown give their mixers
// `audio_graph::track_input_node_id` instead; this one stays for callers that ask for it.
std::uint64_t mixer_track_input_node_id(std::string_view key) noexcept;

struct BusRoute {
  bool enabled = false;
  std::uint8_t target = 0;

  bool operator==(const BusRoute&) const = default;
};

// A folder bus and the latency its path adds beyond its own chain (offline mixdown).
struct FolderLatencyRecord {
  std::uint8_t slot = 0;
  std::uint32_t extra = 0;
};

struct SourceKeyLookup {
  bool found = false;
  std::uint64_t node = 0;
};

// What a node route does to the node's source besides storing the record.
struct SourceChange {
  enum class Kind : std::uint8_t { kKeep = 0, kSet = 1, kRemove = 2 };

  Kind kind = Kind::kKeep;
  SourcePtr source;  // kSet only

  static SourceChange keep() { return {}; }
  static SourceChange set(SourcePtr source) { return {Kind::kSet, std::move(source)}; }
  static SourceChange remove() { return {Kind::kRemove, nullptr}; }
};

// One strip as a rebuilt mixer carries it over: a track's record or a bus's or the master's
// strip (by its fixed id), with its sends and output. Its running gains start afresh.
struct StripRecord {
  std::uint64_t id = 0;
  StripState strip;
  std::optional<SendList> sends;
  std::optional<std::uint8_t> output;
};

// What a mixer built to replace a running one (an engine restart) carries over, so that every
// track and bus plays on as it did: the strips and the folder buses' routes.
struct CarriedStrips {
  std::vector<StripRecord> records;
  std::array<BusRoute, audio_graph::kFixedBusSlots> folder_routes{};

  // The record carried for `id` (a track's strip home, a bus's or the master's fixed id).
  const StripRecord* record_of(std::uint64_t id) const noexcept {
    for (const StripRecord& record : records) {
      if (record.id == id) return &record;
    }
    return nullptr;
  }
};

struct DetachResult {
  std::optional<DetachedNode> node;  // none when the id had no source, chain or buffer
  Leftovers rest;
};

// The node tables: every table the audio thread inserts a node into. Room for them is made
// off the audio thread (Mixer::with_capacity, Mixer::adopt_node_room).
#define DAW_MIXER_NODE_TABLES(X)                                                            \
  X(sources_) X(declick_states_) X(node_strips_) X(meters_) X(sends_) X(effect_processors_) \
  X(node_keys_) X(key_nodes_) X(input_buffers_) X(node_outputs_) X(node_routes_)            \
  X(node_inputs_) X(taps_) X(node_delay_lines_) X(node_latencies_) X(output_latencies_)
// The id lists filled from the node tables while a plan is installed or a block skipped.
#define DAW_MIXER_NODE_LISTS(X) X(node_order_) X(node_list_) X(skip_list_)

class Mixer final : public audio_graph::FolderDelaySource {
 public:
  static constexpr std::size_t kBusSlots = 16;
  static constexpr std::size_t kBusBufferSamples = 8192;  // 4096 stereo frames
  static constexpr std::uint32_t kEffectBlockFrames = 4096;
  static constexpr std::size_t kPendingCapacity = WaitingStripChanges::kCapacity;
  static constexpr std::size_t kIdListCapacity = 32;

  template <typename V>
  using NodeMap = boost::unordered_flat_map<std::uint64_t, V>;

  // A complete mixer without nodes, mixing along the empty plan.
  explicit Mixer(KeyHasher hasher);
  // The same with room for `capacity` nodes in every table the audio thread inserts into.
  static Mixer with_capacity(std::size_t capacity, KeyHasher hasher);

  Mixer(Mixer&&) noexcept = default;
  Mixer& operator=(Mixer&&) noexcept = default;
  ~Mixer() override = default;

  // --- The block. The phase tells transport-following sources (clips, the metronome) whether
  // the transport plays, has just stopped (they fade out) or is stopped (they are not run).
  enum class TransportPhase : std::uint8_t { kPlaying = 0, kStopping = 1, kStopped = 2 };

  // Renders one block of interleaved stereo into `output` along the installed plan. Never
  // allocates, locks or frees. Blocks longer than 4096 frames are a broken invariant.
  void process(std::uint64_t start, std::uint32_t sample_rate, std::span<float> output,
               TransportPhase phase) noexcept;
  void render_block(std::uint64_t start, std::uint32_t sample_rate, std::span<float> output,
                    TransportPhase phase) noexcept {
    process(start, sample_rate, output, phase);
  }
  // Offline: rebuilds the plan when the configuration changed, then renders playing.
  void render_offline(std::uint64_t start, std::uint32_t sample_rate, std::span<float> output);
  // Advances the routed sources by `samples` without mixing (a device block too long to mix).
  void skip_frames(std::uint64_t start, std::uint32_t sample_rate, std::size_t samples) noexcept;
  // After a jump while the transport was silent: what the delay lines would output next is
  // silenced and the return drains end.
  void reset_render_state() noexcept;

  // --- Installs. Each hands back what it replaced.
  // A layout that does not fit the bank comes back as offered; the installed one stays.
  [[nodiscard]] std::unique_ptr<TapLayout> install_tap_layout(
      std::unique_ptr<TapLayout> layout) noexcept;
  // Installs `plan`, off the audio thread. A plan that needs compensation brings
  // `delay_lines` for the nodes and buses that have none yet; those not used come back while
  // the leftovers have room. Without them (offline) the lines are built here, but never on
  // the audio thread: there a path without its line stays uncompensated until a plan brings
  // it.
  [[nodiscard]] Leftovers install_render_plan(std::unique_ptr<audio_graph::RenderPlan> plan,
                                              std::vector<DelayLine> delay_lines = {});
  // The same taking lines from `pool`; those not used stay there, for the caller to free
  // where freeing is allowed.
  [[nodiscard]] Leftovers install_render_plan_from(std::unique_ptr<audio_graph::RenderPlan> plan,
                                                   std::vector<DelayLine>& pool);
  // Offline: orders the nodes, works out their latencies and installs a plan built from the
  // mixer's own configuration, when anything changed since the last one.
  void prepare_render_plan();
  [[nodiscard]] std::unique_ptr<ProcessTimeline> replace_timeline(
      std::unique_ptr<ProcessTimeline> timeline) noexcept;
  // The installed timeline: tempo, meter and the loop the transport follows.
  const ProcessTimeline& timeline() const noexcept { return *timeline_; }
  // Exchanges the output tables whole (built off the audio thread); the old ones come back.
  [[nodiscard]] std::unique_ptr<MixerGraphTables> replace_graph_tables(
      std::unique_ptr<MixerGraphTables> tables) noexcept {
    if (tables) std::swap(graph_tables_, tables);
    return tables;
  }

  // --- Gain, pan, trim, mute and solo. Values in dB (volume, trim) and -1..1 (pan); a
  // non-zero frame offset queues the change for that frame counted from the next block's
  // start, which may lie in a later block.
  void set_volume_db(std::uint64_t node, float db, std::uint32_t frame_offset) noexcept;
  void set_gain_trim_db(std::uint64_t node, float db, std::uint32_t frame_offset) noexcept;
  void set_pan(std::uint64_t node, float pan, std::uint32_t frame_offset) noexcept;
  void set_volume_db_by_key(std::string_view key, float db, std::uint32_t frame_offset) noexcept;
  void set_gain_trim_db_by_key(std::string_view key, float db,
                               std::uint32_t frame_offset) noexcept;
  void set_pan_by_key(std::string_view key, float pan, std::uint32_t frame_offset) noexcept;
  void set_volume_db_now(std::uint64_t node, float db) noexcept { set_volume_db(node, db, 0); }
  void set_pan_now(std::uint64_t node, float pan) noexcept { set_pan(node, pan, 0); }
  void set_volume_db_by_key_now(std::string_view key, float db) noexcept {
    set_volume_db_by_key(key, db, 0);
  }
  void set_pan_by_key_now(std::string_view key, float pan) noexcept { set_pan_by_key(key, pan, 0); }
  // The same by kind: the strip of the node's track (its strip home), or of the key's track;
  // `target` is the return bus of a send kind. A change for a later frame waits for it in a store
  // of kPendingCapacity. A full store first keeps only each target's last waiting change; when
  // every waiting change is a target of its own, a target's newer value replaces the one it
  // has waiting, and a target with none takes it at once. No older value of a target ever
  // lands after a newer one, and a fade ends on its last value.
  void set_param(PendingParamKind kind, std::uint64_t node, float value,
                 std::uint32_t frame_offset, std::uint8_t target = 0) noexcept;
  void set_param_by_key(PendingParamKind kind, std::string_view key, float value,
                        std::uint32_t frame_offset, std::uint8_t target = 0) noexcept {
    set_track_param(kind, key_hasher_(key), value, frame_offset, target);
  }
  // The same for the track whose id (its key's key_hasher() value) is known, as automation
  // knows it: a turn's list of changes by key hashes no key on the audio thread.
  void set_track_param(PendingParamKind kind, std::uint64_t track, float value,
                       std::uint32_t frame_offset, std::uint8_t target) noexcept;
  // Ends the changes of `kind` still waiting for a frame, as a value for now does, and sets
  // nothing (a write lock on a lane that has no value yet).
  void end_waiting_changes(PendingParamKind kind, std::uint64_t node,
                           std::uint8_t target = 0) noexcept;
  // At once; each ends the strip's waiting mute changes.
  void set_mute(std::uint64_t node, bool muted) noexcept;
  void set_mute_by_key(std::string_view key, bool muted) noexcept;
  void set_solo(std::uint64_t node, bool soloed) noexcept;
  void set_solo_by_key(std::string_view key, bool soloed) noexcept;
  // Linear, limited to 0..4; the master's pan and trim are not applied here.
  void set_master_gain(float gain) noexcept;
  // Gives the track `key` its strip record when it has none yet, so that the page's values
  // reach a track before any node joins it. One entry in the strip table at most; automation
  // by key never calls it, so a turn's lanes add no entries.
  void ensure_track_strip(std::string_view key);

  // --- Sends, routes, outputs, inputs and meters.
  // Replaces the sends of the node's strip home, carrying trims over by target.
  [[nodiscard]] Leftovers set_track_sends(std::uint64_t node, std::optional<SendList> sends);
  // The same with one entry, reusing the list's storage when it has room.
  [[nodiscard]] Leftovers set_track_send(std::uint64_t node, std::optional<SendEntry> send);
  // At once; each ends the send's waiting changes of its kind.
  void set_send_level(std::uint64_t node, std::uint8_t target, float level) noexcept;
  void set_send_trim(std::uint64_t node, std::uint8_t target, float trim) noexcept;
  // Routes folder slot `slot` into folder slot `target`; a route that would close a cycle is
  // refused and the slot keeps its route.
  void set_bus_route(std::uint8_t slot, bool enabled, std::uint8_t target) noexcept;
  // The output of the node's strip home: a folder slot (kind bit 0 set), else the master.
  void set_node_output(std::uint64_t node, std::uint8_t kind, std::uint8_t slot) noexcept;
  [[nodiscard]] Leftovers set_node_route(std::uint64_t node, std::optional<NodeRecord> route,
                                         SourceChange change, NodeParts parts = {});
  [[nodiscard]] Leftovers set_node_input(std::uint64_t node, std::optional<NodeRecord> input);
  [[nodiscard]] Leftovers set_meter(std::uint64_t node, SharedMeterCell cell);
  [[nodiscard]] Leftovers remove_meter(std::uint64_t node);
  [[nodiscard]] Leftovers set_master_meter(SharedMeterCell cell);
  // The first min(length, buffer length) samples of output buffer `index`.
  std::optional<std::span<float>> output_bus_buffer(std::size_t index, std::size_t length);

  // --- Room for nodes. The node tables never grow on the audio thread: whoever feeds it
  // watches node_headroom() and, before it would run out, builds a room off the thread. The
  // mixer moves its entries into the room's empty tables, allocating and freeing nothing,
  // and hands its own tables back in the same box. No operation adds more than
  // kEntriesPerOperation entries to one node table.
  static constexpr std::size_t kEntriesPerOperation = 2;
  class NodeRoom;
  // Empty node tables and id lists with room for `nodes` entries each.
  static std::unique_ptr<NodeRoom> make_node_room(std::size_t nodes);
  // A room too small for what the mixer holds comes back as it came.
  [[nodiscard]] std::unique_ptr<NodeRoom> adopt_node_room(std::unique_ptr<NodeRoom> room) noexcept;
  // How many more entries the fullest node table or id list takes without growing.
  std::size_t node_headroom() const noexcept;
  // How many entries the fullest node table holds.
  std::size_t node_entries() const noexcept;

  // --- Node lifecycle and sources. A new node gets its compensation delay line from the
  // next plan that compensates (install_render_plan), not here.
  [[nodiscard]] Leftovers insert_source(std::uint64_t node, SourcePtr source,
                                        NodeParts parts = {});
  // Links `key` to `node`, replacing the node's earlier key and any index entry naming it:
  // a node is found under one key at a time. The node plays the track's strip from then on
  // (the record is made when the track has none).
  [[nodiscard]] Leftovers link_node_key(SharedText key, std::uint64_t node);
  // Joins the node to the track `key` as a member of the track's bus: the node plays through
  // the track's strip.
  [[nodiscard]] Leftovers attach_node(std::uint64_t node, SharedText key, NodeParts parts = {});
  [[nodiscard]] Leftovers ensure_track_input_node(std::string_view key, NodeParts parts = {});
  [[nodiscard]] Leftovers remove_link(std::uint64_t node);
  [[nodiscard]] Leftovers remove_node(std::uint64_t node);
  [[nodiscard]] DetachResult detach_node(std::uint64_t node);
  // Takes the node's source (and, unless `keep_link`, its link to its key). What its strip
  // home holds (values, sends, output) stays: a track's input comes and goes, its strip not.
  [[nodiscard]] Leftovers remove_source(std::uint64_t node, bool keep_link);
  MixerSource* source_by_node_id(std::uint64_t node) noexcept;
  // The effect processor of a node, the master or a bus, for changing; marks the plan for a
  // rebuild when there is one.
  engine::EffectProcessor* effect_processor_mut(std::uint64_t node) noexcept;
  [[nodiscard]] Leftovers insert_tap(std::uint64_t id, CaptureTapProducer producer);
  [[nodiscard]] Leftovers remove_tap(std::uint64_t id);

  // --- Helper threads for large projects (allocates nothing). Blocks that fit the
  // pool's staging buffers render their independent nodes (sources and effects that read no
  // other node) on the pool when at least `min_nodes` of them play; smaller projects stay on
  // the one rendering thread. The mix is the same to the bit either way. Null detaches.
  void set_render_pool(StripRenderPool* pool, std::size_t min_nodes) noexcept {
    render_pool_ = pool;
    render_pool_min_nodes_ = min_nodes == 0 ? 1 : min_nodes;
  }
  StripRenderPool* render_pool() const noexcept { return render_pool_; }

  // --- Owner gates, installed while the mixer is built (off the audio thread). Each returns
  // the gate it displaced.
  SharedOperationGate set_master_gate(SharedOperationGate gate);
  SharedOperationGate set_owner_gate(std::uint64_t node, SharedOperationGate gate);
  // The master's gate for the largest id; null when none is installed.
  const SharedOperationGate* owner_gate(std::uint64_t node) const noexcept;
  std::size_t owner_gate_count() const noexcept {
    return owner_gates_.size() + (master_gate_ ? 1 : 0);
  }

  // --- Construction-side operations (they allocate).
  // Every strip that holds more than a fresh one, and the folder routes: what a mixer built to
  // replace this one carries over. Only while no block runs.
  CarriedStrips carried_strips() const;
  // Takes them over: each track and bus plays on with the values, sends and output it had.
  // Solos count from this mixer's generation; nothing waits for a frame.
  void carry_strips(const CarriedStrips& carried);
  // Swaps in output tables built from the routing, keyed with this mixer's hasher.
  void replace_from_config(std::span<const DeviceRoutingEntry> entries,
                           const LogicalPortTable& ports, OutputMappingResolver resolver);
  void ensure_node_delay_lines();
  void ensure_fixed_delay_lines();
  // Tears every effect chain down; call before the mixer is dropped.
  void teardown_effects();
  SourceKeyLookup resolve_source_key(std::string_view key) const;
  // Fills `output` with `ids` ordered so that every node comes after the node it taps.
  void order_nodes_by_dependency(std::span<const std::uint64_t> ids,
                                 std::vector<std::uint64_t>& output) const;
  std::uint32_t bus_effect_latency(std::uint8_t slot) const;
  void set_folder_bus_order(std::span<const std::uint8_t> order,
                            std::span<const FolderLatencyRecord> latencies);
  std::uint32_t output_source_value(std::uint8_t slot) const override {
    return bus_effect_latency(slot);
  }

  // --- Reading the state.
  KeyHasher key_hasher() const noexcept { return key_hasher_; }
  // The strip an id addresses in any family (a node linked to a track: the track's), or null.
  const StripState* strip(std::uint64_t node) const noexcept;
  // The id whose record holds the node's strip: the track's id (its key's hashed id) for a
  // node linked to a track, else the node itself.
  std::uint64_t strip_home(std::uint64_t node) const noexcept;
  const StripState& master_strip() const noexcept { return master_strip_; }
  // The changes waiting for their frames, in frame order.
  std::span<const PendingParamChange> pending_changes() noexcept { return waiting_.settle(); }
  void clear_pending_changes() noexcept { waiting_.clear(); }
  // Drops the strip changes waiting for a frame, and has every effect chain's plug-ins drop
  // theirs: at a transport jump they belong to the old position (the chase and the new
  // window's changes come after the jump). Instruments are the caller's to tell.
  void drop_waiting_changes() noexcept;
  bool any_solo() const noexcept { return any_solo_; }
  std::uint64_t solo_generation() const noexcept { return solo_generation_; }
  bool order_dirty() const noexcept { return order_dirty_; }
  bool plan_dirty() const noexcept { return plan_dirty_; }
  void clear_dirty_flags() noexcept { order_dirty_ = plan_dirty_ = false; }
  std::span<const std::uint8_t> folder_order() const noexcept { return folder_order_; }
  BusRoute bus_route(std::uint8_t slot) const noexcept;
  std::uint32_t max_folder_latency() const noexcept { return max_folder_latency_; }
  const SendList* sends_of(std::uint64_t node) const noexcept;
  // The sends the node's strip mixes (its strip home's). The mix reads them here rather than
  // from the plan, so that a send's level moves on its frame.
  std::span<const SendEntry> live_sends(std::uint64_t node) const noexcept;
  // The folder slot the node's strip home feeds; none for the master.
  std::optional<std::uint8_t> node_output(std::uint64_t node) const noexcept;
  const NodeRecord* node_route(std::uint64_t node) const noexcept;
  const NodeRecord* node_input(std::uint64_t node) const noexcept;
  const SharedMeterCell* meter_of(std::uint64_t node) const noexcept;
  const SharedMeterCell& master_meter() const noexcept { return master_meter_; }
  const std::string* key_of(std::uint64_t node) const noexcept;
  std::optional<std::uint64_t> node_of_key(std::string_view key) const noexcept;
  const std::vector<float>* input_buffer(std::uint64_t node) const noexcept;
  bool has_source(std::uint64_t node) const noexcept { return sources_.contains(node); }
  bool has_effect_processor(std::uint64_t node) const noexcept {
    return effect_processors_.contains(node);
  }
  const DelayLine* delay_line_of(std::uint64_t node) const noexcept;
  const TransportDeclick* declick_of(std::uint64_t node) const noexcept;
  std::optional<std::uint32_t> node_latency(std::uint64_t node) const noexcept;
  std::optional<std::uint32_t> output_latency(std::uint64_t node) const noexcept;
  bool has_tap(std::uint64_t id) const noexcept { return taps_.contains(id); }
  std::size_t node_count() const noexcept { return sources_.size(); }
  std::size_t node_list_capacity() const noexcept { return node_order_.capacity(); }
  const MixerGraphTables& graph_tables() const noexcept { return *graph_tables_; }
  const TapLayout& tap_layout() const noexcept { return *tap_layout_; }
  const TapBank& tap_bank() const noexcept { return tap_bank_; }
  const audio_graph::RenderPlan& installed_plan() const noexcept { return *installed_plan_; }
  const engine::EffectProcessor& master_effects() const noexcept { return *master_effects_; }
  bool has_return_delay_line(std::uint8_t slot) const noexcept {
    return slot < kBusSlots && return_delay_lines_[slot].has_value();
  }
  bool has_master_delay_line() const noexcept { return master_delay_line_.has_value(); }

  // The render graph of the mixer's present nodes, routes, sends, taps and strips.
  friend audio_graph::RenderGraph from_mixer_config(const Mixer& mixer);

 private:
  // Takes from `pool` the delay lines `plan` needs that the mixer does not have yet.
  void adopt_delay_lines(const audio_graph::RenderPlan& plan, std::vector<DelayLine>& pool);

  struct KeyNode {
    std::uint64_t node = 0;
    SharedText text;  // keeps the map's key view alive
  };
  template <typename V>
  using KeyMap = boost::unordered_flat_map<std::string_view, V, TextHash>;

  StripState* strip_mut(std::uint64_t node) noexcept;
  // The strip of a strip home (a track's id, a bus, the master) as it stands, or null.
  StripState* home_strip(std::uint64_t home) noexcept;
  void apply_now(PendingParamKind kind, float value, std::uint64_t home,
                 std::uint8_t target) noexcept;
  // set_param on a strip home.
  void set_home_param(PendingParamKind kind, std::uint64_t home, float value,
                      std::uint32_t frame_offset, std::uint8_t target) noexcept;
  // Forgets the node's changes of `kind` (and send target) that wait for a frame; whether any
  // did.
  bool drop_waiting_change(PendingParamKind kind, std::uint64_t node, std::uint8_t target) noexcept;
  void recompute_any_solo() noexcept;
  void recompute_folder_order() noexcept;
  void ensure_node_basics(std::uint64_t node, NodeParts& parts, bool input_buffer);
  void grow_id_lists();
  void store_sends(std::uint64_t node, SendList list, Leftovers& out);
  void update_send_field(std::uint64_t node, std::uint8_t target, float SendEntry::*field,
                         float value) noexcept;
  void erase_key_nodes_naming(std::uint64_t node, Leftovers& out);
  // Links `node` to `key`; the text it had goes to `out`.
  void set_key_link(std::uint64_t node, SharedText key, Leftovers& out);
  // Takes the node's link out of node_keys_; the text goes to `out`.
  void take_key_link(std::uint64_t node, Leftovers& out);
  std::optional<std::uint64_t> tap_input_dependency(std::uint64_t node) const;

  // The block's pieces.
  struct StripInputs {
    std::uint64_t node = 0;    // N: the strip's node (the owner when finishing a track bus)
    std::uint64_t home = 0;    // the record of N's strip (strip_home), found by process_strip
    std::uint64_t member = 0;  // M: used for output lookups
    std::span<const std::uint64_t> track_taps;
    std::span<const std::uint64_t> capture_taps;
    std::span<const SendEntry> sends;
    const audio_graph::NodeParams* plan_values = nullptr;  // null: the plan has none
    std::optional<std::uint8_t> folder;
    bool plan_solo_audible = false;
  };
  struct BlockState {
    const audio_graph::RenderPlan* plan = nullptr;
    std::size_t frames = 0;
    std::size_t samples = 0;  // 2 × frames
    float c = 0.0f;
    std::span<float> main;
    bool plan_any_solo = false;
    std::uint64_t start = 0;  // the transport position of the block's first frame
    bool playing = false;
  };
  void run_node_entry(const audio_graph::PlanEntry& entry, const ProcessContext& context,
                      TransportPhase phase, const BlockState& block) noexcept;
  bool node_active(std::uint64_t start, TransportPhase phase, const BlockState& block,
                   MixerSource* source, const TransportDeclick* declick) const noexcept;
  // The node's source, declick, compensation delay and own chain, rendered into `out`.
  void render_node_into(const audio_graph::PlanEntry& entry, const ProcessContext& context,
                        TransportPhase phase, const BlockState& block, MixerSource& source,
                        TransportDeclick* declick, std::span<float> out) noexcept;
  // A rendered node into its track bus input or through its strip.
  void mix_node(const audio_graph::PlanEntry& entry, const ProcessContext& context,
                const BlockState& block, std::span<const float> rendered) noexcept;
  // Renders the plan's independent nodes on the render pool; the count staged.
  std::size_t stage_independent_nodes(const ProcessContext& context, TransportPhase phase,
                                      const BlockState& block) noexcept;
  struct StageJob;
  static void render_staged(void* job, std::size_t index) noexcept;
  // Finds the strip's home and sends for `in`.
  void process_strip(StripInputs& in, const BlockState& block,
                     std::span<const float> rendered) noexcept;
  // The strip's sends into the return buses; `start` holds the block's first smoothed gains
  // and pan factors (left, right, left, right).
  void mix_sends(std::span<const SendEntry> sends, std::span<const float> input,
                 const BlockState& block, const StripState& strip, float factor,
                 const std::array<float, 4>& start) noexcept {
    mix_sends(sends, input, block, strip, factor, start, 0, block.frames);
  }
  // The same over frames [first, first + frames) of the block.
  void mix_sends(std::span<const SendEntry> sends, std::span<const float> input,
                 const BlockState& block, const StripState& strip, float factor,
                 const std::array<float, 4>& start, std::size_t first,
                 std::size_t frames) noexcept;
  // A strip's sends when its mute or a send changes within the block: in pieces between the
  // frames of those changes, each from where the last left off. `muted` is the strip's mute
  // at the block's start.
  void mix_sends_in_pieces(const StripInputs& in, std::span<const float> input,
                           const BlockState& block, const StripState& strip,
                           std::array<float, 4> start, bool muted,
                           std::span<const std::uint16_t> changes) noexcept;
  // Whether the strip is silenced with the given mute (solo and the plan's solo decide too).
  bool silenced(const StripInputs& in, const BlockState& block, const StripState& strip,
                bool muted) const noexcept;
  void finish_track_bus(const audio_graph::PlanEntry& entry, const ProcessContext& context,
                        const BlockState& block) noexcept;
  void write_taps(const StripInputs& in, const BlockState& block,
                  std::span<const float> input) noexcept;
  std::span<float> strip_destination(const StripInputs& in, const BlockState& block) noexcept;
  bool folder_chain_soloed(std::uint64_t node) const noexcept;
  void index_pending_changes() noexcept;
  // Indices into the queue of the node's changes, in frame order.
  std::span<const std::uint16_t> pending_changes_of(std::uint64_t node) const noexcept;
  void apply_leftover_changes(std::size_t frames) noexcept;
  void run_folder_pass(const audio_graph::RenderPlan& plan, const ProcessContext& context,
                       const BlockState& block) noexcept;
  void run_return_pass(const audio_graph::RenderPlan& plan, const ProcessContext& context,
                       const BlockState& block) noexcept;
  void run_master(const audio_graph::RenderPlan& plan, const ProcessContext& context,
                  const BlockState& block) noexcept;
  void compute_offline_latencies();
  // The pool's last line; with none, a new one off the audio thread and nothing on it.
  static std::optional<DelayLine> take_delay_line(std::vector<DelayLine>& pool);

  KeyHasher key_hasher_;

  NodeMap<SourcePtr> sources_;
  NodeMap<TransportDeclick> declick_states_;
  NodeMap<StripState> node_strips_;
  NodeMap<SharedMeterCell> meters_;
  NodeMap<SendList> sends_;
  NodeMap<EffectProcessorPtr> effect_processors_;
  NodeMap<SharedText> node_keys_;  // the track each linked node belongs to
  KeyMap<KeyNode> key_nodes_;
  NodeMap<std::vector<float>> input_buffers_;
  NodeMap<std::uint8_t> node_outputs_;
  NodeMap<NodeRecord> node_routes_;
  NodeMap<NodeRecord> node_inputs_;
  NodeMap<CaptureTapProducer> taps_;
  NodeMap<DelayLine> node_delay_lines_;
  NodeMap<std::uint32_t> node_latencies_;
  NodeMap<std::uint32_t> output_latencies_;

  std::array<EffectProcessorPtr, kBusSlots> return_effects_;
  std::array<StripState, kBusSlots> return_strips_{};
  std::array<std::vector<float>, kBusSlots> return_buffers_;
  std::array<bool, kBusSlots> return_touched_{};
  std::array<std::optional<DelayLine>, kBusSlots> return_delay_lines_;
  std::array<std::uint32_t, kBusSlots> return_drain_{};
  std::array<std::uint32_t, kBusSlots> return_latencies_{};

  std::array<EffectProcessorPtr, kBusSlots> folder_effects_;
  std::array<StripState, kBusSlots> folder_strips_{};
  std::array<std::vector<float>, kBusSlots> folder_buffers_;
  std::array<bool, kBusSlots> folder_touched_{};
  std::array<BusRoute, kBusSlots> bus_routes_{};
  std::array<std::uint8_t, kBusSlots> folder_order_{};
  std::array<std::uint32_t, kBusSlots> folder_latencies_{};

  StripState master_strip_;
  EffectProcessorPtr master_effects_;
  std::optional<DelayLine> master_delay_line_;
  SharedMeterCell master_meter_;
  SharedOperationGate master_gate_;
  NodeMap<SharedOperationGate> owner_gates_;

  std::unique_ptr<MixerGraphTables> graph_tables_;
  TapBank tap_bank_;
  std::unique_ptr<TapLayout> tap_layout_;
  std::unique_ptr<audio_graph::RenderPlan> installed_plan_;

  std::uint32_t solo_generation_ = 1;  // wraps past 1, never 0
  bool any_solo_ = false;
  bool order_dirty_ = false;
  bool plan_dirty_ = true;
  std::uint32_t max_folder_latency_ = 0;
  std::vector<std::uint64_t> node_order_;
  std::vector<std::uint64_t> node_list_;
  std::vector<std::uint64_t> skip_list_;

  WaitingStripChanges waiting_;
  std::vector<std::uint8_t> pending_applied_;  // one flag per queued change, for the block
  std::vector<std::uint16_t> pending_index_;   // the queue's indices by node, for the block
  // The block's nodes with changes: where each one's indices start in pending_index_ and how
  // many there are. Open addressing, twice the queue's room, so that a full queue still finds
  // every node in a probe or two; the slots used are listed for clearing.
  struct PendingNodeSlot {
    std::uint64_t node = 0;
    std::uint16_t first = 0;
    std::uint16_t count = 0;
    std::uint16_t filled = 0;
    bool used = false;
  };
  // The slot of `node`, taken for it when it has none (listed for clearing).
  PendingNodeSlot& claim_pending_node_slot(std::uint64_t node) noexcept;
  static constexpr std::size_t kPendingNodeSlots = 2 * kPendingCapacity;
  std::size_t pending_node_slot(std::uint64_t node) const noexcept;
  std::vector<PendingNodeSlot> pending_nodes_;
  std::vector<std::uint16_t> pending_nodes_used_;
  ProcessContextTracker context_tracker_;
  std::vector<float> scratch_;
  std::unique_ptr<ProcessTimeline> timeline_;

  StripRenderPool* render_pool_ = nullptr;
  std::size_t render_pool_min_nodes_ = 1;
};

class Mixer::NodeRoom {
 public:
  NodeRoom() = default;
  NodeRoom(const NodeRoom&) = delete;
  NodeRoom& operator=(const NodeRoom&) = delete;

 private:
  friend class Mixer;
#define DAW_MIXER_ROOM_MEMBER(name) decltype(Mixer::name) name;
  DAW_MIXER_NODE_TABLES(DAW_MIXER_ROOM_MEMBER)
  DAW_MIXER_NODE_LISTS(DAW_MIXER_ROOM_MEMBER)
#undef DAW_MIXER_ROOM_MEMBER
};

audio_graph::RenderGraph from_mixer_config(const Mixer& mixer);

// An offline render: the mixer, where it is and at what rate.
struct OfflineRenderState {
  Mixer mixer;
  std::uint64_t position = 0;
  std::uint32_t sample_rate = 48000;
};

// Renders `output` in pieces of at most 8192 samples, advancing the position after each.
void render_offline_chunked(OfflineRenderState& state, std::span<float> output);

}  // namespace daw::mixer
