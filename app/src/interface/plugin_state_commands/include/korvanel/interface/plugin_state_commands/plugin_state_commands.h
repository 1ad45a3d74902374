#pragma once

// The four page commands that read and write the saved state of a live plug-in instance.
// The instance belongs to the audio thread: each command is one request to the plug-in
// control worker, waited for on a blocking worker for at most 5 seconds, with no lock held.
//   plugin_instance_get_state {instanceId}                        -> Base64 text
//   plugin_instance_get_controller_state {instanceId}             -> Base64 text
//   plugin_instance_get_state_bundle {instanceId, expectedIdentifier}
//                                                     -> {stateBase64, controllerStateBase64}
//   plugin_instance_set_state {instanceId, chunkBase64}           -> null
// Three guards keep an answer honest: the instance map's operation gate while the request is
// formed and again while the answer is checked; the project generation, which a project
// reset or an audio configuration change raises; and the instance's place in the engine,
// looked up again after the answer. A set-state whose late check fails has already written
// the state into the plug-in; it still answers the check's text.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/protocol/plugin_state_records.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/plugin_control_worker.h"

namespace korvanel::interface::plugin_state_commands {

using plugin_instances::ControlTarget;
using plugin_instances::PluginInstanceMap;
using runtime::AudioEngineState;

inline constexpr std::chrono::seconds kPluginStateTimeout{5};

inline constexpr std::string_view kStateTypeMismatch = "plugin state response type mismatch";
inline constexpr std::string_view kControllerStateTypeMismatch =
    "plugin controller state response type mismatch";
inline constexpr std::string_view kBundleTypeMismatch =
    "plugin state bundle response type mismatch";
inline constexpr std::string_view kResponseIdentityMismatch =
    "plugin state response identity mismatch";
inline constexpr std::string_view kControlTimedOut = "plugin control timed out: ";
inline constexpr std::string_view kTimedOutWaiting = "timed out waiting on channel";
inline constexpr std::string_view kChannelClosed = "channel is empty and sending half is closed";
inline constexpr std::string_view kGenerationChanged =
    "plugin runtime generation changed during state capture";
inline constexpr std::string_view kTargetChanged =
    "plugin runtime target changed during state capture";
inline constexpr std::string_view kDefinitionChanged =
    "plugin runtime definition changed before state capture: ";
inline constexpr std::string_view kInvalidChunk = "invalid base64 chunk: ";

// Which read the worker is asked for.
enum class PluginStateKind : std::uint8_t { component = 0, controller = 1, bundle = 2 };

// A submitted request: the worker's pending answer, of the kind's shape.
using PendingStateRequest =
    std::variant<runtime::PendingControlReply<runtime::ComponentStateAnswer>,
                 runtime::PendingControlReply<runtime::ControllerStateAnswer>,
                 runtime::PendingControlReply<runtime::StateBundleAnswer>>;
using PendingSetState = runtime::PendingControlReply<runtime::SetStateAnswer>;

// The answer to a read, of the kind the request asked for.
namespace state_reply {
struct Component {
  runtime::StateBytes state;
};
struct Controller {
  std::optional<runtime::StateBytes> state;
};
struct Bundle {
  daw::plugin::PluginStateBundle bundle;
};
}  // namespace state_reply
using PluginStateReply =
    std::variant<state_reply::Component, state_reply::Controller, state_reply::Bundle>;

template <typename Pending>
struct Submitted {
  Pending pending;
  ControlTarget target;
};

// Two targets name the same place: an instrument by owner and kind, a slot also by index.
bool same_target(const ControlTarget& a, const ControlTarget& b) noexcept;

// Takes the operation gate and runs `request_plugin_state` under it.
daw::Result<Submitted<PendingStateRequest>> request_plugin_state_gated(AudioEngineState& audio,
                                                                       PluginInstanceMap& instances,
                                                                       std::uint64_t key,
                                                                       std::string_view instance_id,
                                                                       PluginStateKind kind);
// With the gate held: engine state lock, slot lookup, submission.
daw::Result<Submitted<PendingStateRequest>> request_plugin_state(AudioEngineState& audio,
                                                                 PluginInstanceMap& instances,
                                                                 std::uint64_t key,
                                                                 std::string_view instance_id,
                                                                 PluginStateKind kind);
daw::Expected<PendingStateRequest, daw::AudioEngineError> request_plugin_state_of_kind(
    runtime::AudioRuntime& runtime, PluginStateKind kind, ControlTarget target);
// Gate (a poisoned one taken over), operation sequence, engine state lock, slot lookup,
// submission of the bytes.
daw::Result<Submitted<PendingSetState>> request_plugin_set_state(AudioEngineState& audio,
                                                                 PluginInstanceMap& instances,
                                                                 std::uint64_t key,
                                                                 std::string_view instance_id,
                                                                 runtime::StateBytes state);

// Waits on the reply for at most `timeout`; the answer must carry the request's id and
// revision.
daw::Expected<PluginStateReply, daw::AudioEngineError> await_plugin_state_reply(
    PendingStateRequest& pending, std::chrono::milliseconds timeout);
daw::Expected<void, daw::AudioEngineError> await_plugin_set_state_reply(
    PendingSetState& pending, std::chrono::milliseconds timeout);

// The registered instance is of the expected class (bundle path and class id).
daw::Status verify_plugin_definition(PluginInstanceMap& instances, std::uint64_t key,
                                     std::string_view instance_id,
                                     const daw::plugin::PluginIdentifier& expected);
// After the answer, under the gate: same generation, (same class,) same place.
daw::Status verify_plugin_runtime_unchanged(AudioEngineState& audio, PluginInstanceMap& instances,
                                            std::uint64_t generation, std::uint64_t key,
                                            std::string_view instance_id,
                                            const ControlTarget& target,
                                            const daw::plugin::PluginIdentifier* expected);

protocol::PluginStateBundleReply serialize_plugin_state_bundle(
    const daw::plugin::PluginStateBundle& bundle);

using Shared = std::shared_ptr<AudioEngineState>;
using SharedInstances = std::shared_ptr<PluginInstanceMap>;

dispatch::Task<daw::Result<std::string>> plugin_instance_get_state_body(std::string instance_id,
                                                                        Shared audio,
                                                                        SharedInstances instances,
                                                                        dispatch::AppHandle& app);
dispatch::Task<daw::Result<std::string>> plugin_instance_get_controller_state_body(
    std::string instance_id, Shared audio, SharedInstances instances, dispatch::AppHandle& app);
dispatch::Task<daw::Result<protocol::PluginStateBundleReply>> plugin_instance_get_state_bundle_body(
    std::string instance_id, daw::plugin::PluginIdentifier expected, Shared audio,
    SharedInstances instances, dispatch::AppHandle& app);
dispatch::Task<daw::Status> plugin_instance_set_state_body(std::string instance_id,
                                                           std::string chunk_base64, Shared audio,
                                                           SharedInstances instances,
                                                           dispatch::AppHandle& app);

namespace detail {
inline constexpr auto kAudio = dispatch::shared_state<AudioEngineState>("audio");
inline constexpr auto kInstances = dispatch::shared_state<PluginInstanceMap>("instanceMap");
inline constexpr auto kInstanceId = dispatch::arg<std::string>("instanceId");
}  // namespace detail

inline constexpr auto kPluginInstanceGetState = dispatch::async_command(
    "plugin_instance_get_state", &plugin_instance_get_state_body, detail::kInstanceId,
    detail::kAudio, detail::kInstances, dispatch::app());
inline constexpr auto kPluginInstanceGetControllerState = dispatch::async_command(
    "plugin_instance_get_controller_state", &plugin_instance_get_controller_state_body,
    detail::kInstanceId, detail::kAudio, detail::kInstances, dispatch::app());
inline constexpr auto kPluginInstanceGetStateBundle = dispatch::async_command(
    "plugin_instance_get_state_bundle", &plugin_instance_get_state_bundle_body, detail::kInstanceId,
    dispatch::arg<daw::plugin::PluginIdentifier>("expectedIdentifier"), detail::kAudio,
    detail::kInstances, dispatch::app());
inline constexpr auto kPluginInstanceSetState = dispatch::async_command(
    "plugin_instance_set_state", &plugin_instance_set_state_body, detail::kInstanceId,
    dispatch::arg<std::string>("chunkBase64"), detail::kAudio, detail::kInstances, dispatch::app());

}  // namespace korvanel::interface::plugin_state_commands
