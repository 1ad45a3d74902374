// Forming a state request under the locks, waiting for its answer without them, and checking
// afterwards that the answer still belongs to the same place in the same project.

#include <string>
#include <utility>

#include "korvanel/interface/plugin_state_commands/plugin_state_commands.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::interface::plugin_state_commands {
namespace {

using daw::AudioEngineError;
using runtime::ReceiveStatus;

// Turns a submission error into its text. On success it pairs the pending reply with the target it
// was looked up for, so callers can later compare that target with a fresh lookup.
template <typename Pending>
daw::Result<Submitted<Pending>> submitted_or_text(
    daw::Expected<Pending, AudioEngineError> submitted, const ControlTarget& target) {
  if (!submitted) return daw::fail(submitted.error().to_string());
  return Submitted<Pending>{std::move(*submitted), target};
}

// Receives the worker's answer within the time-out and checks its identity.
template <typename Answer>
daw::Expected<Answer, AudioEngineError> receive_answer(
    runtime::PendingControlReply<Answer>& pending, std::chrono::milliseconds timeout) {
  // receive_for waits at most timeout; any status other than Value ends the wait here.
  auto received = pending.receiver.receive_for(timeout);
  if (received.status != ReceiveStatus::Value) {
    // A closed channel gives kChannelClosed, and every other non-Value status gives
    // kTimedOutWaiting. Either way the result is one io error, e.g. "audio io error: plugin
    // control timed out: timed out waiting on channel".
    const std::string_view why =
        received.status == ReceiveStatus::Disconnected ? kChannelClosed : kTimedOutWaiting;
    return daw::Unexpected(AudioEngineError::io(std::string(kControlTimedOut) + std::string(why)));
  }
  runtime::ControlReply<Answer> reply = std::move(*received.value);
  // The worker's own engine error, such as target not found, is passed on unchanged.
  if (!reply) return daw::Unexpected(std::move(reply).error());
  // A reply whose request id or revision differs from those recorded at submission is refused
  // instead of being returned as this request's answer.
  if (reply->request_id != pending.request_id || reply->revision != pending.revision) {
    return daw::Unexpected(AudioEngineError::io(std::string(kResponseIdentityMismatch)));
  }
  return std::move(*reply);
}

}  // namespace

// The runtime id and kind must match. For an instrument the slot is not compared, so {7,
// instrument, 0} equals {7, instrument, 3}, while effects in slots 0 and 1 differ.
bool same_target(const ControlTarget& a, const ControlTarget& b) noexcept {
  if (a.runtime_id != b.runtime_id || a.kind != b.kind) return false;
  return a.kind == ControlTarget::kInstrument || a.slot == b.slot;
}

daw::Expected<PendingStateRequest, AudioEngineError> request_plugin_state_of_kind(
    runtime::AudioRuntime& runtime, PluginStateKind kind, ControlTarget target) {
  runtime::ControlClient& client = runtime.plugin_control();
  // A stream gone, or no worker: nothing is sent.
  if (!runtime.stream_alive() || !client.running()) {
    return daw::Unexpected(AudioEngineError::not_started());
  }
  // The last MIDI epoch is sent as the request's revision, and receive_answer compares it with the
  // revision in the reply.
  const std::uint64_t revision = runtime.last_midi_epoch();
  // Each client call returns its own pending type. wrap either moves it into the
  // PendingStateRequest variant or passes its error on.
  const auto wrap = [](auto submitted) -> daw::Expected<PendingStateRequest, AudioEngineError> {
    if (!submitted) return daw::Unexpected(std::move(submitted).error());
    return PendingStateRequest(std::move(*submitted));
  };
  // The bundle case breaks out so the bundle request is the function's final return, which leaves
  // no path without a return value.
  switch (kind) {
    case PluginStateKind::component:
      return wrap(client.get_state(target, revision));
    case PluginStateKind::controller:
      return wrap(client.get_controller_state(target, revision));
    case PluginStateKind::bundle:
      break;
  }
  return wrap(client.get_state_bundle(target, revision));
}

daw::Result<Submitted<PendingStateRequest>> request_plugin_state(AudioEngineState& audio,
                                                                 PluginInstanceMap& instances,
                                                                 std::uint64_t key,
                                                                 std::string_view instance_id,
                                                                 PluginStateKind kind) {
  // A failed slot lock returns its error text. An empty slot means no runtime is installed and
  // gives "audio engine not started" before any lookup is made.
  auto engine = audio.runtime_slot().lock();
  if (!engine) return daw::fail(engine.error());
  if (!**engine) return daw::fail(AudioEngineError::not_started().to_string());
  // An unknown id fails here with the map's text, e.g. "plugin not registered: nobody".
  auto target = instances.lookup_slot(key, instance_id);
  if (!target) return daw::fail(target.error());
  // ***engine reaches the AudioRuntime inside the locked slot, which is still held while the
  // request is sent.
  return submitted_or_text(request_plugin_state_of_kind(***engine, kind, *target), *target);
}

daw::Result<Submitted<PendingStateRequest>> request_plugin_state_gated(AudioEngineState& audio,
                                                                       PluginInstanceMap& instances,
                                                                       std::uint64_t key,
                                                                       std::string_view instance_id,
                                                                       PluginStateKind kind) {
  // The gate is released when this function returns, so it covers only the submission and not the
  // wait.
  auto gate = instances.operation_gate().lock();
  if (!gate) return daw::fail(gate.error());
  return request_plugin_state(audio, instances, key, instance_id, kind);
}

daw::Result<Submitted<PendingSetState>> request_plugin_set_state(AudioEngineState& audio,
                                                                 PluginInstanceMap& instances,
                                                                 std::uint64_t key,
                                                                 std::string_view instance_id,
                                                                 runtime::StateBytes state) {
  // Unlike the readers, set-state takes the gate even when its lock reports poison.
  auto gate = instances.operation_gate().lock_ignoring_poison();
  (void)instances.advance_operation_sequence();  // also when a later step fails
  // The steps that follow match request_plugin_state. They are repeated here because set_state
  // carries the bytes and is called on the client directly.
  auto engine = audio.runtime_slot().lock();
  if (!engine) return daw::fail(engine.error());
  if (!**engine) return daw::fail(AudioEngineError::not_started().to_string());
  auto target = instances.lookup_slot(key, instance_id);
  if (!target) return daw::fail(target.error());
  runtime::AudioRuntime& running = ***engine;
  runtime::ControlClient& client = running.plugin_control();
  if (!running.stream_alive() || !client.running()) {
    return daw::fail(AudioEngineError::not_started().to_string());
  }
  return submitted_or_text(client.set_state(*target, running.last_midi_epoch(), std::move(state)),
                           *target);
}

daw::Expected<PluginStateReply, AudioEngineError> await_plugin_state_reply(
    PendingStateRequest& pending, std::chrono::milliseconds timeout) {
  // std::visit dispatches on the pending type held by the variant. The if constexpr chain maps
  // each answer onto the matching state_reply alternative, and any answer that is neither
  // component nor controller becomes a bundle.
  return std::visit(
      [&](auto& reply) -> daw::Expected<PluginStateReply, AudioEngineError> {
        auto answer = receive_answer(reply, timeout);
        if (!answer) return daw::Unexpected(std::move(answer).error());
        using Answer = typename std::remove_cvref_t<decltype(*answer)>;
        if constexpr (std::is_same_v<Answer, runtime::ComponentStateAnswer>) {
          return PluginStateReply(state_reply::Component{std::move(answer->payload)});
        } else if constexpr (std::is_same_v<Answer, runtime::ControllerStateAnswer>) {
          return PluginStateReply(state_reply::Controller{std::move(answer->payload)});
        } else {
          return PluginStateReply(state_reply::Bundle{std::move(answer->payload)});
        }
      },
      pending);
}

daw::Expected<void, AudioEngineError> await_plugin_set_state_reply(
    PendingSetState& pending, std::chrono::milliseconds timeout) {
  // Only the receive and its identity check matter here; the answer's contents are dropped.
  auto answer = receive_answer(pending, timeout);
  if (!answer) return daw::Unexpected(std::move(answer).error());
  return {};
}

daw::Status verify_plugin_definition(PluginInstanceMap& instances, std::uint64_t key,
                                     std::string_view instance_id,
                                     const daw::plugin::PluginIdentifier& expected) {
  auto registered = instances.registered_plugin(key, instance_id);
  if (!registered) return daw::fail(registered.error());
  // Only VST3 identifiers are compared. If either side is another format, or the path or class id
  // differs, the definition counts as changed and the instance id is appended, e.g. "...before
  // state capture: gain".
  const auto* have = std::get_if<daw::plugin::Vst3PluginIdentifier>(&*registered);
  const auto* want = std::get_if<daw::plugin::Vst3PluginIdentifier>(&expected);
  if (have == nullptr || want == nullptr || have->path != want->path ||
      have->class_id != want->class_id) {
    return daw::fail(std::string(kDefinitionChanged) + std::string(instance_id));
  }
  return {};
}

daw::Status verify_plugin_runtime_unchanged(AudioEngineState& audio, PluginInstanceMap& instances,
                                            std::uint64_t generation, std::uint64_t key,
                                            std::string_view instance_id,
                                            const ControlTarget& target,
                                            const daw::plugin::PluginIdentifier* expected) {
  // The checks run in order: gate, generation, optional definition, then slot. The first failure
  // is returned, so a reset reports the generation text even if the slot also moved.
  auto gate = instances.operation_gate().lock();
  if (!gate) return daw::fail(gate.error());
  if (audio.project_generation()->load() != generation) {
    return daw::fail(std::string(kGenerationChanged));
  }
  if (expected != nullptr) {
    if (auto same = verify_plugin_definition(instances, key, instance_id, *expected); !same) {
      return same;
    }
  }
  auto now = instances.lookup_slot(key, instance_id);
  if (!now) return daw::fail(now.error());
  // same_target ignores an instrument's slot, so only a change of runtime id or kind, or an effect
  // moved to another slot as in a chain reorder, is refused here.
  if (!same_target(*now, target)) return daw::fail(std::string(kTargetChanged));
  return {};
}

}  // namespace korvanel::interface::plugin_state_commands
