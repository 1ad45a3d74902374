/*
 * Defines AudioCommand, the move-only message that carries one cmd payload variant through the
 * ring to the audio thread, along with AudioThreadCommand and ReclaimItem. Every constructor and
 * move is noexcept, and static_asserts require the payload variants to move without throwing,
 * because commands are moved on the audio thread. On the audio thread, destroying an AudioCommand
 * or AudioThreadCommand calls expect_emptied; elsewhere destruction adds nothing. discard releases
 * what a command that will not be applied still holds, recursing into batches.
 */
#include "korvanel/runtime/audio_command.h"

#include <type_traits>

namespace korvanel::runtime {

namespace {

// Null sources are skipped. Only a source whose node is a PluginInstrumentNode gets teardown here;
// other source kinds are left untouched.
void teardown_if_instrument(SourcePtr& source) {
  if (!source) return;
  if (auto* node = source->as_any().as<daw::engine::PluginInstrumentNode>()) node->teardown();
}

}  // namespace

AudioCommand::Payload::Payload() noexcept = default;
AudioCommand::Payload::Payload(Payload&&) noexcept = default;
AudioCommand::Payload& AudioCommand::Payload::operator=(Payload&&) noexcept = default;
AudioCommand::Payload::~Payload() = default;
// Commands travel through the ring on the audio thread: moving one must not fail.
static_assert(std::is_nothrow_move_constructible_v<AudioCommand::PayloadVariant>);
static_assert(std::is_nothrow_move_assignable_v<AudioCommand::PayloadVariant>);
// Items handed back from the audio callback through the reclaim ring must meet the same
// nothrow-move rule.
static_assert(std::is_nothrow_move_constructible_v<ReclaimItem::Payload>);

// The default holds cmd::Empty, so even a default-built command has a valid alternative in its
// variant.
AudioCommand::AudioCommand() noexcept : payload(cmd::Empty{}) {}
// Each payload type has its own converting constructor that moves the value into the variant. This
// is why a bare cmd struct can be passed wherever an AudioCommand is taken, as
// push_command(cmd::QueueMidiBlock{...}) does.
AudioCommand::AudioCommand(cmd::Batch value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::PlayFrom value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::Pause value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::Stop value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::Seek value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetMasterGain value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::InsertSource value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::AttachNode value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::RemoveLink value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::RemoveNode value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::DetachNode value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::UpdateSourceWindow value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::InsertClipSource value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::ConfigureMetronome value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetSampleRate value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::InsertInstrumentNode value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::InsertPlugin value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::ReserveMidiProcessorSlot value) noexcept
    : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::RemovePlugin value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::QueueMidiBlock value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::ReplaceMidiBlock value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::MergeMidiBlock value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetMidiBlockEpoch value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetProcessTimeline value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetPluginBypass value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetPluginParameter value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::ReorderPlugins value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetVolume value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetPan value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetVolumeByKey value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetPanByKey value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetMuteByKey value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetSoloByKey value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetGainTrim value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetGainTrimByKey value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetSendTrim value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetMute value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetSolo value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetTrackSend value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetTrackSends value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetSendLevel value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetNodeOutput value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetBusRoute value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetNodeRoute value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetNodeInput value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetNodeMeter value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::RemoveNodeMeter value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SetMasterMeter value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::AddTrackTap value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::InsertTap value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::RemoveTap value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::AddReturnTap value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::PruneTaps value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SwapMixer value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::SwapGraphSnapshot value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::RegisterClipNode value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::QueueMidiBlocks value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::QueueAutomation value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(cmd::Empty value) noexcept : payload(std::move(value)) {}
AudioCommand::AudioCommand(AudioCommand&&) noexcept = default;
AudioCommand& AudioCommand::operator=(AudioCommand&&) noexcept = default;
// The expect_emptied check runs only when destruction happens on the audio thread.
AudioCommand::~AudioCommand() {
  if (daw::on_audio_thread()) expect_emptied();
}

AudioThreadCommand::AudioThreadCommand() = default;
AudioThreadCommand::AudioThreadCommand(AudioThreadCommand&&) noexcept = default;
AudioThreadCommand& AudioThreadCommand::operator=(AudioThreadCommand&&) noexcept = default;
// Same rule as AudioCommand: the check runs only on the audio thread.
AudioThreadCommand::~AudioThreadCommand() {
  if (daw::on_audio_thread()) expect_emptied();
}

ReclaimItem::ReclaimItem(Payload&& value) noexcept : payload(std::move(value)) {}
ReclaimItem::ReclaimItem(ReclaimItem&&) noexcept = default;
ReclaimItem& ReclaimItem::operator=(ReclaimItem&&) noexcept = default;
ReclaimItem::~ReclaimItem() = default;

// Visits the held alternative. Payload types not named in the chain below get no cleanup here and
// keep their owned members.
void AudioCommand::discard() {
  std::visit(
      [](auto& c) {
        using T = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::Batch>) {
          // Nested batches are discarded depth-first, in list order.
          for (AudioCommand& sub : c.list) sub.discard();
        } else if constexpr (std::is_same_v<T, cmd::InsertSource> ||
                             std::is_same_v<T, cmd::InsertClipSource> ||
                             std::is_same_v<T, cmd::RegisterClipNode> ||
                             std::is_same_v<T, cmd::SetNodeInput>) {
          // These four payloads each carry their source in a `source` member.
          teardown_if_instrument(c.source);
        } else if constexpr (std::is_same_v<T, cmd::InsertInstrumentNode>) {
          // An instrument node held directly is torn down without the PluginInstrumentNode type
          // check.
          if (c.instrument) c.instrument->teardown();
        } else if constexpr (std::is_same_v<T, cmd::SetNodeRoute>) {
          // For SetNodeRoute, the source sits inside the route change.
          teardown_if_instrument(c.change.source);
        } else if constexpr (std::is_same_v<T, cmd::InsertPlugin>) {
          // The result of destroy is dropped, since discard returns nothing.
          if (c.slot.instance) (void)c.slot.instance->destroy();
        } else if constexpr (std::is_same_v<T, cmd::SwapMixer>) {
          // This return leaves only the lambda, so a SwapMixer with no state is a no-op.
          if (!c.state) return;
          MixerState& next = *c.state;
          // Instrument nodes are torn down in reverse of their listed order. Ids with no matching
          // source in the mixer are skipped.
          for (auto it = next.instrument_nodes.rbegin(); it != next.instrument_nodes.rend(); ++it) {
            if (daw::MixerSource* source = next.mixer.source_by_node_id(*it)) source->teardown();
          }
          // The terminated flag ensures teardown_effects runs at most once for this mixer state,
          // even if discard is called on it again.
          if (!next.terminated) {
            next.terminated = true;
            next.mixer.teardown_effects();
          }
        }
      },
      payload);
}

}  // namespace korvanel::runtime
