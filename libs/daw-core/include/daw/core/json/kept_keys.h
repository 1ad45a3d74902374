#pragma once

// A declared record that also keeps the keys it does not declare: read by its declaration,
// with every other key kept in a map (the later of repeated keys wins), and written as its
// declared keys followed by the kept ones in ascending byte order.
//
//   template <>
//   struct daw::json::Codec<Archive> : daw::json::KeepingOtherKeys<Archive, &Archive::extra> {};

#include <map>
#include <string>

#include "daw/core/json/any_value.h"
#include "daw/core/json/record.h"

namespace daw::json {

using KeptKeys = std::map<std::string, AnyValue>;

template <DeclaredRecord R, KeptKeys R::*kKept>
struct KeepingOtherKeys {
  using Declared = RecordCodec<R>;
  static_assert(!record_declaration<R>.array_form, "kept keys need the object form only");

  static bool read(const Value& value, R& out, ReadContext& context) {
    if (!Declared::read(value, out, context)) return false;
    KeptKeys& kept = out.*kKept;
    kept.clear();
    for (const Member& member : value.members()) {
      if (Declared::field_index(member.key)) continue;
      kept.insert_or_assign(std::string(member.key), AnyValue::from(member.value));
    }
    return true;
  }

  static void write(Writer& writer, const R& value) {
    writer.begin_object();
    Declared::write_members(writer, value);
    for (const auto& [key, item] : value.*kKept) {
      // A kept key never repeats a declared one: the object would not read back.
      if (Declared::field_index(key)) continue;
      writer.key(key);
      Codec<AnyValue>::write(writer, item);
    }
    writer.end_object();
  }
};

}  // namespace daw::json
