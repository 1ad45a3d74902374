#pragma once

// The page's device list commands, asynchronous, over the application's one device list
// cache (state "cache"):
//   audio_list_devices {force?: bool}        -> [AudioOutputDeviceInfo]
//   audio_list_input_devices {force?: bool}  -> [AudioInputDeviceInfo]
// Both come from one enumeration of the two directions, kept until a call with force set
// (absent or null: not set) enumerates again.

#include <optional>
#include <vector>

#include "daw/audio_device/device_list_cache.h"
#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/dispatch/task.h"
#include "korvanel/protocol/audio_device_records.h"

namespace korvanel::interface::device_commands {

using daw::audio_device::AudioDeviceListCache;

dispatch::Task<daw::Result<std::vector<daw::audio_device::AudioOutputDeviceInfo>>>
audio_list_devices_command(AudioDeviceListCache& cache, std::optional<bool> force);
dispatch::Task<daw::Result<std::vector<daw::audio_device::AudioInputDeviceInfo>>>
audio_list_input_devices_command(AudioDeviceListCache& cache, std::optional<bool> force);

namespace detail {
inline constexpr auto kDeviceListCache = dispatch::state<AudioDeviceListCache>("cache");
inline constexpr auto kForce = dispatch::optional_arg<bool>("force");
}  // namespace detail

inline constexpr auto kAudioListDevices = dispatch::async_command(
    "audio_list_devices", &audio_list_devices_command, detail::kDeviceListCache, detail::kForce);
inline constexpr auto kAudioListInputDevices =
    dispatch::async_command("audio_list_input_devices", &audio_list_input_devices_command,
                            detail::kDeviceListCache, detail::kForce);

}  // namespace korvanel::interface::device_commands
