#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

namespace {

void teardown_if_instrument(SourcePtr& source) {
  if (!source) return;
  if (auto* node = source->as_any().as<daw::engine::PluginInstrumentNode>()) node->teardown();
}

}  // namespace

void AudioCommand::discard() {
  std::visit(
      [](auto& c) {
        using T = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::Batch>) {
          for (AudioCommand& sub : c.list) sub.discard();
        } else if constexpr (std::is_same_v<T, cmd::InsertSource> ||
                             std::is_same_v<T, cmd::InsertClipSource> ||
                             std::is_same_v<T, cmd::RegisterClipNode> ||
                             std::is_same_v<T, cmd::SetNodeInput>) {
          teardown_if_instrument(c.source);
        } else if constexpr (std::is_same_v<T, cmd::InsertInstrumentNode>) {
          if (c.instrument) c.instrument->teardown();
        } else if constexpr (std::is_same_v<T, cmd::SetNodeRoute>) {
          teardown_if_instrument(c.change.source);
        } else if constexpr (std::is_same_v<T, cmd::InsertPlugin>) {
          if (c.slot.instance) (void)c.slot.instance->destroy();
        } else if constexpr (std::is_same_v<T, cmd::SwapMixer>) {
          if (!c.state) return;
          MixerState& next = *c.state;
          for (auto it = next.instrument_nodes.rbegin(); it != next.instrument_nodes.rend(); ++it) {
            if (daw::MixerSource* source = next.mixer.source_by_node_id(*it)) source->teardown();
          }
          if (!next.terminated) {
            next.terminated = true;
            next.mixer.teardown_effects();
          }
        }
      },
      payload);
}

}  // namespace korvanel::runtime
