/*
 * Sets and removes a track's live input in the running engine. set_track_input_body resolves the
 * requested input against a copied port table, refuses a loop of track taps, answers a repeat of
 * the remembered input at once, builds the source with the factory, and then submits tap, route,
 * attach, meter and output commands in that order. A track that is not an instrument is registered
 * only once the engine accepts one of its commands. remove_track_input_runtime_body empties the
 * node's input under the plug-in operation gate, then release_track_input drops the factory's
 * runtime state and the remembered input. The per-track map of last inputs is shared by the loop
 * check, the repeat check, the recording step and both releases.
 */
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/device_commands/track_runtime_removal.h"

#include <optional>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <variant>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "korvanel/interface/plugin_retirement/plugin_operation.h"
#include "korvanel/interface/strip_commands/strip_builders.h"
#include "korvanel/routing/input_port.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/mixer_input_resolution.h"

namespace korvanel::interface::device_commands {
namespace {

namespace cmd = runtime::cmd;
using runtime::AudioCommand;
using runtime::ResolvedMixerInput;

// The refusal text for an instrument track fed from a return output; it is checked before anything
// is built or sent.
constexpr const char* kInstrumentReturnInput =
    "InstrumentTrack return-bus audio input is not supported yet; use an interface or track "
    "input";

// Copies the table under its lock so that resolution runs without holding it; a poisoned lock
// comes back as its error.
daw::Result<routing::InputPortTable> copy_input_port_table(AudioEngineState& audio) {
  auto table = audio.input_port_table()->lock();
  if (!table) return daw::fail(table.error());
  return **table;
}

// Points into `input` itself. It is null for no input or for any source other than a track output,
// and that null ends the cycle walk.
const std::string* tapped_track(const ResolvedMixerInput& input) {
  if (!input) return nullptr;
  const auto* tap = std::get_if<runtime::TrackOutputSource>(&*input);
  return tap == nullptr ? nullptr : &tap->track_id;
}

// Whether feeding `track_id` from `input` closes a loop of track taps: its own output, or a
// chain of remembered track inputs that leads back to it. The loop as "a -> b -> a".
daw::Result<std::optional<std::string>> input_cycle(AudioEngineState& audio,
                                                    const std::string& track_id,
                                                    const ResolvedMixerInput& input) {
  // Example: setting A from B's output, where B's remembered input taps C and C taps A, builds "A
  // -> B -> C -> A" and refuses. If C tapped B instead, B is seen twice and the walk stops with no
  // error.
  const std::string* next = tapped_track(input);
  if (next == nullptr) return std::optional<std::string>();
  auto last = audio.last_input_per_track().lock();
  if (!last) return daw::fail(last.error());
  std::string chain = track_id;
  // The views point into track_id and into map values, which stay valid while `last` stays locked
  // for the whole walk.
  std::set<std::string_view> seen{track_id};
  while (next != nullptr) {
    chain += " -> " + *next;
    if (*next == track_id) return std::optional<std::string>("mixer input cycle: " + chain);
    // A loop among the other tracks is theirs; this track is not on it.
    if (!seen.insert(*next).second) break;
    const auto found = (*last)->find(*next);
    next = found == (*last)->end() ? nullptr : tapped_track(found->second);
  }
  return std::optional<std::string>();
}

// True only when the track already has an input equal to `resolved`; a track with no entry never
// repeats.
bool repeats_last_input(const std::map<std::string, ResolvedMixerInput>& last,
                        const std::string& track_id, const ResolvedMixerInput& resolved) {
  const auto found = last.find(track_id);
  return found != last.end() && found->second == resolved;
}

// Remembers `resolved` as the track's input; a poisoned map skips it.
void record_last_input(AudioEngineState& audio, const std::string& track_id,
                       const ResolvedMixerInput& resolved) {
  if (auto last = audio.last_input_per_track().lock()) (**last)[track_id] = resolved;
}

// A route change with the parts a node may need, so the audio thread never builds them.
AudioCommand node_route_command(std::uint64_t node, std::optional<daw::mixer::NodeRecord> route,
                                std::unique_ptr<daw::MixerSource> source) {
  // A null source becomes an explicit removal, so a route change without a source clears the
  // node's own source.
  daw::mixer::SourceChange change = source ? daw::mixer::SourceChange::set(std::move(source))
                                           : daw::mixer::SourceChange::remove();
  return cmd::SetNodeRoute{node, std::move(route), std::move(change),
                           daw::mixer::NodeParts::complete()};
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
  // With no source, no route record is given, so the route stays as it is and only the source is
  // removed.
  if (source) return cmd::InsertSource{node, std::move(source), daw::mixer::NodeParts::complete()};
  return cmd::SetNodeRoute{node, std::nullopt, daw::mixer::SourceChange::remove(), {}};
}

daw::Status release_track_input(AudioEngineState& audio, RealMixerInputSourceFactory& factory,
                                const std::string& track_id) {
  // The factory's release runs first and its failure is kept; the remembered input is still erased
  // below.
  auto removed = factory.remove_track_input_runtime_state(track_id);
  daw::Status result;
  if (!removed) result = daw::fail(removed.error().to_string());
  auto last = audio.last_input_per_track().lock();
  // A poisoned map becomes the answer only when the factory release succeeded, so the first
  // failure wins.
  if (!last) {
    if (result) result = daw::fail(last.error());
  } else {
    (*last)->erase(track_id);
  }
  return result;
}

daw::Status set_track_input_body(protocol::SetTrackInputArgs args, AudioEngineState& audio,
                                 daw::mixer::MeterRegistry& meters,
                                 plugin_instances::PluginInstanceMap& instances,
                                 RealMixerInputSourceFactory& factory) {
  // Held for the whole command: an engine reconfiguration or a runtime reset waits.
  std::shared_lock runtime_lock(audio.operation_lock());
  auto table = copy_input_port_table(audio);
  if (!table) return daw::fail(table.error());
  const ResolvedMixerInput resolved = runtime::resolve_mixer_input(
      args.input, *table, [](const routing::InputPortTable& ports, std::string_view port_id) {
        return routing::resolve_input_port(ports, port_id);
      });
  const std::string& track_id = args.track_id;
  const std::uint64_t node = daw::audio_graph::track_input_node_id(track_id);
  const bool instrument = args.track_kind == "instrument";

  // The loop check comes before the owner lookup and the repeat check, so a cyclic request is
  // refused even when it would otherwise be a no-op.
  auto cycle = input_cycle(audio, track_id, resolved);
  if (!cycle) return daw::fail(cycle.error());
  if (*cycle) return daw::fail(std::move(**cycle));

  std::optional<std::uint64_t> owner;
  if (instrument) {
    owner = instances.find_owner_key_by_track_id(track_id);
    // No plug-in instrument yet: nothing to feed.
    if (!owner) return {};
    // Only instrument tracks refuse a return-output source; other tracks go on with it.
    if (resolved && std::holds_alternative<runtime::ReturnOutputSource>(*resolved)) {
      return daw::fail(kInstrumentReturnInput);
    }
  }

  {
    // Locked in its own scope, so the map is free again before the factory builds and before
    // record_last_input locks it.
    auto last = audio.last_input_per_track().lock();
    if (!last) return daw::fail(last.error());
    // A repeat answers success without building or sending anything.
    if (repeats_last_input(**last, track_id, resolved)) return {};
  }

  runtime::TrackInputBuild build;
  bool built = true;
  if (resolved) {
    // On failure `build` stays empty: it has no taps and a null source, so the route below is sent
    // without a source. Because `built` is false, the old remembered input is kept.
    auto made = factory.build_with_taps(track_id, resolved);
    if (made) {
      build = std::move(*made);
    } else {
      daw::log_line("[mixer-input] ",
                    "factory.build_with_taps failed: " + made.error().to_string());
      built = false;
    }
  }
  std::optional<std::uint64_t> source_owner;
  // When the input taps a track, that track's plug-in owner key, if it has one, replaces the tap's
  // node id below.
  if (const std::string* source_track = tapped_track(resolved)) {
    source_owner = instances.find_owner_key_by_track_id(*source_track);
  }

  // A track other than an instrument joins the registered tracks with its first command the
  // engine took, so a refused first command leaves no half-registered track.
  bool registered = instrument;
  // Every command goes through here. The first refusal is returned at once and leaves the commands
  // already sent in place.
  auto submit = [&](AudioCommand command) -> daw::Status {
    daw::Status sent = audio.send_audio_command(std::move(command));
    if (sent && !registered) {
      audio.source_registry().register_track(track_id);
      registered = true;
    }
    return sent;
  };

  // Taps go first, in the build's order, before any command that installs the source.
  for (const runtime::MixerTapRequest& tap : build.taps) {
    AudioCommand command;
    if (const auto* track = std::get_if<runtime::TrackTapRequest>(&tap)) {
      // An instrument track's output is its plug-in owner node's.
      command = cmd::AddTrackTap{source_owner.value_or(track->node_id)};
    } else {
      command = cmd::AddReturnTap{std::get<runtime::ReturnTapRequest>(tap).index};
    }
    if (auto sent = submit(std::move(command)); !sent) return sent;
  }

  // Read before the source is moved into a command, because the moves below leave build.source
  // null.
  const bool has_source = build.source != nullptr;
  if (instrument) {
    // `owner` is set here, because an instrument without an owner key returned above.
    if (auto sent = submit(cmd::SetNodeInput{*owner, runtime::resolved_input_route(resolved),
                                             std::move(build.source)});
        !sent) {
      return sent;
    }
    if (auto sent = submit(strip_commands::node_output_command(*owner, args.folder_index)); !sent) return sent;
  } else {
    if (auto sent = submit(node_route_command(node, runtime::resolved_input_route(resolved),
                                              std::move(build.source)));
        !sent) {
      return sent;
    }
    // With a source, the registry learns the node, and the node is then attached with the track id
    // as text, given the track's meter and routed to its folder output.
    if (has_source) {
      audio.source_registry().update_track_input(track_id, node);
      if (auto sent = submit(cmd::AttachNode{node, daw::mixer::make_shared_text(track_id),
                                             daw::mixer::NodeParts::complete()});
          !sent) {
        return sent;
      }
      if (auto sent = submit(cmd::SetNodeMeter{
              node, meters.meter_for(daw::mixer::StripMeterKey::track(track_id))});
          !sent) {
        return sent;
      }
      if (auto sent = submit(strip_commands::node_output_command(node, args.folder_index)); !sent) return sent;
    } else if (!resolved) {
      audio.source_registry().remove_track_input(track_id);
      if (auto sent = submit(cmd::RemoveLink{node}); !sent) return sent;
    }
  }

  // Only a successful build, or no input at all, is remembered. A failed build is therefore
  // retried by the next identical request instead of being answered as a repeat.
  if (built) record_last_input(audio, track_id, resolved);
  return {};
}

daw::Status remove_track_input_runtime_body(protocol::RemoveTrackInputRuntimeArgs args,
                                            AudioEngineState& audio,
                                            plugin_instances::PluginInstanceMap& instances,
                                            RealMixerInputSourceFactory& factory) {
  // A plug-in runtime change planned before this point sees the sequence move and gives up.
  const auto operation = plugin_retirement::begin_plugin_operation(
      audio, instances, plugin_retirement::RuntimeLockMode::shared);
  // Here the kind is compared against the enum, not against a string.
  const bool instrument = args.track_kind == protocol::InputTrackKind::instrument;
  {
    auto slot = audio.runtime_slot().lock();
    if (!slot) return daw::fail(slot.error());
    // Without a running runtime nothing is sent; the registry and release steps below still run.
    if (runtime::AudioRuntime* running = slot->operator*().get()) {
      std::optional<AudioCommand> command;
      if (instrument) {
        // An instrument track with no owner key sends nothing.
        if (auto owner = instances.find_owner_key_by_track_id(args.track_id)) {
          command = cmd::SetNodeInput{*owner, std::nullopt, nullptr};
        }
      } else {
        command = node_route_command(daw::audio_graph::track_input_node_id(args.track_id),
                                     std::nullopt, nullptr);
      }
      if (command) {
        // The runtime read under the held slot lock is passed in, so the send does not take that
        // lock again.
        if (auto sent = audio.send_audio_command_locked(*running, std::move(*command)); !sent) {
          return sent;
        }
      }
    }
  }
  // Only a track that is not an instrument gets an input entry in the source registry from
  // set_track_input, so only such a track has one to remove.
  if (!instrument) audio.source_registry().remove_track_input(args.track_id);
  return release_track_input(audio, factory, args.track_id);
}

}  // namespace korvanel::interface::device_commands
