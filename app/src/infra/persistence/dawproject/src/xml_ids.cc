#include <string>
#include <unordered_set>
#include <vector>

#include "korvanel/dawproject/xml_reader.h"

namespace korvanel::dawproject {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A letter or "_", then letters, digits, "-", "." and "_".
bool is_well_formed_id(std::string_view id) {
  if (id.empty() || !(is_ascii_letter(id.front()) || id.front() == '_')) return false;
  for (const char c : id.substr(1)) {
    if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) {
      return false;
    }
  }
  return true;
}

daw::Status check_dawproject_xml_element_ids(const DawprojectXmlElement& element,
                                             std::unordered_set<std::string_view>& seen) {
  if (const std::string* id = element.attribute("id")) {
    if (!is_well_formed_id(*id)) return daw::fail("invalid DAWproject XML id: " + *id);
    if (!seen.insert(*id).second) return daw::fail("duplicate DAWproject XML id: " + *id);
  }
  return {};
}

}  // namespace

daw::Status check_dawproject_xml_ids(const DawprojectXmlElement& root) {
  std::unordered_set<std::string_view> seen;
  // Depth first, each element before its children, children in document order; an explicit
  // stack, so a deep tree built by hand cannot exhaust the call stack.
  std::vector<const DawprojectXmlElement*> pending{&root};
  while (!pending.empty()) {
    const DawprojectXmlElement* element = pending.back();
    pending.pop_back();
    if (auto status = check_dawproject_xml_element_ids(*element, seen); !status) return status;
    for (auto child = element->children.rbegin(); child != element->children.rend(); ++child) {
      pending.push_back(&*child);
    }
  }
  return {};
}

}  // namespace korvanel::dawproject
