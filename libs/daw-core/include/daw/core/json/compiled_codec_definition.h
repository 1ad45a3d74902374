#pragma once

// The definitions behind CompiledCodec (compiled_codec.h): included only by the one unit that
// instantiates a type's codec, `template struct daw::json::CompiledCodec<T>;`.

#include "daw/core/json/compiled_codec.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"

namespace daw::json {

namespace detail {
template <typename T>
struct DeclaredCodec {
  using type = RecordCodec<T>;
};
template <DeclaredTagged T>
struct DeclaredCodec<T> {
  using type = TaggedCodec<T>;
};
}  // namespace detail

template <typename T>
bool CompiledCodec<T>::read(const Value& value, T& out, ReadContext& context) {
  return detail::DeclaredCodec<T>::type::read(value, out, context);
}

template <typename T>
void CompiledCodec<T>::write(Writer& writer, const T& value) {
  detail::DeclaredCodec<T>::type::write(writer, value);
}

template <typename T>
void CompiledCodec<T>::write_members(Writer& writer, const T& value) {
  detail::DeclaredCodec<T>::type::write_members(writer, value);
}

}  // namespace daw::json
