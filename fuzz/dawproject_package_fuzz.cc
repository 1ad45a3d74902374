// A whole DAWproject package: the ZIP reader with its limits, then the import.

#include <cstddef>
#include <cstdint>
#include <span>

#include "korvanel/dawproject/dawproject_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)korvanel::dawproject::import_dawproject_package(
      std::span<const unsigned char>(data, size));
  return 0;
}
