#pragma once

// Edits of a parsed project document before it is read into records. The tree is immutable;
// an edit builds new containers in the document's arena along the changed path only and
// shares every untouched subtree, so the old root stays valid (the legacy snapshot of a load
// is simply the root as parsed).
//
// Objects may repeat a key in document order. Lookups see the last member of a key, as the
// parsed-value view does; setting a key replaces that member; removing a key removes them all.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "daw/core/json/value.h"

namespace korvanel::persistence {

class JsonEdit {
 public:
  explicit JsonEdit(daw::json::Document& document) : arena_(document.arena()) {}

  // A string value whose bytes live in the arena.
  daw::json::Value string(std::string_view text);
  // A key whose bytes live in the arena (literals need no copy).
  std::string_view key(std::string_view text);
  daw::json::Value object(std::span<const daw::json::Member> members);
  daw::json::Value array(std::span<const daw::json::Value> items);

  // `object` with `key` set to `value`: the last member of the key replaced, or appended.
  daw::json::Value with_member(const daw::json::Value& object, std::string_view key,
                               const daw::json::Value& value);
  // `object` without any member of `key`; `removed` receives the last removed value.
  daw::json::Value without_member(const daw::json::Value& object, std::string_view key,
                                  const daw::json::Value** removed = nullptr);

  daw::json::Value with_item(const daw::json::Value& array, std::size_t index,
                             const daw::json::Value& item);

 private:
  daw::json::Arena& arena_;
};

// Small readers shared by the upgrade steps: a missing member, and a member of a value that
// is not an object, read as nullptr.
inline const daw::json::Value* member_of(const daw::json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}
inline bool is_json_string(const daw::json::Value* value) {
  return value != nullptr && value->is_string();
}
inline bool is_non_empty_string(const daw::json::Value* value) {
  return is_json_string(value) && !value->as_string().empty();
}
// A JSON number holding a non-negative integer that fits 64 bits, written without fraction,
// exponent or sign.
inline bool is_json_unsigned(const daw::json::Value* value) {
  return value != nullptr && value->kind() == daw::json::Kind::unsigned_integer;
}

}  // namespace korvanel::persistence
