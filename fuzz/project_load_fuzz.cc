// A project file's text through the whole load: size and shape checks, format upgrades,
// migrations, the typed read and the post-load checks, without a device inventory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvanel/persistence/project_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)korvanel::persistence::load_project_document(text, {});
  return 0;
}
