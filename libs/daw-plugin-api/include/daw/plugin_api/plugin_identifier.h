#pragma once

// Which plug-in class is meant: a format tag and, for VST3 (the one format there is), the
// bundle path and the class id. Neither text is checked or normalised here; whoever creates
// an instance from the class id says what it accepts.
//
// JSON: {"format": "vst3", "path": ..., "classId": ...}, the tag anywhere on reading and first
// on writing; also ["vst3", path, classId]. In buffered documents the tag may be the index 0.

#include <string>
#include <variant>

#include "daw/core/json/enumeration.h"

namespace daw::plugin {

struct Vst3PluginIdentifier {
  std::string path;
  std::string class_id;
  bool operator==(const Vst3PluginIdentifier&) const = default;
};

constexpr auto json_record(Vst3PluginIdentifier*) {
  using daw::json::field;
  return daw::json::record<Vst3PluginIdentifier>("variant PluginIdentifier::Vst3",
                                                 field("path", &Vst3PluginIdentifier::path),
                                                 field("classId", &Vst3PluginIdentifier::class_id));
}

using PluginIdentifier = std::variant<Vst3PluginIdentifier>;

constexpr auto json_tagged(PluginIdentifier*) {
  return daw::json::tagged<PluginIdentifier>("PluginIdentifier", "format", {"vst3"});
}

}  // namespace daw::plugin
