#pragma once

// One side (before or after) of a top-level project field in a field change. "present" is
// kept as sent and so is "value" (null and a missing key both read as none); the two are not
// reconciled here. Everything that uses a side reads it through holds_value().

#include <optional>

#include "daw/core/json/record.h"

namespace korvanel::mirror {

template <typename T>
struct DeltaValue {
  bool present = false;
  std::optional<T> value;

  // The shared reading: a side holds a value only when it is present and its value is there.
  bool holds_value() const { return present && value.has_value(); }
  // The value under the shared reading, or nullptr.
  const T* held() const { return holds_value() ? &*value : nullptr; }

  bool operator==(const DeltaValue&) const = default;
};

// The array form needs both elements although the object form may leave out "value".
template <typename T>
constexpr auto json_record(DeltaValue<T>*) {
  using daw::json::field;
  using D = DeltaValue<T>;
  return daw::json::record<D>("DeltaValue", field("present", &D::present),
                              field("value", &D::value));
}

}  // namespace korvanel::mirror
