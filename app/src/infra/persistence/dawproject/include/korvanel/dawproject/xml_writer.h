#pragma once

// Writes an element tree as the text of a DAWproject XML file: the declaration, each tag on
// its own line indented by two spaces per level, attributes in ascending byte order, empty
// elements as "<name/>", the five predefined escapes and nothing else, no final line feed.

#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/dawproject/xml_element.h"

namespace korvanel::dawproject {

// An XML writer into a growing byte buffer.
class DawprojectXmlWriter {
 public:
  // Starts the buffer with the declaration (version 1.0, UTF-8, standalone).
  DawprojectXmlWriter();

  std::string& buffer() { return buffer_; }
  std::string take() && { return std::move(buffer_); }

 private:
  std::string buffer_;
};

// The bytes of the whole document. Fails only for a tree that XML cannot carry: a name that is
// not an XML name, or text or a value that is not UTF-8 or holds a character XML forbids.
daw::Result<std::string> write_dawproject_xml(const DawprojectXmlElement& root);

// Writes `element` and its children at the writer's nesting level 0; same failures.
daw::Status write_dawproject_xml_element(const DawprojectXmlElement& element,
                                         DawprojectXmlWriter& writer);

}  // namespace korvanel::dawproject
