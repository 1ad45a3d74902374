#pragma once

// What the engine thread does with incoming MIDI before anything else: controller mappings
// scale a 7-bit value into a parameter range and pass it through soft takeover, and each
// track's input source decides which incoming messages reach the track.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace daw::midi {

// How a mapped controller takes over a parameter whose value differs from the controller's.
enum class TakeoverMode : std::uint8_t {
  // The parameter follows the controller at once.
  Jump = 0,
  // The parameter follows only once the controller has reached its value.
  Pickup = 1,
  // The controller moves the parameter proportionally over the remaining range.
  Scaled = 2,
};

// "jump" and "scaled" name their modes; any other text, or none, is Pickup.
TakeoverMode takeover_mode_from_text(std::optional<std::string_view> text);

// Kept per mapping between messages.
struct SoftTakeoverState {
  bool has_controller = false;
  double last_controller = 0.0;
  // Whether the mapping has produced a value since the parameter last moved by itself.
  bool has_output = false;
  double last_output = 0.0;
  bool parameter_known = false;
  double last_parameter = 0.0;
  bool picked_up = false;

  bool operator==(const SoftTakeoverState&) const = default;
};

// Two steps of a 7-bit controller.
inline constexpr double kPickupTolerance = 1.0 / 63.5;
// A parameter that moved more than this between two messages was moved from elsewhere.
inline constexpr double kExternalChangeThreshold = 0.0001;

struct MappingRange {
  double low = 0.0;
  double high = 1.0;

  bool operator==(const MappingRange&) const = default;
};

// Both ends clamped into [0, 1] and ordered; a non-finite minimum is 0, maximum 1.
MappingRange mapping_range_normalize(double range_min, double range_max);

// The controller value (above 127 counting as 127) scaled into the range, optionally
// inverted.
double mapping_scale_value(std::uint8_t controller_value, double range_min, double range_max,
                           bool invert);

// The value to send to the parameter, or none when the controller has not taken it over.
// A parameter value that is not finite counts as unknown, so it never becomes the takeover
// reference.
std::optional<double> soft_takeover_update(SoftTakeoverState& state, TakeoverMode mode,
                                           double scaled_value, bool parameter_known,
                                           double parameter_value);

// The page's automatic input monitoring: when enabled, only the selected track takes input.
struct AutoInputSelection {
  bool enabled = false;
  std::optional<std::string> selected_track_id;
};

// The source device key that stands for every device the engine takes input from.
inline constexpr std::string_view kAllMidiInputDevices = "__all__";

namespace detail {
bool track_midi_input_matches(std::string_view track_id,
                              std::optional<std::string_view> source_device_key,
                              bool channel_filter, std::uint8_t source_channel,
                              std::string_view incoming_device_key, bool incoming_device_current,
                              std::uint8_t incoming_channel,
                              const std::optional<AutoInputSelection>& auto_input);
}  // namespace detail

// Whether a message from the incoming device and channel reaches a track with the given
// input source. DeviceMap is the engine's map of current input devices keyed by device key;
// only its keys are looked at.
template <typename DeviceMap>
bool track_midi_input_matches(std::string_view track_id,
                              std::optional<std::string_view> source_device_key,
                              bool channel_filter, std::uint8_t source_channel,
                              const std::string& incoming_device_key, std::uint8_t incoming_channel,
                              const DeviceMap& current_devices,
                              const std::optional<AutoInputSelection>& auto_input) {
  const bool current = source_device_key == kAllMidiInputDevices &&
                       current_devices.find(incoming_device_key) != current_devices.end();
  return detail::track_midi_input_matches(track_id, source_device_key, channel_filter,
                                          source_channel, incoming_device_key, current,
                                          incoming_channel, auto_input);
}

}  // namespace daw::midi
