#pragma once

// moduleinfo.json: a bundle's description of its classes, read without loading the module.
// Looked for in Contents/Resources/moduleinfo.json, then Contents/moduleinfo.json. The text
// may hold line comments and trailing commas; everything else is strict JSON. A file that is
// unusable in any way only means the next place is tried: nothing here reports a failure.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/record.h"
#include "daw/plugin_api/plugin_info.h"

namespace daw::vst3 {

struct ModuleInfoFactory {
  std::string vendor;
  bool operator==(const ModuleInfoFactory&) const = default;
};

constexpr auto json_record(ModuleInfoFactory*) {
  using daw::json::field;
  return daw::json::record<ModuleInfoFactory>(
      "ModuleInfoFactory", field("Vendor", &ModuleInfoFactory::vendor).or_default());
}

struct ModuleInfoClass {
  std::string cid;  // its form is not examined
  std::string category;
  std::string name;
  std::string vendor;
  std::string version;
  std::vector<std::string> sub_categories;
  bool operator==(const ModuleInfoClass&) const = default;
};

constexpr auto json_record(ModuleInfoClass*) {
  using daw::json::field;
  using C = ModuleInfoClass;
  return daw::json::record<C>("ModuleInfoClass", field("CID", &C::cid),
                              field("Category", &C::category), field("Name", &C::name).or_default(),
                              field("Vendor", &C::vendor).or_default(),
                              field("Version", &C::version).or_default(),
                              field("Sub Categories", &C::sub_categories).or_default());
}

struct ModuleInfo {
  ModuleInfoFactory factory_info;
  std::vector<ModuleInfoClass> classes;
  bool operator==(const ModuleInfo&) const = default;
};

constexpr auto json_record(ModuleInfo*) {
  using daw::json::field;
  return daw::json::record<ModuleInfo>(
      "ModuleInfo", field("Factory Info", &ModuleInfo::factory_info).or_default(),
      field("Classes", &ModuleInfo::classes).or_default());
}

// The text without line comments (outside strings, from "//" up to the line feed) and
// without each comma that only white space separates from a closing brace or bracket.
std::string relax_module_info_text(std::string_view text);

// The first place whose file is valid UTF-8, parses after relaxing and lists at least one
// class (of any category); none when no place does.
std::optional<ModuleInfo> read_module_info(const std::filesystem::path& bundle);

// The audio-module classes ("Audio Module Class" in the category) as plug-in descriptions,
// in file order, unprobed.
std::vector<plugin::PluginInfo> module_info_to_plugin_infos(const ModuleInfo& info,
                                                            const std::filesystem::path& bundle);

}  // namespace daw::vst3
