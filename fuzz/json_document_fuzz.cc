// Any JSON text: parsed in both member orders. What parses writes back compactly, and that
// text parses again and writes back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "fuzz_check.h"

namespace {

std::string compact(const daw::json::Value& value) {
  std::string out;
  daw::json::Writer writer(out, daw::json::Layout::compact);
  daw::json::write_value(writer, value);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto order : {daw::json::ObjectOrder::document, daw::json::ObjectOrder::sorted_unique}) {
    auto document = daw::json::Document::parse(text, order);
    if (!document) continue;
    const std::string written = compact(document->root());
    auto again = daw::json::Document::parse(written, order);
    KORVANEL_FUZZ_CHECK(again.has_value());
    KORVANEL_FUZZ_CHECK(compact(again->root()) == written);
  }
  return 0;
}
