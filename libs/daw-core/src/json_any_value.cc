#include <algorithm>
#include <vector>

#include "daw/core/json/any_value.h"

namespace daw::json {
namespace {

// Writes a value with the members of every object sorted by key bytes, the last of repeated
// keys kept.
void write_canonical(Writer& writer, const Value& value) {
  switch (value.kind()) {
    case Kind::array:
      writer.begin_array();
      for (const Value& item : value.items())
        write_canonical(writer, item);
      writer.end_array();
      return;
    case Kind::object: {
      std::vector<const Member*> members;
      members.reserve(value.size());
      for (const Member& member : value.members())
        members.push_back(&member);
      std::stable_sort(members.begin(), members.end(),
                       [](const Member* a, const Member* b) { return a->key < b->key; });
      writer.begin_object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
        writer.key(members[i]->key);
        write_canonical(writer, members[i]->value);
      }
      writer.end_object();
      return;
    }
    default:
      write_value(writer, value);
  }
}

}  // namespace

AnyValue AnyValue::from(const Value& value) {
  AnyValue result;
  result.text_.clear();
  Writer writer(result.text_, Layout::compact);
  write_canonical(writer, value);
  return result;
}

Result<AnyValue> AnyValue::parse(std::string_view text) {
  auto document = Document::parse(text, ObjectOrder::sorted_unique);
  if (!document) return fail(std::move(document).error());
  return from(document->root());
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
