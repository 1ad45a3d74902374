#pragma once

// Builds an element from one start or empty-element tag: its name and attributes in XML
// mode (every attribute with "=" and a quoted value), repeated names refused, values decoded
// and normalized. Keeps its scratch space between tags, so reading a document allocates
// only for what the tree keeps.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/dawproject/xml_element.h"

namespace korvanel::dawproject {

class XmlTagReader {
 public:
  // `tag` is the bytes between "<" and ">" (or "/>"); `tag_offset` its place in the document,
  // for messages that name a byte of the document.
  daw::Status read(std::string_view tag, std::size_t tag_offset, DawprojectXmlElement& out);

 private:
  // One attribute of the tag being read; its value is a view into the tag when it needed no
  // normalization, else a piece of normalized_.
  struct Seen {
    std::string_view name;
    std::size_t position;
    std::string_view value;
    std::size_t normalized_begin;
    std::size_t normalized_size;
    bool normalized;
  };
  // The position of an earlier attribute named `name`, else -1; remembers this one.
  std::ptrdiff_t remember(std::string_view name, std::size_t position);

  std::vector<Seen> seen_;
  std::string normalized_;
  std::array<std::uint16_t, 1024> slots_{};  // index + 1 into seen_, 0 when free
  bool slots_used_ = false;
};

}  // namespace korvanel::dawproject
