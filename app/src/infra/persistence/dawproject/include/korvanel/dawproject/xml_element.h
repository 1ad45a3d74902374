#pragma once

// One element of a DAWproject XML document, as the reader returns it and the exporter builds
// it. Attributes live in a flat vector sorted by name bytes (names unique), children in
// document order; `text` is the element's kept character data and CDATA, concatenated.

#include <string>
#include <string_view>
#include <vector>

namespace korvanel::dawproject {

struct DawprojectXmlAttribute {
  std::string name;
  std::string value;

  bool operator==(const DawprojectXmlAttribute&) const = default;
};

struct DawprojectXmlElement {
  std::string name;                                // as written, a prefix and its colon included
  std::vector<DawprojectXmlAttribute> attributes;  // ascending byte order of `name`
  std::vector<DawprojectXmlElement> children;
  std::string text;

  // The value of the attribute named exactly `attribute_name`, else nullptr.
  const std::string* attribute(std::string_view attribute_name) const;

  // Sets an attribute, keeping the order; replaces the value of one of the same name.
  void set_attribute(std::string_view attribute_name, std::string_view value);

  // Builders for trees written by hand: the element with the attribute set (replacing one of
  // the same name), or with `child` appended last.
  DawprojectXmlElement with_attr(std::string_view attribute_name, std::string_view value) &&;
  DawprojectXmlElement with_child(DawprojectXmlElement child) &&;

  // The first child named exactly `child_name` in document order, else nullptr.
  const DawprojectXmlElement* first_child(std::string_view child_name) const;

  bool operator==(const DawprojectXmlElement&) const = default;
};

}  // namespace korvanel::dawproject
