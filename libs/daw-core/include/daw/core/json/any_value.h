#pragma once

// A JSON value a record keeps as it came (opaque archives, extra members, free-form replies).
// Held in its canonical compact text: object keys in ascending byte order, the last of
// repeated keys kept, numbers and strings in the writers' forms. Two values are equal when
// their canonical texts are.

#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/codec.h"
#include "daw/core/json/value.h"

namespace daw::json {

class AnyValue {
 public:
  AnyValue() = default;  // null

  static AnyValue from(const Value& value);
  static Result<AnyValue> parse(std::string_view text);

  // The canonical compact text.
  const std::string& text() const { return text_; }
  // The value as a tree (objects sorted by key).
  Document document() const;

  bool operator==(const AnyValue&) const = default;

 private:
  std::string text_ = "null";
};

template <>
struct Codec<AnyValue> {
  static bool read(const Value& value, AnyValue& out, ReadContext&) {
    out = AnyValue::from(value);
    return true;
  }
  static void write(Writer& writer, const AnyValue& value);
};

}  // namespace daw::json
