#pragma once

// The page's one command that brings a plug-in instance to life:
//   plugin_instance_create {trackId, pluginId, slot, index?, stateBase64?, instanceId?,
//                           controllerStateBase64?}  sync -> the instance id (JSON string)
// An instrument on an instrument track, an effect at the end of a track's or bus's serial
// chain, or a MIDI processor ahead of a track's instrument. It runs inside the view
// retirement runner: the editors of every instance it replaces close on the main thread
// first. The audio command that installs the instance is the commit point: a failure before
// it leaves nothing registered, every step after it is best effort.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/plugin_creation/creation_commit.h"
#include "korvanel/interface/plugin_creation/plugin_creation_services.h"

namespace korvanel::interface::plugin_creation {

inline constexpr std::string_view kPluginInstanceCreateName = "plugin_instance_create";

// The id used: `requested` as passed when it holds a character that is not white space, else
// the plug-in id text, "#" and a fresh version-4 UUID.
std::string creation_instance_id(const std::optional<std::string>& requested,
                                 std::string_view plugin_id);

// The creation end to end; the instance id or the failure's text.
daw::Result<std::string> create_plugin_instance(const PluginCreateRequest& request,
                                                PluginCreationServices& services);

// Under the runner's locks: the duplicate rules and what the creation replaces.
daw::Result<PluginCreationPlan> plan_plugin_instance_creation(
    plugin_instances::PluginInstanceMap& instances, std::uint64_t runtime_id,
    std::string_view slot, std::string_view instance_id,
    infra::plugin::PluginWindowRegistry& windows, plugin_instances::PluginParamRegistry& params);

// Under the runner's locks, after the retired editors closed: the commit.
daw::Result<std::string> apply_plugin_instance_creation(PluginCreationPlan plan,
                                                        infra::plugin::RetiredWindowEntries retired,
                                                        const PluginCreateRequest& request,
                                                        std::string instance_id,
                                                        PluginCreationServices& services);

// The managed objects of the application, or the state-not-managed text of the first missing.
daw::Result<PluginCreationServices> plugin_creation_services(dispatch::AppHandle& app);

daw::Result<std::string> plugin_instance_create_body(
    std::string track_id, std::string plugin_id, std::string slot,
    std::optional<std::uint8_t> index, std::optional<std::string> state_base64,
    std::optional<std::string> instance_id, std::optional<std::string> controller_state_base64,
    dispatch::AppHandle& app);

inline constexpr auto kPluginInstanceCreate = dispatch::sync_command(
    kPluginInstanceCreateName, &plugin_instance_create_body, dispatch::arg<std::string>("trackId"),
    dispatch::arg<std::string>("pluginId"), dispatch::arg<std::string>("slot"),
    dispatch::optional_arg<std::uint8_t>("index"),
    dispatch::optional_arg<std::string>("stateBase64"),
    dispatch::optional_arg<std::string>("instanceId"),
    dispatch::optional_arg<std::string>("controllerStateBase64"), dispatch::app());

}  // namespace korvanel::interface::plugin_creation
