#include "korvanel/persistence/class_id_text.h"

#include <algorithm>
#include <variant>

#include "daw/core/ascii_case.h"

namespace korvanel::persistence {

namespace {

bool lower_case_equals(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return daw::ascii_lower(a) == b; });
}

}  // namespace

std::string strip_guid_punctuation(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '-' && c != '{' && c != '}') out += c;
  }
  return out;
}

bool bundle_entry_lacks_class_id(std::span<const daw::plugin::PluginInfo> classes,
                                 std::string_view class_id) {
  return std::none_of(classes.begin(), classes.end(), [&](const daw::plugin::PluginInfo& info) {
    const auto* vst3 = std::get_if<daw::plugin::Vst3PluginIdentifier>(&info.identifier);
    return vst3 != nullptr && lower_case_equals(vst3->class_id, class_id);
  });
}

}  // namespace korvanel::persistence
