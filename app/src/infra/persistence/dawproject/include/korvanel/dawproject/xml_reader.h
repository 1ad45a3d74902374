#pragma once

// The bounded reader of DAWproject XML ("project.xml" of a package from outside): one forward
// pass over bytes in memory with hard limits, no document type declarations, no references in
// element text, and the root, version, Application and id checks every import step relies on.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/dawproject/xml_element.h"

namespace korvanel::dawproject {

inline constexpr std::size_t kDawprojectXmlMaxInputBytes = 16'777'216;
inline constexpr std::uint64_t kDawprojectXmlMaxElements = 1'000'000;
inline constexpr std::size_t kDawprojectXmlMaxOpenElements = 128;
inline constexpr std::uint64_t kDawprojectXmlMaxTextBytes = 8'388'608;
inline constexpr std::size_t kDawprojectXmlMaxAttributes = 256;

// The whole document -> its root element, or the error text. The input is only read.
daw::Result<DawprojectXmlElement> read_dawproject_xml(std::string_view document);

// One start or empty-element tag, the bytes between "<" and ">" (without the "/" of an
// empty-element tag) -> an element with its name and attributes, or the error text.
// Attribute positions in error texts are byte offsets in `tag`.
daw::Result<DawprojectXmlElement> read_dawproject_xml_attributes(std::string_view tag);

// Every `id` attribute of the tree well formed and unique, visited depth first, each element
// before its children.
daw::Status check_dawproject_xml_ids(const DawprojectXmlElement& root);

}  // namespace korvanel::dawproject
