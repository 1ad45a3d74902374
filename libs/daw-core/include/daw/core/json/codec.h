#pragma once

// How each C++ type is read from a JSON value and written to a Writer: `Codec<T>`.
//
// Plain types (flags, integers by width, floats, text, lists, text-keyed maps, optional
// values) are defined here; records, named enumerations and internally tagged variants get
// theirs from their one declaration (record.h, enumeration.h).
//
// Reading works in one of three modes, which differ only where the page's parsed values,
// buffered documents and JSON text are read differently:
//  - buffered: a document (project file, records the page sends) held in document order;
//    repeated keys fail, tags may be given by index, a surplus array element fails with
//    "<n> elements in sequence", an enumeration's one-key object may hold {} as well as null.
//  - parsed: a command argument, parsed with sorted keys and the last repeated key kept;
//    tags are names only, a surplus array element fails with "fewer elements in array".
//  - text: a record read straight from JSON text; like buffered but with tags as names only,
//    and the error carries the position in the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "daw/core/json/read_error.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "daw/core/saturating.h"

namespace daw::json {

enum class ReadMode : std::uint8_t { buffered, parsed, text };

// Carries the mode and the first failure of one read. The failing value's position is kept
// so that a read from text can say where it stopped.
struct ReadContext {
  explicit ReadContext(ReadMode read_mode) : mode(read_mode) {}

  bool fail(const Value& at, std::string message) {
    error = std::move(message);
    error_position = at.position();
    return false;
  }

  ReadMode mode;
  std::string error;
  std::uint32_t error_position = 0;
};

// An array form with elements beyond the `declared` ones its reader takes, failed as each
// mode reports it: where the surplus begins in text, "fewer elements in array" for a
// command argument, "<declared> elements in sequence" for a buffered document.
inline bool fail_surplus_elements(const Value& array, std::size_t declared,
                                  ReadContext& context) {
  const auto items = array.items();
  if (context.mode == ReadMode::text) return context.fail(items[declared], "trailing characters");
  return context.fail(array, invalid_length(items.size(), context.mode == ReadMode::parsed
                                                              ? std::string("fewer elements in array")
                                                              : elements_in_sequence(declared)));
}

template <typename T, typename = void>
struct Codec;

template <>
struct Codec<bool> {
  static bool read(const Value& value, bool& out, ReadContext& context) {
    if (!value.is_bool()) return context.fail(value, invalid_type(value, "a boolean"));
    out = value.as_bool();
    return true;
  }
  static void write(Writer& writer, bool value) { writer.bool_value(value); }
};

template <typename T>
constexpr std::string_view integer_type_name() {
  constexpr bool is_signed = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return is_signed ? "i8" : "u8";
    case 2:
      return is_signed ? "i16" : "u16";
    case 4:
      return is_signed ? "i32" : "u32";
    default:
      return is_signed ? "i64" : "u64";
  }
}

// Integers accept JSON integers within their range only: a number with a fraction or an
// exponent is of the wrong kind whatever its value.
template <typename T, typename Name>
struct IntegerCodec {
  static bool read(const Value& value, T& out, ReadContext& context) {
    constexpr std::string_view name = Name::value;
    if (value.kind() == Kind::unsigned_integer) {
      if (value.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return context.fail(value, invalid_value(value, name));
      }
      out = static_cast<T>(value.as_unsigned());
      return true;
    }
    if (value.kind() == Kind::negative_integer) {
      if constexpr (std::is_signed_v<T>) {
        if (value.as_negative() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(value.as_negative());
          return true;
        }
      }
      return context.fail(value, invalid_value(value, name));
    }
    return context.fail(value, invalid_type(value, name));
  }
  static void write(Writer& writer, T value) {
    if constexpr (std::is_signed_v<T>) {
      writer.signed_value(value);
    } else {
      writer.unsigned_value(value);
    }
  }
};

template <typename T>
struct IntegerName {
  static constexpr std::string_view value = integer_type_name<T>();
};

template <typename T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char>>> : IntegerCodec<T, IntegerName<T>> {};

// A machine-size index: read like u64 but named "usize" in errors. Use it with
// `field(...).with_codec<UsizeCodec>()`.
struct UsizeName {
  static constexpr std::string_view value = "usize";
};
using UsizeCodec = IntegerCodec<std::size_t, UsizeName>;

template <>
struct Codec<double> {
  static bool read(const Value& value, double& out, ReadContext& context) {
    if (!value.is_number()) return context.fail(value, invalid_type(value, "f64"));
    out = value.to_double();
    return true;
  }
  static void write(Writer& writer, double value) { writer.f64_value(value); }
};

// Narrowed to the nearest float. A finite number beyond the float range saturates at the
// largest float instead of becoming an infinity, which would be written as null and make the
// document unreadable on its next load.
template <>
struct Codec<float> {
  static bool read(const Value& value, float& out, ReadContext& context) {
    switch (value.kind()) {
      case Kind::unsigned_integer:
        out = static_cast<float>(value.as_unsigned());
        return true;
      case Kind::negative_integer:
        out = static_cast<float>(value.as_negative());
        return true;
      case Kind::floating:
        out = saturating_narrow(value.as_float());
        return true;
      default:
        return context.fail(value, invalid_type(value, "f32"));
    }
  }
  static void write(Writer& writer, float value) { writer.f32_value(value); }
};

template <>
struct Codec<std::string> {
  static bool read(const Value& value, std::string& out, ReadContext& context) {
    if (!value.is_string()) return context.fail(value, invalid_type(value, "a string"));
    out.assign(value.as_string());
    return true;
  }
  static void write(Writer& writer, const std::string& value) { writer.string_value(value); }
};

// Null is none; anything else is read by the inner codec. `OptionalCodec<T, UsizeCodec>`
// gives an optional index its own name in errors.
template <typename T, typename Inner>
struct OptionalCodec {
  static bool read(const Value& value, std::optional<T>& out, ReadContext& context) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!Inner::read(value, inner, context)) return false;
    out = std::move(inner);
    return true;
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (value.has_value()) {
      Inner::write(writer, *value);
    } else {
      writer.null_value();
    }
  }
};

template <typename T>
struct Codec<std::optional<T>> : OptionalCodec<T, Codec<T>> {};

using OptionalUsizeCodec = OptionalCodec<std::size_t, UsizeCodec>;

// The most room a list reserves before its elements arrive (1 MiB of records). Once that
// much has been read, the rest takes room at once: growing step by step would move the
// elements again at every step, into fresh memory each time.
inline constexpr std::size_t kListReserveBytes = std::size_t{1} << 20;

// Elements are read in order straight into the list; the first failing element fails the
// whole list, and nothing read before it is kept.
template <typename T>
struct Codec<std::vector<T>> {
  static bool read(const Value& value, std::vector<T>& out, ReadContext& context) {
    constexpr std::size_t kMaxReserved = std::max<std::size_t>(1, kListReserveBytes / sizeof(T));
    if (!value.is_array()) return context.fail(value, invalid_type(value, "a sequence"));
    const std::size_t count = value.size();
    out.clear();
    out.reserve(std::min(count, kMaxReserved));
    for (const Value& item : value.items()) {
      if (out.size() == out.capacity()) out.reserve(count);
      if (!Codec<T>::read(item, out.emplace_back(), context)) {
        out.clear();
        return false;
      }
    }
    return true;
  }
  static void write(Writer& writer, const std::vector<T>& values) {
    writer.begin_array();
    for (const T& item : values)
      Codec<T>::write(writer, item);
    writer.end_array();
  }
};

// Text-keyed maps keep the last of repeated keys and are written in ascending key bytes.
template <typename T>
struct Codec<std::map<std::string, T>> {
  static bool read(const Value& value, std::map<std::string, T>& out, ReadContext& context) {
    if (!value.is_object()) return context.fail(value, invalid_type(value, "a map"));
    out.clear();
    for (const Member& member : value.members()) {
      T element{};
      if (!Codec<T>::read(member.value, element, context)) return false;
      out.insert_or_assign(std::string(member.key), std::move(element));
    }
    return true;
  }
  static void write(Writer& writer, const std::map<std::string, T>& values) {
    writer.begin_object();
    for (const auto& [key, item] : values) {
      writer.key(key);
      Codec<T>::write(writer, item);
    }
    writer.end_object();
  }
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
inline constexpr bool is_optional_v = is_optional<T>::value;

}  // namespace daw::json
