#include "daw/core/json/any_value.h"

namespace daw::json {

// The canonical text comes from the parser's own sorted view: written compact, read back with
// sorted keys (the last of repeated keys kept) and written once more.
AnyValue AnyValue::from(const Value& value) {
  std::string text;
  Writer writer(text, Layout::compact);
  write_value(writer, value);
  auto canonical = parse(text);
  if (!canonical) fatal("AnyValue: written JSON must read back");
  return std::move(canonical).value();
}

Result<AnyValue> AnyValue::parse(std::string_view text) {
  auto document = Document::parse(text, ObjectOrder::sorted_unique);
  if (!document) return fail(std::move(document).error());
  AnyValue result;
  result.text_.clear();
  Writer writer(result.text_, Layout::compact);
  write_value(writer, document->root());
  return result;
}

Document AnyValue::document() const {
  auto document = Document::parse(text_, ObjectOrder::sorted_unique);
  if (!document) fatal("AnyValue holds text that does not parse");
  return std::move(document).value();
}

void Codec<AnyValue>::write(Writer& writer, const AnyValue& value) {
  write_value(writer, value.document().root());
}

}  // namespace daw::json
