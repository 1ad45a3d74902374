// A DAWproject "project.xml" document: the bounded reader, the id checks and the import of
// what it describes (with no other package entries).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvanel/dawproject/dawproject_import.h"
#include "korvanel/dawproject/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = korvanel::dawproject::read_dawproject_xml(text);
  if (!root) return 0;
  if (!korvanel::dawproject::check_dawproject_xml_ids(*root)) return 0;
  (void)korvanel::dawproject::import_dawproject_content(*root, {});
  return 0;
}
