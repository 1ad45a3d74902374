/*
 * Turns the Track elements of a parsed DAWproject Structure into project track records. It walks
 * nested tracks depth first, so each child lands right after its parent in the shared output
 * vector. For each regular track, import_dawproject_track picks the kind from the content type and
 * channel devices and builds the record through a small JSON object. apply_channel then copies
 * gain, pan, mute and solo and passes the channel's Devices to import_devices, where each VST3
 * device becomes a TrackPlugin with preset state from the package entries and place_plugin files
 * it into a chain the role and track kind allow. Lost details go to context.warn; a missing or
 * repeated track id, or a record the JSON reader rejects, ends the import with an error.
 */
#include <algorithm>
#include <cmath>

#include "daw/core/base64.h"
#include "daw/core/json/io.h"
#include "daw/core/uuid.h"
#include "import_context.h"
#include "import_text.h"
#include "korvanel/dawproject/vst3_preset.h"

namespace korvanel::dawproject {
namespace {

// Gain range for every imported volume; a linear factor of 0 or below maps to the floor instead of
// to the logarithm of zero.
constexpr double kMinGainDb = -120.0;
constexpr double kMaxGainDb = 24.0;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Returns the attribute's text or the fallback, also when the element itself is null, so callers
// can pass first_child results without checking them. The view points into the element's stored
// string and lives only as long as the element.
std::string_view attribute_or(const DawprojectXmlElement* element, std::string_view name,
                              std::string_view fallback) {
  if (element == nullptr) return fallback;
  const std::string* value = element->attribute(name);
  return value != nullptr ? std::string_view(*value) : fallback;
}

// A track's role: its Channel's, else its own, else "regular".
std::string_view track_role(const DawprojectXmlElement& track) {
  const DawprojectXmlElement* channel = track.first_child("Channel");
  // A Channel without a role attribute does not end the lookup: the track's own role is read next,
  // as for a track with no Channel.
  if (const std::string* role = channel != nullptr ? channel->attribute("role") : nullptr)
    return *role;
  return attribute_or(&track, "role", "regular");
}

// True when any device under the channel's Devices has deviceRole "instrument", whatever its
// element name, so a ClapPlugin instrument still makes an instrument track although only VST3
// devices are imported.
bool has_instrument_device(const DawprojectXmlElement* channel) {
  const DawprojectXmlElement* devices =
      channel != nullptr ? channel->first_child("Devices") : nullptr;
  if (devices == nullptr) return false;
  return std::any_of(devices->children.begin(), devices->children.end(), [](const auto& device) {
    const std::string* role = device.attribute("deviceRole");
    return role != nullptr && *role == "instrument";
  });
}

// A unit-bearing value: not-a-number counts as missing, like a value that does not read.
std::optional<double> finite_value(const DawprojectXmlElement* element) {
  if (element == nullptr) return std::nullopt;
  const auto value = optional_f64_attribute(*element, "value");
  // Infinities pass; only NaN and text that does not read are dropped, and each caller then falls
  // back to its neutral value.
  if (!value || std::isnan(*value)) return std::nullopt;
  return value;
}

float linear_to_gain_db(double linear) {
  // Example: 0.5 gives 20·log10(0.5) ≈ -6.02 dB; 100 gives 40 dB, clamped to 24.
  if (linear <= 0.0) return static_cast<float>(kMinGainDb);
  return static_cast<float>(std::clamp(20.0 * std::log10(linear), kMinGainDb, kMaxGainDb));
}

// The channel's volume in dB; linear factors as the package format's default, decibels and
// percentages of unity as other programs write them.
float import_gain_db(const DawprojectXmlElement* volume, ImportContext& context) {
  const auto value = finite_value(volume);
  // A missing or unreadable volume leaves the track at unity, 0 dB, with no warning.
  if (!value) return 0.0f;
  const std::string_view unit = attribute_or(volume, "unit", "linear");
  if (unit == "linear") return linear_to_gain_db(*value);
  // Percent of unity: 50 becomes 0.5 and then about -6.02 dB, the same as linear 0.5.
  if (unit == "percent") return linear_to_gain_db(*value / 100.0);
  if (unit == "decibel") return static_cast<float>(std::clamp(*value, kMinGainDb, kMaxGainDb));
  // An unknown unit warns and keeps unity gain instead of guessing a scale.
  context.warn(concat("Volume in unit ", unit, " was not imported"));
  return 0.0f;
}

// Pan 0..1 (0.5 centre) to -1..1.
float import_pan(const DawprojectXmlElement* pan, ImportContext& context) {
  const auto value = finite_value(pan);
  if (!value) return 0.0f;
  const std::string_view unit = attribute_or(pan, "unit", "normalized");
  if (unit != "normalized") {
    context.warn(concat("Pan in unit ", unit, " was not imported"));
    return 0.0f;
  }
  // Out-of-range values are clamped first, so 7 gives full right (1) and -2 full left (-1); 0.5
  // gives 0.
  const float p = static_cast<float>(std::clamp(*value, 0.0, 1.0));
  return 2.0f * p - 1.0f;
}

daw::Result<project::Track> track_record(std::string_view kind, const std::string& id,
                                         std::string_view name, std::string_view color) {
  // The record is read back through the JSON reader, so trackKind selects the variant alternative
  // (audio, midi or instrument, as the tests show), and each string is serialised by to_compact
  // instead of being pasted in raw.
  const std::string object = concat("{\"trackKind\":", daw::json::to_compact(std::string(kind)),
                                    ",\"id\":", daw::json::to_compact(id),
                                    ",\"name\":", daw::json::to_compact(std::string(name)),
                                    ",\"color\":", daw::json::to_compact(std::string(color)), "}");
  auto track = daw::json::read_text<project::Track>(object);
  // The caller aborts the whole import with this failure.
  if (!track) return daw::fail(concat("failed to construct imported track: ", track.error()));
  return std::move(*track);
}

std::optional<std::string> optional_text(const DawprojectXmlElement& element,
                                         std::string_view name) {
  const std::string* value = element.attribute(name);
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

project::TrackPlugin import_plugin(const DawprojectXmlElement& device, const std::string& device_id,
                                   ImportContext& context) {
  project::TrackPlugin plugin;
  // Each plugin gets a fresh id; the package's deviceID survives only inside the identifier.
  plugin.id = daw::new_uuid_v4();
  // The device id becomes the identifier's class_id, as the tests read it back; the other field
  // stays empty.
  plugin.identifier = daw::plugin::Vst3PluginIdentifier{"", device_id};
  const DawprojectXmlElement* state = device.first_child("State");
  if (const std::string* path = state != nullptr ? state->attribute("path") : nullptr) {
    // The path is looked up exactly as written, so "Plugins/a.vstpreset" misses an entry stored as
    // "plugins/a.vstpreset".
    const DawprojectPackageEntry* entry = context.entries.find(*path);
    // A missing entry becomes a failed result so it takes the same warning as a preset that does
    // not parse.
    auto preset = entry != nullptr ? read_vst3_preset(entry->bytes)
                                   : daw::Result<Vst3PresetFile>(daw::fail(std::string()));
    if (preset) {
      plugin.state_base64 = daw::base64_encode(preset->component_state);
      if (preset->controller_state)
        plugin.controller_state_base64 = daw::base64_encode(*preset->controller_state);
      // Counted here, before placement, so a plugin that place_plugin later drops still adds to
      // imported_plugin_states.
      ++context.report.imported_plugin_states;
    } else {
      context.warn(concat("plugin state could not be imported: ", *path));
    }
  }
  const DawprojectXmlElement* enabled = device.first_child("Enabled");
  // Only the exact text "false" bypasses; "FALSE", a missing Enabled or any other value leaves the
  // plugin active.
  plugin.bypassed = attribute_or(enabled, "value", "") == "false";
  plugin.display_name = optional_text(device, "deviceName");
  // No separate plugin name is read, so both names come from deviceName.
  plugin.plugin_name = plugin.display_name;
  plugin.vendor_name = optional_text(device, "deviceVendor");
  return plugin;
}

void place_plugin(project::Track& track, project::TrackPlugin plugin, std::string_view role,
                  const std::string& device_id, ImportContext& context) {
  // Instrument tracks take every role: noteFX into the MIDI processors, the first instrument into
  // the instrument slot, and a later instrument or any other role onto the effects chain.
  if (auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
    if (role == "noteFX") {
      instrument->midi_processors.push_back(std::move(plugin));
    } else if (role == "instrument" && !instrument->instrument) {
      instrument->instrument = std::move(plugin);
    } else {
      instrument->effects.push_back(std::move(plugin));
    }
    return;
  }
  // Audio tracks accept only audioFX and MIDI tracks accept nothing, so every other case ends in
  // the warning and the plugin is dropped.
  if (auto* audio = std::get_if<project::AudioTrack>(&track);
      audio != nullptr && role == "audioFX") {
    audio->effects.push_back(std::move(plugin));
    return;
  }
  context.warn(concat("plugin ", device_id, " has no compatible Korvanel chain"));
}

void import_devices(const DawprojectXmlElement& devices, project::Track& track,
                    ImportContext& context) {
  for (const DawprojectXmlElement& device : devices.children) {
    // Non-VST3 children warn only when they carry a deviceRole; other children of Devices pass
    // silently.
    if (device.name != "Vst3Plugin") {
      if (device.attribute("deviceRole") != nullptr) {
        context.warn(concat(device.name, " device was not imported"));
      }
      continue;
    }
    const std::string* device_id = device.attribute("deviceID");
    if (device_id == nullptr) {
      context.warn("VST3 device without deviceID was ignored");
      continue;
    }
    project::TrackPlugin plugin = import_plugin(device, *device_id, context);
    // A device without deviceRole is placed as audioFX.
    place_plugin(track, std::move(plugin), attribute_or(&device, "deviceRole", "audioFX"),
                 *device_id, context);
  }
}

void apply_channel(const DawprojectXmlElement& element, const DawprojectXmlElement& channel,
                   project::Track& track, ImportContext& context) {
  const float gain_db = import_gain_db(channel.first_child("Volume"), context);
  const float pan = import_pan(channel.first_child("Pan"), context);
  // Only the exact text "true" mutes; "True" leaves the track unmuted.
  const bool mute = attribute_or(channel.first_child("Mute"), "value", "") == "true";
  const std::string* solo_text = channel.attribute("solo");
  // Solo is read from the Channel first and from the Track element only when the Channel has no
  // solo attribute.
  if (solo_text == nullptr) solo_text = element.attribute("solo");
  const bool solo = solo_text != nullptr && *solo_text == "true";
  // The four fields exist on every track alternative, so one generic lambda sets them whatever
  // kind the track is.
  std::visit(
      [&](auto& record) {
        record.gain_db = gain_db;
        record.pan = pan;
        record.mute = mute;
        record.solo = solo;
      },
      track);
  // Devices are imported after the mix values, so volume and pan warnings come before device
  // warnings in the report.
  if (const DawprojectXmlElement* devices = channel.first_child("Devices")) {
    import_devices(*devices, track, context);
  }
}

}  // namespace

daw::Status import_dawproject_track(const DawprojectXmlElement& parent, ImportContext& context,
                                    std::vector<project::Track>& tracks) {
  // Only direct children are scanned; nested tracks are reached through the recursive call at the
  // end of each iteration.
  for (const DawprojectXmlElement& element : parent.children) {
    if (element.name != "Track") continue;
    // A non-regular track is skipped together with everything nested inside it, and its id is
    // never registered.
    if (track_role(element) != "regular") continue;
    const std::string* package_id = element.attribute("id");
    // Tracks pushed before this point stay in the vector; the caller only sees the failure.
    if (package_id == nullptr) return daw::fail("DAWproject Track is missing id");
    std::string id = daw::new_uuid_v4();
    // The package id maps to a fresh id; a second regular track with the same package id fails the
    // import.
    if (!context.track_ids.emplace(*package_id, id).second) {
      return daw::fail(concat("duplicate DAWproject track ID: ", *package_id));
    }
    const DawprojectXmlElement* channel = element.first_child("Channel");
    const std::string_view content = attribute_or(&element, "contentType", "notes");
    // Example: "audio" gives audio; "audio notes" contains "notes" and falls through, as does the
    // default "notes", to instrument when the channel holds an instrument device and to midi
    // otherwise.
    const std::string_view kind = contains(content, "audio") && !contains(content, "notes")
                                      ? "audio"
                                  : has_instrument_device(channel) ? "instrument"
                                                                   : "midi";
    auto track = track_record(kind, id, attribute_or(&element, "name", "Imported Track"),
                              attribute_or(&element, "color", "#888888"));
    if (!track) return daw::fail(track.error());
    if (channel != nullptr) apply_channel(element, *channel, *track, context);
    tracks.push_back(std::move(*track));
    // Recursing with the same vector puts nested tracks right after their parent, depth first; a
    // nested failure is passed up unchanged.
    if (auto nested = import_dawproject_track(element, context, tracks); !nested) return nested;
  }
  // tracks is the shared vector, so this sees the result of the whole Structure walk; only the
  // top-level call, whose parent is Structure, can warn.
  if (parent.name == "Structure" && tracks.empty())
    context.warn("DAWproject contains no regular tracks");
  return {};
}

}  // namespace korvanel::dawproject
