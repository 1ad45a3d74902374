/*
 * Turns a 7-bit controller value into a parameter value in [0, 1] and applies soft takeover.
 * mapping_scale_value maps 0..127 into a normalized, possibly inverted range. soft_takeover_update
 * keeps state per mapping across calls: the last parameter seen, the last controller value and the
 * last output. In Jump mode it passes the value through. In Pickup mode it withholds the value
 * until the control meets or crosses the reference. In Scaled mode it moves the value in
 * proportion toward the ends. track_midi_input_matches decides whether an incoming message feeds a
 * track.
 */
#include "daw/midi/midi_mapping.h"

#include <algorithm>
#include <cmath>

namespace daw::midi {
namespace {

// Below this the remaining range is treated as empty.
constexpr double kNearZero = 0x1p-52;

double clamp_unit(double value) {
  return std::clamp(value, 0.0, 1.0);
}

// A value that may be missing, kept as plain fields: std::optional<double> here trips
// g++'s maybe-uninitialized analysis.
struct MaybeValue {
  bool present = false;
  double value = 0.0;
};

std::optional<double> pickup(SoftTakeoverState& state, double x, MaybeValue reference,
                             MaybeValue previous_controller) {
  // A value passes when the control is already picked up, when there is no reference to meet, or
  // when it is within tolerance of the reference.
  if (state.picked_up || !reference.present || std::abs(x - reference.value) <= kPickupTolerance) {
    state.picked_up = true;
    return x;
  }
  if (!previous_controller.present) {
    state.picked_up = false;
    return std::nullopt;
  }
  const double r = reference.value;
  const double f = previous_controller.value;
  // The controller crossed the parameter's value since the last message.
  if ((x >= r && r >= f) || (x <= r && r <= f)) {
    state.picked_up = true;
    return x;
  }
  state.picked_up = false;
  return std::nullopt;
}

std::optional<double> scaled(double x, MaybeValue reference, MaybeValue previous_controller) {
  if (!reference.present) return x;
  if (!previous_controller.present) return std::nullopt;
  const double r = reference.value;
  const double f = previous_controller.value;
  // A move up maps the controller's remaining travel onto the parameter's. For example, r = 0.8, f
  // = 0.4 and x = 0.7 give 0.8 + 0.2 × 0.3 / 0.6 = 0.9. A move down scales by r / f, so r = 0.8, f
  // = 0.4 and x = 0.2 give 0.4.
  const double delta = x - f;
  if (delta > 0.0) {
    // A controller already at the top would divide by almost nothing, so the result is taken as
    // the top.
    if (1.0 - f <= kNearZero) return 1.0;
    return clamp_unit(r + (1.0 - r) * delta / (1.0 - f));
  }
  if (delta < 0.0) {
    if (f <= kNearZero) return 0.0;
    return clamp_unit(r + delta * r / f);
  }
  return clamp_unit(r);
}

}  // namespace

TakeoverMode takeover_mode_from_text(std::optional<std::string_view> text) {
  // A missing text compares unequal to any string, so both missing and unknown texts give Pickup.
  if (text == "jump") return TakeoverMode::Jump;
  if (text == "scaled") return TakeoverMode::Scaled;
  return TakeoverMode::Pickup;
}

MappingRange mapping_range_normalize(double range_min, double range_max) {
  // Non-finite bounds fall back to the full range, and swapped bounds are put back in order.
  const double a = std::isfinite(range_min) ? clamp_unit(range_min) : 0.0;
  const double b = std::isfinite(range_max) ? clamp_unit(range_max) : 1.0;
  return {std::min(a, b), std::max(a, b)};
}

double mapping_scale_value(std::uint8_t controller_value, double range_min, double range_max,
                           bool invert) {
  // Values above 127 count as 127. For example, 64 with range 0.2..0.6 gives 0.2 + 0.4 × 64 / 127
  // ≈ 0.402.
  double value = static_cast<double>(std::min<std::uint8_t>(controller_value, 127)) / 127.0;
  if (invert) value = 1.0 - value;
  const MappingRange range = mapping_range_normalize(range_min, range_max);
  return clamp_unit(value * (range.high - range.low) + range.low);
}

std::optional<double> soft_takeover_update(SoftTakeoverState& state, TakeoverMode mode,
                                           double scaled_value, bool parameter_known,
                                           double parameter_value) {
  // A NaN from a plug-in would otherwise become the reference and, in Scaled mode, the value
  // sent back to it.
  const bool known = parameter_known && std::isfinite(parameter_value);
  // If the parameter was known on both calls and moved more than the threshold in between,
  // something else changed it. Takeover then starts over, and the last output stops being the
  // reference.
  if (state.parameter_known && known &&
      std::abs(parameter_value - state.last_parameter) > kExternalChangeThreshold) {
    state.picked_up = false;
    state.has_output = false;
  }
  state.parameter_known = known;
  state.last_parameter = parameter_value;

  // The last value this mapping produced takes precedence over the parameter's reported value as
  // the reference.
  MaybeValue reference;
  if (state.has_output) {
    reference = {true, state.last_output};
  } else if (known) {
    reference = {true, parameter_value};
  }
  const MaybeValue previous_controller{state.has_controller, state.last_controller};
  // The controller value is recorded even when nothing is output, so the next call can tell
  // whether the control crossed the reference.
  state.has_controller = true;
  state.last_controller = scaled_value;

  std::optional<double> result;
  switch (mode) {
    case TakeoverMode::Jump:
      result = scaled_value;
      break;
    case TakeoverMode::Pickup:
      result = pickup(state, scaled_value, reference, previous_controller);
      break;
    case TakeoverMode::Scaled:
      result = scaled(scaled_value, reference, previous_controller);
      break;
  }
  // Only a produced value becomes the next reference.
  if (result) {
    state.has_output = true;
    state.last_output = *result;
  }
  return result;
}

namespace detail {

bool track_midi_input_matches(std::string_view track_id,
                              std::optional<std::string_view> source_device_key,
                              bool channel_filter, std::uint8_t source_channel,
                              std::string_view incoming_device_key, bool incoming_device_current,
                              std::uint8_t incoming_channel,
                              const std::optional<AutoInputSelection>& auto_input) {
  if (!source_device_key) return false;
  // kAllMidiInputDevices matches any incoming device whose current flag is set.
  const bool device_matches = *source_device_key == kAllMidiInputDevices
                                  ? incoming_device_current
                                  : *source_device_key == incoming_device_key;
  if (!device_matches) return false;
  if (channel_filter && incoming_channel != source_channel) return false;
  // With auto input on, only the selected track takes the message. If no track is selected, none
  // does.
  if (auto_input && auto_input->enabled) {
    return auto_input->selected_track_id && *auto_input->selected_track_id == track_id;
  }
  return true;
}

}  // namespace detail
}  // namespace daw::midi
