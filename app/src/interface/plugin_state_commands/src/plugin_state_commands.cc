// The bodies of the four state commands: form the request, wait on a blocking worker, check
// the answer, convert Base64.

#include "korvanel/interface/plugin_state_commands/plugin_state_commands.h"

#include <utility>

#include "daw/core/base64.h"
#include "daw/core/runtime_id.h"
#include "korvanel/interface/dispatch/completion_jobs.h"

namespace korvanel::interface::plugin_state_commands {
namespace {

// The wait, on a blocking worker: the engine error becomes its display text.
dispatch::Task<daw::Result<PluginStateReply>> wait_for_state(dispatch::AppHandle& app,
                                                             PendingStateRequest pending) {
  // The closure owns the pending request and runs on the async runtime's blocking worker, so the
  // coroutine is not held while await_plugin_state_reply waits up to kPluginStateTimeout. An
  // AudioEngineError is flattened to its to_string text because the Task carries a daw::Result.
  auto job = dispatch::await_plugin_state_job<PluginStateReply>(
      app.async_runtime(),
      [pending = std::move(pending)]() mutable -> daw::Result<PluginStateReply> {
        auto reply = await_plugin_state_reply(pending, kPluginStateTimeout);
        if (!reply) return daw::fail(reply.error().to_string());
        return std::move(*reply);
      });
  co_return co_await job;
}

// A worker's refusal after a project reset or an audio configuration change (the lent
// instance found no slot to go back to, its request was dropped with the old runtime) is
// that change, and is answered as an answered request would be.
std::string refusal_text(runtime::AudioEngineState& audio, std::uint64_t generation,
                         std::string error) {
  // Compares the generation sampled before the request with the current one. When they differ, the
  // worker's error text is replaced by kGenerationChanged, which is the same text
  // verify_plugin_runtime_unchanged gives when a generation change follows a successful answer.
  if (audio.project_generation()->load() != generation) return std::string(kGenerationChanged);
  return error;
}

// get_state and get_controller_state: the same road, a different kind and answer.
dispatch::Task<daw::Result<std::string>> read_state(std::string instance_id, Shared audio,
                                                    SharedInstances instances,
                                                    dispatch::AppHandle& app,
                                                    PluginStateKind kind) {
  // The key is derived from the instance id string, and both are handed on to every lookup and
  // check below.
  const std::uint64_t key = daw::runtime_id_from_str(instance_id);
  // Sampled before the request is submitted, so a reset while the request is in flight shows as a
  // mismatch either in refusal_text or in the final check.
  const std::uint64_t generation = audio->project_generation()->load();
  // The gated variant holds the instance map's operation gate only while the request is formed;
  // the gate is released before the wait below.
  auto submitted = request_plugin_state_gated(*audio, *instances, key, instance_id, kind);
  if (!submitted) co_return daw::fail(submitted.error());
  // The slot the request was sent to, kept so the final check can tell whether the instance moved
  // while the request was out.
  const ControlTarget target = submitted->target;
  auto waited = wait_for_state(app, std::move(submitted->pending));
  daw::Result<PluginStateReply> reply = co_await waited;
  if (!reply) co_return daw::fail(refusal_text(*audio, generation, reply.error()));

  std::optional<runtime::StateBytes> bytes;
  // The reply alternative must match the kind asked for; any other alternative is answered with
  // the kind's own mismatch text rather than being converted.
  if (kind == PluginStateKind::component) {
    auto* component = std::get_if<state_reply::Component>(&*reply);
    if (component == nullptr) co_return daw::fail(std::string(kStateTypeMismatch));
    bytes = std::move(component->state);
  } else {
    auto* controller = std::get_if<state_reply::Controller>(&*reply);
    if (controller == nullptr) co_return daw::fail(std::string(kControllerStateTypeMismatch));
    // A controller without a state of its own reads as an empty one.
    bytes = std::move(controller->state).value_or(runtime::StateBytes{});
  }
  // Runs after the answer and takes the gate again. A generation change, a missing registration or
  // a moved slot discards bytes that were already received. Passing nullptr skips the definition
  // comparison.
  if (auto same = verify_plugin_runtime_unchanged(*audio, *instances, generation, key, instance_id,
                                                  target, nullptr);
      !same) {
    co_return daw::fail(same.error());
  }
  // bytes holds a value here, because both branches above assign it before reaching this line.
  co_return daw::base64_encode(*bytes);
}

}  // namespace

protocol::PluginStateBundleReply serialize_plugin_state_bundle(
    const daw::plugin::PluginStateBundle& bundle) {
  // The component state is encoded even when it is empty, which gives "". The controller field
  // starts as nullopt.
  protocol::PluginStateBundleReply reply{daw::base64_encode(bundle.component), std::nullopt};
  // An absent controller state and an empty one both stay nullopt. For example, {{1,2,3},{4}}
  // gives "AQID" and "BA==", while {{},{}} gives "" and nullopt.
  if (bundle.controller && !bundle.controller->empty()) {
    reply.controller_state_base64 = daw::base64_encode(*bundle.controller);
  }
  return reply;
}

dispatch::Task<daw::Result<std::string>> plugin_instance_get_state_body(std::string instance_id,
                                                                        Shared audio,
                                                                        SharedInstances instances,
                                                                        dispatch::AppHandle& app) {
  // Component and controller reads share read_state and differ only in the kind passed.
  return read_state(std::move(instance_id), std::move(audio), std::move(instances), app,
                    PluginStateKind::component);
}

dispatch::Task<daw::Result<std::string>> plugin_instance_get_controller_state_body(
    std::string instance_id, Shared audio, SharedInstances instances, dispatch::AppHandle& app) {
  return read_state(std::move(instance_id), std::move(audio), std::move(instances), app,
                    PluginStateKind::controller);
}

dispatch::Task<daw::Result<protocol::PluginStateBundleReply>> plugin_instance_get_state_bundle_body(
    std::string instance_id, daw::plugin::PluginIdentifier expected, Shared audio,
    SharedInstances instances, dispatch::AppHandle& app) {
  const std::uint64_t key = daw::runtime_id_from_str(instance_id);
  const std::uint64_t generation = audio->project_generation()->load();
  // Placeholder failure. The block below either assigns it or returns before it is read.
  daw::Result<Submitted<PendingStateRequest>> submitted = daw::fail(std::string());
  {
    // The gate is held across both the definition check and the submission, so the registered
    // plug-in cannot change between them. It is released at the block's end, before the wait.
    auto gate = instances->operation_gate().lock();
    if (!gate) co_return daw::fail(gate.error());
    // Unlike read_state, the bundle first compares the registered identifier with the expected
    // one, by path and class id.
    if (auto same = verify_plugin_definition(*instances, key, instance_id, expected); !same) {
      co_return daw::fail(same.error());
    }
    submitted = request_plugin_state(*audio, *instances, key, instance_id, PluginStateKind::bundle);
  }
  if (!submitted) co_return daw::fail(submitted.error());
  const ControlTarget target = submitted->target;
  auto waited = wait_for_state(app, std::move(submitted->pending));
  daw::Result<PluginStateReply> reply = co_await waited;
  if (!reply) co_return daw::fail(refusal_text(*audio, generation, reply.error()));
  auto* bundle = std::get_if<state_reply::Bundle>(&*reply);
  if (bundle == nullptr) co_return daw::fail(std::string(kBundleTypeMismatch));
  // Passing &expected repeats the definition comparison after the wait, alongside the generation
  // and slot checks.
  if (auto same = verify_plugin_runtime_unchanged(*audio, *instances, generation, key, instance_id,
                                                  target, &expected);
      !same) {
    co_return daw::fail(same.error());
  }
  co_return serialize_plugin_state_bundle(bundle->bundle);
}

dispatch::Task<daw::Status> plugin_instance_set_state_body(std::string instance_id,
                                                           std::string chunk_base64, Shared audio,
                                                           SharedInstances instances,
                                                           dispatch::AppHandle& app) {
  const std::uint64_t key = daw::runtime_id_from_str(instance_id);
  // Malformed Base64 is refused before any lock is taken or the engine is touched. The decoder's
  // explanation is appended to kInvalidChunk, e.g. "invalid base64 chunk: invalid padding".
  auto state = daw::base64_decode_explained(chunk_base64);
  if (!state) co_return daw::fail(std::string(kInvalidChunk) + state.error());
  // Trims the decoded buffer's capacity to its size before it is moved into the request.
  state->shrink_to_fit();
  // The generation is sampled after decoding, immediately before submission.
  const std::uint64_t generation = audio->project_generation()->load();
  auto submitted =
      request_plugin_set_state(*audio, *instances, key, instance_id, std::move(*state));
  if (!submitted) co_return daw::fail(submitted.error());
  const ControlTarget target = submitted->target;

  // Uses the same blocking-worker pattern as wait_for_state, with std::monostate standing in for a
  // write's empty success.
  auto job = dispatch::await_plugin_state_job<std::monostate>(
      app.async_runtime(),
      [pending = std::move(submitted->pending)]() mutable -> daw::Result<std::monostate> {
        auto written = await_plugin_set_state_reply(pending, kPluginStateTimeout);
        if (!written) return daw::fail(written.error().to_string());
        return std::monostate{};
      });
  daw::Result<std::monostate> written = co_await job;
  // A refused write after a generation change reads as that change, just as it does for the
  // readers.
  if (!written) co_return daw::fail(refusal_text(*audio, generation, written.error()));
  // The plug-in already holds the new state when this check fails.
  co_return verify_plugin_runtime_unchanged(*audio, *instances, generation, key, instance_id,
                                            target, nullptr);
}

}  // namespace korvanel::interface::plugin_state_commands
