#include "korvanel/interface/device_commands/track_input_commands.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <variant>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "korvanel/engine_config/track_owner_retirement.h"
#include "korvanel/routing/input_port.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/mixer_input_resolution.h"

namespace korvanel::interface::device_commands {
namespace {

namespace cmd = runtime::cmd;
using runtime::AudioCommand;

daw::Result<routing::InputPortTable> copy_input_port_table(AudioEngineState& audio) {
  auto table = audio.input_port_table()->lock();
  if (!table) return daw::fail(table.error());
  return **table;
}

AudioCommand tap_command(const runtime::MixerTapRequest& tap) {
  // The plug-in layer's runtime owner keys are not there yet: a track tap names the upstream
  // track's mixer input node.
  if (const auto* track = std::get_if<runtime::TrackTapRequest>(&tap)) {
    return cmd::AddTrackTap{track->node_id};
  }
  return cmd::AddReturnTap{std::get<runtime::ReturnTapRequest>(tap).index};
}

}  // namespace

runtime::AudioCommand track_input_install_command(std::uint64_t node,
                                                  std::unique_ptr<daw::MixerSource> source,
                                                  bool instrument) {
  if (instrument) {
    // An instrument node installs a source only under an input assignment; with none it
    // hands back both the installed source and the one carried.
    std::optional<daw::mixer::NodeRecord> input;
    if (source) input = daw::mixer::NodeRecord{};
    return cmd::SetNodeInput{node, std::move(input), std::move(source)};
  }
  if (source) return cmd::InsertSource{node, std::move(source), daw::mixer::NodeParts::complete()};
  return cmd::SetNodeRoute{node, std::nullopt, daw::mixer::SourceChange::remove(), {}};
}

namespace {

bool not_started(const daw::Status& sent) {
  return !sent && sent.error() == daw::AudioEngineError::not_started().to_string();
}

// The removals' side in the mixer and the source registry, under the operation lock the
// caller holds; an engine that is not running has nothing to take the source from.
daw::Status drop_track_input_node(AudioEngineState& audio, const std::string& track_id,
                                  bool instrument) {
  const std::uint64_t node = daw::audio_graph::track_input_node_id(track_id);
  audio.source_registry().remove_track_input(track_id);
  daw::Status sent = audio.send_audio_command(track_input_install_command(node, nullptr, instrument));
  if (not_started(sent)) return {};
  return sent;
}

bool is_instrument(const std::optional<std::string>& kind) {
  return kind == "instrument";
}

}  // namespace

daw::Status release_track_input(RealMixerInputSourceFactory& factory, const std::string& track_id) {
  auto removed = factory.remove_track_input_runtime_state(track_id);
  if (!removed) return daw::fail(removed.error().to_string());
  return {};
}

daw::Status set_track_input_body(protocol::SetTrackInputArgs args, AudioEngineState& audio,
                                 RealMixerInputSourceFactory& factory) {
  auto table = copy_input_port_table(audio);
  if (!table) return daw::fail(table.error());
  const runtime::ResolvedMixerInput resolved = runtime::resolve_mixer_input(
      args.input, *table, [](const routing::InputPortTable& ports, std::string_view port_id) {
        return routing::resolve_input_port(ports, port_id);
      });

  runtime::TrackInputBuild build;
  // A track that plays its own content again keeps its hardware key until a removal or the
  // next sync of a later build: the factory is not asked.
  if (resolved) {
    auto built = factory.build_with_taps(args.track_id, resolved);
    if (built) {
      build = std::move(*built);
    } else {
      daw::log_line("[mixer-input] ",
                    "factory.build_with_taps failed: " + built.error().to_string());
    }
  }

  const std::uint64_t node = daw::audio_graph::track_input_node_id(args.track_id);
  std::shared_lock operations(audio.operation_lock());
  for (const runtime::MixerTapRequest& tap : build.taps) {
    if (auto sent = audio.send_audio_command(tap_command(tap)); !sent) return sent;
  }
  if (build.source) {
    audio.source_registry().update_track_input(args.track_id, node);
  } else {
    audio.source_registry().remove_track_input(args.track_id);
  }
  return audio.send_audio_command(
      track_input_install_command(node, std::move(build.source), is_instrument(args.track_kind)));
}

daw::Status remove_track_input_runtime_body(protocol::RemoveTrackInputRuntimeArgs args,
                                            AudioEngineState& audio,
                                            RealMixerInputSourceFactory& factory) {
  if (auto released = release_track_input(factory, args.track_id); !released) return released;
  std::shared_lock operations(audio.operation_lock());
  return drop_track_input_node(audio, args.track_id,
                               args.track_kind == protocol::InputTrackKind::instrument);
}

dispatch::Task<daw::Status> destroy_track_runtime_owner_body(
    protocol::RemoveTrackInputRuntimeArgs args, std::shared_ptr<AudioEngineState> audio,
    std::shared_ptr<RealMixerInputSourceFactory> factory,
    std::shared_ptr<engine_config::PluginInstanceMap> instances) {
  const bool instrument = args.track_kind == protocol::InputTrackKind::instrument;
  // An audio track's plug-ins hang on its mixer input node.
  std::optional<std::uint64_t> audio_owner;
  if (!instrument) audio_owner = daw::audio_graph::track_input_node_id(args.track_id);

  // The view retirement runs under the plug-in operation guard. No plug-in editor can be
  // open yet, so there is nothing to detach on the main thread and the teardown follows the
  // plan at once, without letting the guard go in between.
  std::unique_lock guard(audio->operation_lock());
  auto retiring = engine_config::collect_track_owner_plugin_instances(
      args.track_kind, args.track_id, audio_owner, *instances);
  if (!retiring) co_return daw::fail(retiring.error());

  // The input's registration goes even when the mixer side cannot be reached.
  daw::Status released = release_track_input(*factory, args.track_id);
  daw::Status dropped = drop_track_input_node(*audio, args.track_id, instrument);
  audio->source_registry().forget_track(args.track_id);
  if (!released) co_return released;
  co_return dropped;
}

}  // namespace korvanel::interface::device_commands
