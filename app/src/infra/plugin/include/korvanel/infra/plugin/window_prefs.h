#pragma once

// Reading "plugin_window_prefs.json": where and how large each plug-in instance's editor
// window was. The plug-in window registry writes the file and decides what a file that
// cannot be read means; this is only the reading.
//   {"version": 1, "entries": {"<instance id>": {"x": -40, "y": 10, "width": 800,
//                                                "height": 600}}}
// Every key is required; unknown keys are skipped; each record is also read from the array
// of its values ([version, entries], [x, y, width, height]); "entries" must be an object, and
// of an instance id given twice the later value counts. Any failure rejects the whole file
// with the JSON reader's text.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/record.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kPluginWindowPrefsFileName = "plugin_window_prefs.json";

struct PluginWindowPrefs {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PluginWindowPrefs&) const = default;
};

constexpr auto json_record(PluginWindowPrefs*) {
  using daw::json::field;
  using P = PluginWindowPrefs;
  return daw::json::record<P>("PluginWindowPrefs", field("x", &P::x), field("y", &P::y),
                              field("width", &P::width), field("height", &P::height));
}

struct PrefsFileV1 {
  // Not checked by the reader.
  std::uint32_t version = 0;
  // By plug-in instance id.
  std::map<std::string, PluginWindowPrefs> entries;
  bool operator==(const PrefsFileV1&) const = default;
};

constexpr auto json_record(PrefsFileV1*) {
  using daw::json::field;
  return daw::json::record<PrefsFileV1>("PrefsFileV1", field("version", &PrefsFileV1::version),
                                        field("entries", &PrefsFileV1::entries));
}

daw::Result<PrefsFileV1> read_plugin_window_prefs(std::string_view text);

}  // namespace korvanel::infra::plugin
