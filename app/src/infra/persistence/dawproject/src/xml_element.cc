/*
 * Keeps the attribute vector sorted so that lookup and update can binary-search it by name;
 * children are only appended and searched linearly. The rvalue builders change the element and
 * move it out, so a tree can be written as one chained expression.
 */
#include "korvanel/dawproject/xml_element.h"

#include <algorithm>
#include <utility>

namespace korvanel::dawproject {

namespace {

// One template serves both the const lookup and the mutable update. std::string_view comparison
// orders names as unsigned bytes, the ascending byte order the header requires.
template <typename Attributes>
auto lower_bound_by_name(Attributes& attributes, std::string_view name) {
  return std::lower_bound(attributes.begin(), attributes.end(), name,
                          [](const DawprojectXmlAttribute& a, std::string_view n) {
                            return std::string_view(a.name) < n;
                          });
}

}  // namespace

const std::string* DawprojectXmlElement::attribute(std::string_view attribute_name) const {
  const auto it = lower_bound_by_name(attributes, attribute_name);
  // This is correct only while the vector stays sorted; attributes pushed out of order by hand can
  // be missed.
  return it != attributes.end() && it->name == attribute_name ? &it->value : nullptr;
}

void DawprojectXmlElement::set_attribute(std::string_view attribute_name, std::string_view value) {
  const auto it = lower_bound_by_name(attributes, attribute_name);
  if (it != attributes.end() && it->name == attribute_name) {
    it->value = value;
  } else {
    // Inserting at the lower bound keeps the order, at a cost linear in the attribute count.
    attributes.insert(it, DawprojectXmlAttribute{std::string(attribute_name), std::string(value)});
  }
}

DawprojectXmlElement DawprojectXmlElement::with_attr(std::string_view attribute_name,
                                                     std::string_view value) && {
  set_attribute(attribute_name, value);
  return std::move(*this);
}

DawprojectXmlElement DawprojectXmlElement::with_child(DawprojectXmlElement child) && {
  children.push_back(std::move(child));
  return std::move(*this);
}

const DawprojectXmlElement* DawprojectXmlElement::first_child(std::string_view child_name) const {
  for (const DawprojectXmlElement& child : children) {
    if (child.name == child_name) return &child;
  }
  return nullptr;
}

}  // namespace korvanel::dawproject
