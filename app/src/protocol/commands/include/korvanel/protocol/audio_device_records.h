#pragma once

// Replies of the page's device list commands `audio_list_devices` and
// `audio_list_input_devices` (argument `force`, an optional bool: absent or null is false).
// The entries are the device list cache's own records; this adds their JSON form.

#include "daw/audio_device/device_list_cache.h"
#include "daw/core/json/record.h"

namespace daw::audio_device {

constexpr auto json_record(AudioOutputDeviceInfo*) {
  using daw::json::field;
  using D = AudioOutputDeviceInfo;
  return daw::json::record<D>("AudioOutputDeviceInfo", field("id", &D::id), field("name", &D::name),
                              field("isDefault", &D::is_default),
                              field("defaultOutputChannels", &D::default_output_channels),
                              field("maxOutputChannels", &D::max_output_channels));
}

constexpr auto json_record(AudioInputDeviceInfo*) {
  using daw::json::field;
  using D = AudioInputDeviceInfo;
  return daw::json::record<D>("AudioInputDeviceInfo", field("id", &D::id), field("name", &D::name),
                              field("isDefault", &D::is_default), field("channels", &D::channels));
}

}  // namespace daw::audio_device
