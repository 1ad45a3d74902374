#pragma once

// Every change to what the audio callback plays travels as an `AudioCommand`: one of 58
// kinds, each a record of its own. Whatever the callback needs is built before the command is
// sent (sources, parts of new nodes, key texts, metronomes); whatever it displaces goes back
// as a `ReclaimItem`. The callback empties a command and never frees its contents.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "daw/audio_api/process_timeline.h"
#include "daw/audio_graph/clip_gain_shape.h"
#include "daw/audio_graph/render_plan.h"
#include "daw/core/thread_role.h"
#include "daw/engine/effect_processor.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/engine/plugin_slot.h"
#include "daw/mixer/mixer.h"
#include "daw/mixer/mixer_parts.h"

namespace korvanel::runtime {

using daw::mixer::NodeParts;
using daw::mixer::SharedText;
using daw::mixer::SourcePtr;
using NodeId = std::uint64_t;

// A `Mixer` with its instrument-node id list, handed over whole by `SwapMixer`.
struct MixerState {
  explicit MixerState(daw::mixer::Mixer replacement) : mixer(std::move(replacement)) {
    instrument_nodes.reserve(8);
  }
  daw::mixer::Mixer mixer;
  std::vector<NodeId> instrument_nodes;
  bool terminated = false;  // the effect chains were torn down once
};

struct AudioCommand;

namespace cmd {
// Several strip commands that change in the same block (the project mirror's push of an
// edit). Each member is applied and compiled as it is alone (is_batch_member); what members
// displace goes into `displaced`, whose room the submitter makes, and back with the batch.
struct Batch {
  std::vector<AudioCommand> list;
  std::vector<daw::mixer::Leftovers::Item> displaced = {};
};
// `jump` names the engine's request, so that the engine knows which jump a reading follows.
struct PlayFrom { std::uint64_t position = 0; std::uint64_t jump = 0; };
struct Pause {};
struct Stop {};
struct Seek { std::uint64_t position = 0; std::uint64_t jump = 0; };
struct SetMasterGain { float gain = 1.0f; };
struct InsertSource { NodeId node = 0; SourcePtr source; NodeParts parts; };
struct AttachNode { NodeId node = 0; SharedText key; NodeParts parts; };
struct RemoveLink { NodeId node = 0; };
struct RemoveNode { NodeId node = 0; };
struct DetachNode { NodeId node = 0; };
struct SourcePlacement { std::uint64_t start = 0; std::uint64_t length = 0; std::int64_t offset = 0; };
struct UpdateSourceWindow {
  NodeId node = 0;
  std::variant<SourcePlacement, daw::audio_graph::ClipGainShape> form;
};
struct InsertClipSource { NodeId node = 0; SourcePtr source; NodeParts parts; };
// The metronome arrives built at the callback's rate with its click schedule.
struct ConfigureMetronome { SourcePtr metronome; NodeParts parts; };
struct SetSampleRate { std::uint32_t sample_rate = 0; SourcePtr metronome; NodeParts parts; };
struct InsertInstrumentNode {
  NodeId node = 0;
  std::unique_ptr<daw::engine::PluginInstrumentNode> instrument;
  SharedText key;
  NodeParts parts;
  // Room for a longer instrument-node id list, attached by submission when the callback's
  // list may be full; the callback moves its ids over and hands the old list back.
  std::vector<NodeId> spare_ids;
};
// The kind bytes of the plug-in commands are numbered per command: plugin_chain_kinds.h
// writes and reads them.
struct InsertPlugin {
  std::uint8_t expected_slots = 0;
  std::uint8_t target = 0;
  NodeId node = 0;
  daw::engine::EffectSlotParts slot;  // the instance with its failure counter
};
struct ReserveMidiProcessorSlot { std::uint8_t expected_slots = 0; std::uint8_t target = 0; NodeId node = 0; };
struct RemovePlugin { std::uint8_t target = 0; std::uint8_t slot = 0; NodeId node = 0; };
struct QueueMidiBlock { NodeId node = 0; daw::engine::MidiBlockPtr block; };
struct ReplaceMidiBlock { NodeId node = 0; daw::engine::MidiBlockPtr block; };
struct MergeMidiBlock { NodeId node = 0; daw::engine::MidiBlockPtr block; };
struct SetMidiBlockEpoch { std::uint64_t epoch = 0; };
struct SetProcessTimeline { std::unique_ptr<daw::ProcessTimeline> timeline; };
struct SetPluginBypass { bool bypassed = false; std::uint8_t target = 0; std::uint8_t slot = 0; NodeId node = 0; };
// Where a change's frame offset counts from: by default the block that takes the command; the
// engine's automation counts from the first block of its window, given as the samples played
// since the last jump (the position the MIDI blocks are placed by), so that a callback running
// between the engine's clock reading and the command moves no change later.
inline constexpr std::uint64_t kFromNextBlock = ~std::uint64_t{0};
struct SetPluginParameter {
  std::uint8_t target = 0;
  std::uint8_t slot = 0;
  std::uint32_t parameter = 0;
  float value = 0.0f;
  std::uint32_t sample_offset = 0;
  NodeId node = 0;
  std::uint64_t counted_from = kFromNextBlock;
};
struct ReorderPlugins { std::uint8_t target = 0; NodeId node = 0; std::vector<std::uint8_t> order; };
struct SetVolume { float db = 0.0f; std::uint32_t frame_offset = 0; NodeId node = 0; std::uint64_t counted_from = kFromNextBlock; };
struct SetPan { float pan = 0.0f; std::uint32_t frame_offset = 0; NodeId node = 0; std::uint64_t counted_from = kFromNextBlock; };
struct SetVolumeByKey { float db = 0.0f; std::uint32_t frame_offset = 0; SharedText key; std::uint64_t counted_from = kFromNextBlock; };
struct SetPanByKey { float pan = 0.0f; std::uint32_t frame_offset = 0; SharedText key; std::uint64_t counted_from = kFromNextBlock; };
struct SetMuteByKey { bool muted = false; SharedText key; };
struct SetSoloByKey { bool soloed = false; SharedText key; };
struct SetGainTrim { float db = 0.0f; std::uint32_t frame_offset = 0; NodeId node = 0; std::uint64_t counted_from = kFromNextBlock; };
struct SetGainTrimByKey { float db = 0.0f; std::uint32_t frame_offset = 0; SharedText key; std::uint64_t counted_from = kFromNextBlock; };
struct SetSendTrim { std::uint8_t target = 0; float trim = 1.0f; NodeId node = 0; };
struct SetMute { bool muted = false; NodeId node = 0; };
struct SetSolo { bool soloed = false; NodeId node = 0; };
struct SetTrackSend { std::optional<daw::mixer::SendEntry> send; NodeId node = 0; };
struct SetTrackSends { NodeId node = 0; std::optional<daw::mixer::SendList> sends; };
struct SetSendLevel { std::uint8_t target = 0; float level = 1.0f; NodeId node = 0; };
struct SetNodeOutput { std::uint8_t kind = 0; std::uint8_t slot = 0; NodeId node = 0; };
struct SetBusRoute { std::uint8_t slot = 0; bool enabled = false; std::uint8_t target = 0; };
struct SetNodeRoute {
  NodeId node = 0;
  std::optional<daw::mixer::NodeRecord> route;
  daw::mixer::SourceChange change;
  NodeParts parts;
};
struct SetNodeInput { NodeId node = 0; std::optional<daw::mixer::NodeRecord> input; SourcePtr source; };
struct SetNodeMeter { NodeId node = 0; daw::mixer::SharedMeterCell cell; };
struct RemoveNodeMeter { NodeId node = 0; };
struct SetMasterMeter { daw::mixer::SharedMeterCell cell; };
struct AddTrackTap { NodeId node = 0; };
struct InsertTap { std::uint64_t id = 0; daw::mixer::CaptureTapProducer producer; };
struct RemoveTap { std::uint64_t id = 0; };
struct AddReturnTap { std::uint8_t slot = 0; };
struct PruneTaps {};
struct SwapMixer { std::unique_ptr<MixerState> state; };
struct SwapGraphSnapshot { std::unique_ptr<daw::mixer::MixerGraphTables> tables; };
// A clip's strip as its track's settings give it.
struct ClipStrip {
  float volume_db = 0.0f;
  float pan = 0.0f;
  bool muted = false;
  bool soloed = false;
  std::uint8_t output_kind = 0;  // as SetNodeOutput
  std::uint8_t output_slot = 0;
};
// A registered clip's node in one command, so that its compile side builds one plan: the
// player inserted (as InsertClipSource), joined to its track's key (as AttachNode), then the
// track's meter cell, strip, sends and output, in that order. The strip, sends and output are
// the track's: of them the registration sets only the fields in `strip_fields` (bits of
// `daw::mixer::strip_field`), which the submission narrows to those the track's record has
// not been given by any road, so that a clip joining a track whose lanes play leaves them
// playing, and one whose job was built before the page moved its track lands in the new
// place.
struct RegisterClipNode {
  NodeId node = 0;
  SourcePtr source;
  NodeParts parts;
  SharedText key;
  NodeParts link_parts;  // for the track's own node, when the key has none yet
  daw::mixer::SharedMeterCell meter;
  ClipStrip strip;
  std::optional<daw::mixer::SendList> sends;
  std::uint8_t strip_fields = daw::mixer::strip_field::kAll;
};
// Several instrument nodes' blocks in one ring slot, each applied in order as QueueMidiBlock
// (as ReplaceMidiBlock with `replace`): a window's MIDI, or a jump's note-offs, takes one slot
// however many instruments play. Each entry takes back what it displaced, and the list goes
// back whole as one item.
struct NodeMidiBlock { NodeId node = 0; daw::engine::MidiBlockPtr block; daw::engine::MidiBlockPtr displaced; };
struct QueueMidiBlocks { std::vector<NodeMidiBlock> blocks; bool replace = false; };
// One automation value on the audio thread: what it drives and the frame it lands on. Mixer
// kinds address a node, or with `key` every node linked to the track; plug-in kinds a slot of
// the node's chains (`target` and `slot` as in SetPluginParameter). With `ends_only` it sets
// nothing and only ends the target's changes waiting for a frame (a write lock on a lane that
// has no value yet).
struct AutomationChange {
  enum class Kind : std::uint8_t {
    kVolume, kPan, kGainTrim, kMute, kSendLevel, kSendTrim, kPluginParameter, kPluginBypass
  };
  Kind kind = Kind::kVolume;
  std::uint8_t target = 0;  // the send's return slot, or the plug-in's chain
  std::uint8_t slot = 0;
  bool ends_only = false;
  std::uint32_t parameter = 0;  // the plug-in parameter
  float value = 0.0f;  // dB, pan, linear send level, a switch at 0.5, a parameter's 0..1
  std::uint32_t frame_offset = 0;
  NodeId node = 0;
  SharedText key;
};
// A turn's automation in one ring slot, whatever the project holds: every change with its own
// frame, counted from `counted_from` (as the timed strip changes), applied in list order. The
// engine fills a list of fixed room and gets it back whole; the callback only reads it.
struct QueueAutomation {
  std::vector<AutomationChange> changes;
  std::uint64_t counted_from = kFromNextBlock;
};
struct Empty {};
}  // namespace cmd

// The alternatives stand in kind order: the index is the kind byte, `Empty` is kind 255.
struct AudioCommand {
  // A type of its own, so that the variant's special members (which walk all kinds) are
  // compiled once, in audio_command.cc: each unit that moves, drops or builds a command would
  // otherwise spend seconds compiling them.
  struct Payload;
  using PayloadVariant = std::variant<
      cmd::Batch, cmd::PlayFrom, cmd::Pause, cmd::Stop, cmd::Seek, cmd::SetMasterGain,
      cmd::InsertSource, cmd::AttachNode, cmd::RemoveLink, cmd::RemoveNode, cmd::DetachNode,
      cmd::UpdateSourceWindow, cmd::InsertClipSource, cmd::ConfigureMetronome,
      cmd::SetSampleRate, cmd::InsertInstrumentNode, cmd::InsertPlugin,
      cmd::ReserveMidiProcessorSlot, cmd::RemovePlugin, cmd::QueueMidiBlock,
      cmd::ReplaceMidiBlock, cmd::MergeMidiBlock, cmd::SetMidiBlockEpoch,
      cmd::SetProcessTimeline, cmd::SetPluginBypass, cmd::SetPluginParameter,
      cmd::ReorderPlugins, cmd::SetVolume, cmd::SetPan, cmd::SetVolumeByKey, cmd::SetPanByKey,
      cmd::SetMuteByKey, cmd::SetSoloByKey, cmd::SetGainTrim, cmd::SetGainTrimByKey,
      cmd::SetSendTrim, cmd::SetMute, cmd::SetSolo, cmd::SetTrackSend, cmd::SetTrackSends,
      cmd::SetSendLevel, cmd::SetNodeOutput, cmd::SetBusRoute, cmd::SetNodeRoute,
      cmd::SetNodeInput, cmd::SetNodeMeter, cmd::RemoveNodeMeter, cmd::SetMasterMeter,
      cmd::AddTrackTap, cmd::InsertTap, cmd::RemoveTap, cmd::AddReturnTap, cmd::PruneTaps,
      cmd::SwapMixer, cmd::SwapGraphSnapshot, cmd::RegisterClipNode, cmd::QueueMidiBlocks,
      cmd::QueueAutomation, cmd::Empty>;
  struct Payload : PayloadVariant {
    using variant::variant;
    Payload() noexcept;
    Payload(Payload&&) noexcept;
    Payload& operator=(Payload&&) noexcept;
    ~Payload();
  };
  static constexpr std::uint8_t kEmptyKind = 255;
  static constexpr std::size_t kKinds = 58;

  Payload payload;

  // Empty. Every constructor is out of line: building the payload in place compiles its
  // destructor too.
  AudioCommand() noexcept;
  // A command is its kind.  NOLINTBEGIN(google-explicit-constructor)
  AudioCommand(cmd::Batch value) noexcept;
  AudioCommand(cmd::PlayFrom value) noexcept;
  AudioCommand(cmd::Pause value) noexcept;
  AudioCommand(cmd::Stop value) noexcept;
  AudioCommand(cmd::Seek value) noexcept;
  AudioCommand(cmd::SetMasterGain value) noexcept;
  AudioCommand(cmd::InsertSource value) noexcept;
  AudioCommand(cmd::AttachNode value) noexcept;
  AudioCommand(cmd::RemoveLink value) noexcept;
  AudioCommand(cmd::RemoveNode value) noexcept;
  AudioCommand(cmd::DetachNode value) noexcept;
  AudioCommand(cmd::UpdateSourceWindow value) noexcept;
  AudioCommand(cmd::InsertClipSource value) noexcept;
  AudioCommand(cmd::ConfigureMetronome value) noexcept;
  AudioCommand(cmd::SetSampleRate value) noexcept;
  AudioCommand(cmd::InsertInstrumentNode value) noexcept;
  AudioCommand(cmd::InsertPlugin value) noexcept;
  AudioCommand(cmd::ReserveMidiProcessorSlot value) noexcept;
  AudioCommand(cmd::RemovePlugin value) noexcept;
  AudioCommand(cmd::QueueMidiBlock value) noexcept;
  AudioCommand(cmd::ReplaceMidiBlock value) noexcept;
  AudioCommand(cmd::MergeMidiBlock value) noexcept;
  AudioCommand(cmd::SetMidiBlockEpoch value) noexcept;
  AudioCommand(cmd::SetProcessTimeline value) noexcept;
  AudioCommand(cmd::SetPluginBypass value) noexcept;
  AudioCommand(cmd::SetPluginParameter value) noexcept;
  AudioCommand(cmd::ReorderPlugins value) noexcept;
  AudioCommand(cmd::SetVolume value) noexcept;
  AudioCommand(cmd::SetPan value) noexcept;
  AudioCommand(cmd::SetVolumeByKey value) noexcept;
  AudioCommand(cmd::SetPanByKey value) noexcept;
  AudioCommand(cmd::SetMuteByKey value) noexcept;
  AudioCommand(cmd::SetSoloByKey value) noexcept;
  AudioCommand(cmd::SetGainTrim value) noexcept;
  AudioCommand(cmd::SetGainTrimByKey value) noexcept;
  AudioCommand(cmd::SetSendTrim value) noexcept;
  AudioCommand(cmd::SetMute value) noexcept;
  AudioCommand(cmd::SetSolo value) noexcept;
  AudioCommand(cmd::SetTrackSend value) noexcept;
  AudioCommand(cmd::SetTrackSends value) noexcept;
  AudioCommand(cmd::SetSendLevel value) noexcept;
  AudioCommand(cmd::SetNodeOutput value) noexcept;
  AudioCommand(cmd::SetBusRoute value) noexcept;
  AudioCommand(cmd::SetNodeRoute value) noexcept;
  AudioCommand(cmd::SetNodeInput value) noexcept;
  AudioCommand(cmd::SetNodeMeter value) noexcept;
  AudioCommand(cmd::RemoveNodeMeter value) noexcept;
  AudioCommand(cmd::SetMasterMeter value) noexcept;
  AudioCommand(cmd::AddTrackTap value) noexcept;
  AudioCommand(cmd::InsertTap value) noexcept;
  AudioCommand(cmd::RemoveTap value) noexcept;
  AudioCommand(cmd::AddReturnTap value) noexcept;
  AudioCommand(cmd::PruneTaps value) noexcept;
  AudioCommand(cmd::SwapMixer value) noexcept;
  AudioCommand(cmd::SwapGraphSnapshot value) noexcept;
  AudioCommand(cmd::RegisterClipNode value) noexcept;
  AudioCommand(cmd::QueueMidiBlocks value) noexcept;
  AudioCommand(cmd::QueueAutomation value) noexcept;
  AudioCommand(cmd::Empty value) noexcept;
  // NOLINTEND(google-explicit-constructor)
  AudioCommand(AudioCommand&&) noexcept;
  AudioCommand& operator=(AudioCommand&&) noexcept;
  // On the audio thread a command must already be emptied: anything it still owns would be
  // freed there.
  ~AudioCommand();

  std::uint8_t kind() const noexcept {
    const std::size_t index = payload.index();
    return index < kKinds ? static_cast<std::uint8_t>(index) : kEmptyKind;
  }
  // Tears down the plug-ins it carries, off the audio thread, before a refused command is
  // dropped.
  void discard();
  // Whether it still owns anything whose release frees memory or tears a plug-in down.
  bool holds_contents() const noexcept;

 private:
  void expect_emptied() const noexcept;
};
static_assert(std::variant_size_v<AudioCommand::PayloadVariant> == AudioCommand::kKinds + 1);

// The ring record: the command and what the compile side attached for it.
struct AudioThreadCommand {
  AudioCommand command;
  std::unique_ptr<daw::audio_graph::RenderPlan> plan;
  std::unique_ptr<daw::mixer::TapLayout> tap_layout;
  std::vector<daw::DelayLine> delay_lines;  // for the plan's new compensation
  // Bigger node tables, adopted before the command so that it finds room (Mixer::NodeRoom).
  std::unique_ptr<daw::mixer::Mixer::NodeRoom> node_room;

  AudioThreadCommand();
  AudioThreadCommand(AudioThreadCommand&&) noexcept;
  AudioThreadCommand& operator=(AudioThreadCommand&&) noexcept;
  // The callback releases records (and the ring their slots) only once emptied.
  ~AudioThreadCommand();

  void discard() { command.discard(); }
  bool holds_contents() const noexcept {
    return plan || tap_layout || delay_lines.capacity() != 0 || node_room ||
           command.holds_contents();
  }

 private:
  void expect_emptied() const noexcept;
};

// The most items applying one command of each kind can hand back, in kind order: the parts
// it brought and what the mixer operation displaces (a replaced source, meter or send list,
// a node's key link and index entry). The callback takes a command only while the backlog
// has room for this, so handing back never overflows it. The MIDI epoch hands blocks back
// only into room beyond its reserve, so it needs none of its own.
inline constexpr std::uint8_t kHandBackWorstCase[] = {
    1,              // Batch: itself, with what its members displaced (batch_hand_back)
    0, 0, 0, 0, 0,  // PlayFrom, Pause, Stop, Seek, SetMasterGain
    3,              // InsertSource: the source it replaced, unused effects and input buffer
    3,              // AttachNode: the node's old key, unused effects and input buffer
    1,              // RemoveLink
    7,              // RemoveNode: meter, key, sends, route, input, delay line, source
    7,              // DetachNode: the node, and the same six entries
    1,              // UpdateSourceWindow: the old gain shape
    3, 3, 3,        // InsertClipSource, ConfigureMetronome, SetSampleRate: as InsertSource
    7,              // InsertInstrumentNode: insert 3, key link 3, the old id list
    1, 0, 1,        // InsertPlugin, ReserveMidiProcessorSlot, RemovePlugin
    1, 2, 1,        // QueueMidiBlock, ReplaceMidiBlock, MergeMidiBlock
    0,              // SetMidiBlockEpoch
    1,              // SetProcessTimeline
    0, 0,           // SetPluginBypass, SetPluginParameter
    1,              // ReorderPlugins: the permutation
    0, 0,           // SetVolume, SetPan
    1, 1, 1, 1,     // SetVolumeByKey, SetPanByKey, SetMuteByKey, SetSoloByKey: the key
    0, 1,           // SetGainTrim, SetGainTrimByKey
    0, 0, 0,        // SetSendTrim, SetMute, SetSolo
    1,              // SetTrackSend: the track's old list
    2,              // SetTrackSends: the track's old list and the one brought
    0, 0, 0,        // SetSendLevel, SetNodeOutput, SetBusRoute
    7,              // SetNodeRoute: parts 2, route, source, key, index entry, source brought
    3,              // SetNodeInput: the record and the two sources an instrument gives back
    2, 2, 1,        // SetNodeMeter, RemoveNodeMeter (node and primary), SetMasterMeter
    0, 1, 1, 0, 0,  // AddTrackTap, InsertTap, RemoveTap, AddReturnTap, PruneTaps
    1, 1,           // SwapMixer, SwapGraphSnapshot
    3 + 3 + 2 + 2,  // RegisterClipNode: InsertClipSource, AttachNode, SetNodeMeter, SetTrackSends
    1,              // QueueMidiBlocks: its list, which carries everything the entries displaced
    1,              // QueueAutomation: its list
};
static_assert(std::size(kHandBackWorstCase) == AudioCommand::kKinds);

// A ring record's worst case: its kind's, and one item for each part attached to it (the tap
// layout it replaces, the plan it replaces, the delay lines it brought).
std::size_t hand_back_worst_case(const AudioThreadCommand& record) noexcept;

// The strip kinds a batch carries: volume, pan, trim, mute and solo (by node or key), the
// master gain, sends, outputs and bus routes. Other kinds in a batch are left untouched.
bool is_batch_member(const AudioCommand& command) noexcept;
// The most a batch's members hand back; `displaced` needs that much room.
std::size_t batch_hand_back(const cmd::Batch& batch) noexcept;

// What the callback hands back. The index is the tag; `DetachedNode` is the untagged variant,
// `Leftover` carries any other part a mixer operation displaced, and the last two the
// buffers a command brought (a permutation, delay lines a plan did not use).
struct ReclaimItem {
  using Payload = std::variant<
      daw::engine::MidiBlockPtr, daw::engine::EffectSlotParts, daw::mixer::CaptureTapProducer,
      SourcePtr, daw::audio_graph::ClipGainShape, std::unique_ptr<daw::mixer::MixerGraphTables>,
      std::unique_ptr<daw::audio_graph::RenderPlan>, std::unique_ptr<daw::mixer::TapLayout>,
      std::unique_ptr<MixerState>, cmd::Batch,
      std::unique_ptr<daw::ProcessTimeline>, daw::mixer::DetachedNode,
      daw::mixer::Leftovers::Item, std::vector<std::uint8_t>, std::vector<daw::DelayLine>,
      std::vector<NodeId>, std::unique_ptr<daw::mixer::Mixer::NodeRoom>,
      std::vector<cmd::NodeMidiBlock>, std::vector<cmd::AutomationChange>>;
  enum Tag : std::size_t {
    kMidiBlock, kPluginInstance, kTapEntry, kBoxedObject, kClipEnvelope, kGraphTables,
    kRenderPlan, kTapLayout, kMixerState, kCommandList, kProcessTimeline, kDetachedNode,
    kLeftover, kByteList, kDelayLines, kIdList, kNodeTables, kMidiBlockList, kAutomationList
  };

  Payload payload;

  ReclaimItem() = default;
  ReclaimItem(Payload&& value) noexcept;  // NOLINT: an item is its part
  // Defined in audio_command.cc, as AudioCommand's.
  ReclaimItem(ReclaimItem&&) noexcept;
  ReclaimItem& operator=(ReclaimItem&&) noexcept;
  ~ReclaimItem();

  std::size_t tag() const noexcept { return payload.index(); }

  // One step of tearing the item's plug-ins down; true while another step may be needed. A
  // replaced mixer takes one step per instrument node, then one for all its effect chains.
  bool teardown_step();
  // Whether the steps must run on the main thread (the item holds plug-in instances).
  bool needs_main_thread() const;
  // Every step in a row, then the release, here.
  static void dispose(ReclaimItem item) noexcept;
};

}  // namespace korvanel::runtime
