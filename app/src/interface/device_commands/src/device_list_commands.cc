/*
 * Adapts both device list commands to the cache's bodies; each task completes with its body's
 * result.
 */
#include "korvanel/interface/device_commands/device_list_commands.h"

namespace korvanel::interface::device_commands {

dispatch::Task<daw::Result<std::vector<daw::audio_device::AudioOutputDeviceInfo>>>
audio_list_devices_command(AudioDeviceListCache& cache, std::optional<bool> force) {
  // An absent force reads as false, so the kept enumeration is used.
  co_return daw::audio_device::audio_list_devices_body(cache, force.value_or(false));
}

dispatch::Task<daw::Result<std::vector<daw::audio_device::AudioInputDeviceInfo>>>
audio_list_input_devices_command(AudioDeviceListCache& cache, std::optional<bool> force) {
  co_return daw::audio_device::audio_list_input_devices_body(cache, force.value_or(false));
}

}  // namespace korvanel::interface::device_commands
