// State capture and the editor factory are not wired to the plug-in yet: every state
// operation reports that plainly instead of pretending to succeed.

#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace daw::vst3 {

namespace {

Unexpected<plugin::PluginError> state_unavailable() {
  return Unexpected(plugin::PluginError{"VST3 state transfer is not available for this instance",
                                        plugin::PluginErrorKind::StateFailed});
}

}  // namespace

Expected<std::vector<std::uint8_t>, plugin::PluginError> Vst3PluginInstance::get_state() {
  return state_unavailable();
}

Expected<void, plugin::PluginError> Vst3PluginInstance::set_state(std::span<const std::uint8_t>) {
  return state_unavailable();
}

Expected<std::optional<std::vector<std::uint8_t>>, plugin::PluginError>
Vst3PluginInstance::get_controller_state() {
  return state_unavailable();
}

Expected<void, plugin::PluginError> Vst3PluginInstance::set_controller_state(
    std::span<const std::uint8_t>) {
  return state_unavailable();
}

Expected<plugin::PluginStateBundle, plugin::PluginError>
Vst3PluginInstance::capture_state_bundle() {
  return state_unavailable();
}

Expected<void, plugin::PluginError> Vst3PluginInstance::restore_state_bundle(
    const plugin::PluginStateBundle&) {
  return state_unavailable();
}

std::unique_ptr<plugin::PluginViewFactory> Vst3PluginInstance::detach_view_factory() {
  return nullptr;
}

}  // namespace daw::vst3
