#pragma once

// Named enumerations and internally tagged variants, each declared once beside its type:
//
//   enum class FadeCurve { linear, equal_power, exponential };
//   constexpr auto json_enum(FadeCurve*) {
//     return daw::json::enumeration<FadeCurve>({"linear", "equalPower", "exponential"});
//   }
//
//   using MixerInput = std::variant<TrackSourceInput, InputPortInput, MixerOutputInput>;
//   constexpr auto json_tagged(MixerInput*) {
//     return daw::json::tagged<MixerInput>("MixerInput", "kind",
//                                          {"trackSource", "inputPort", "mixerOutput"});
//   }
//
// An enumeration's values are 0, 1, 2, ... in the order of its names. A tagged variant's
// alternatives are declared records (a record without fields is a unit variant) or tagged
// variants themselves, whose tag then shares the outer object (in the array form the tags
// come first, outer before inner); the tag is written first and the alternative's members
// follow in the same object.
//
// Reading a name: a string, or an object with exactly one member whose key is the name and
// whose value is null ({} too in buffered documents); `.with_index()` also accepts the
// zero-based position in buffered documents. Reading a tag: a string; in buffered documents
// also the zero-based position, unless the declaration says `.names_only()`.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "daw/core/json/record.h"

namespace daw::json {

template <typename E, std::size_t N>
struct EnumDeclaration {
  std::array<std::string_view, N> names;
  bool index_allowed = false;

  constexpr EnumDeclaration with_index() const {
    EnumDeclaration copy = *this;
    copy.index_allowed = true;
    return copy;
  }
};

template <typename E, std::size_t N>
constexpr EnumDeclaration<E, N> enumeration(const std::string_view (&names)[N]) {
  EnumDeclaration<E, N> declaration{};
  for (std::size_t i = 0; i < N; ++i)
    declaration.names[i] = names[i];
  return declaration;
}

void json_enum() = delete;

template <typename E>
concept DeclaredEnum = std::is_enum_v<E> && requires {
  json_enum(static_cast<E*>(nullptr));
};

template <DeclaredEnum E>
inline constexpr auto enum_declaration = json_enum(static_cast<E*>(nullptr));

// The name of an enumeration value as written.
template <DeclaredEnum E>
constexpr std::string_view enum_name(E value) {
  return enum_declaration<E>.names[static_cast<std::size_t>(value)];
}

namespace detail {

template <std::size_t N>
std::optional<std::size_t> find_name(const std::array<std::string_view, N>& names,
                                     std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace detail

template <DeclaredEnum E>
struct Codec<E> {
  static constexpr const auto& declaration = enum_declaration<E>;

  static bool read(const Value& value, E& out, ReadContext& context) {
    const auto& names = declaration.names;
    if (value.is_string()) return take_name(value, value.as_string(), out, context);
    if (value.kind() == Kind::unsigned_integer && declaration.index_allowed &&
        context.mode == ReadMode::buffered) {
      if (value.as_unsigned() >= names.size()) {
        return context.fail(value, invalid_value(value, variant_index_expecting(names.size())));
      }
      out = static_cast<E>(value.as_unsigned());
      return true;
    }
    if (value.is_object()) {
      if (value.size() != 1)
        return context.fail(value, invalid_value("map", "map with a single key"));
      const Member& member = value.members()[0];
      if (!take_name(value, member.key, out, context)) return false;
      const bool empty_object = member.value.is_object() && member.value.size() == 0;
      if (member.value.is_null() || (empty_object && context.mode == ReadMode::buffered)) {
        return true;
      }
      return context.fail(member.value, invalid_type(member.value, "unit"));
    }
    return context.fail(value, invalid_type(value, "string or map"));
  }

  static void write(Writer& writer, E value) { writer.string_value(enum_name(value)); }

 private:
  static bool take_name(const Value& at, std::string_view name, E& out, ReadContext& context) {
    const auto index = detail::find_name(declaration.names, name);
    if (!index) return context.fail(at, unknown_variant(name, declaration.names));
    out = static_cast<E>(*index);
    return true;
  }
};

template <typename V, std::size_t N>
struct TaggedDeclaration {
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> variants;
  bool index_allowed = true;

  constexpr TaggedDeclaration names_only() const {
    TaggedDeclaration copy = *this;
    copy.index_allowed = false;
    return copy;
  }
};

template <typename V, std::size_t N>
constexpr TaggedDeclaration<V, N> tagged(std::string_view name, std::string_view tag,
                                         const std::string_view (&variants)[N]) {
  static_assert(std::variant_size_v<V> == N, "one name per alternative");
  TaggedDeclaration<V, N> declaration{name, tag, {}, true};
  for (std::size_t i = 0; i < N; ++i)
    declaration.variants[i] = variants[i];
  return declaration;
}

void json_tagged() = delete;

template <typename V>
concept DeclaredTagged = requires {
  json_tagged(static_cast<V*>(nullptr));
};

template <DeclaredTagged V>
inline constexpr auto tagged_declaration = json_tagged(static_cast<V*>(nullptr));

// The variant name a tag value selects, or false with the error set.
template <std::size_t N>
bool read_tag(const Value& value, const std::array<std::string_view, N>& names, bool index_allowed,
              std::size_t& index, ReadContext& context) {
  if (value.is_string()) {
    const auto found = detail::find_name(names, value.as_string());
    if (!found) return context.fail(value, unknown_variant(value.as_string(), names));
    index = *found;
    return true;
  }
  if (value.kind() == Kind::unsigned_integer && index_allowed &&
      context.mode == ReadMode::buffered) {
    if (value.as_unsigned() >= N) {
      return context.fail(value, invalid_value(value, variant_index_expecting(N)));
    }
    index = static_cast<std::size_t>(value.as_unsigned());
    return true;
  }
  return context.fail(value, invalid_type(value, "variant identifier"));
}

template <DeclaredTagged V>
struct TaggedCodec {
  static constexpr const auto& declaration = tagged_declaration<V>;
  static constexpr std::size_t kVariantCount = std::variant_size_v<V>;

  static bool read(const Value& value, V& out, ReadContext& context) {
    if (value.is_object()) return read_object(value, out, context);
    if (value.is_array()) return read_array(value, out, context);
    return context.fail(value, invalid_type(value, tagged_enum_expecting(declaration.name)));
  }

  static void write(Writer& writer, const V& value) {
    writer.begin_object();
    write_members(writer, value);
    writer.end_object();
  }

  // The tag and the alternative's members, for an outer object that holds them.
  static void write_members(Writer& writer, const V& value) {
    writer.key(declaration.tag);
    writer.string_value(declaration.variants[value.index()]);
    std::visit(
        [&](const auto& alternative) {
          using A = std::remove_cvref_t<decltype(alternative)>;
          if constexpr (DeclaredTagged<A>) {
            Codec<A>::write_members(writer, alternative);
          } else {
            RecordCodec<A>::write_members(writer, alternative);
          }
        },
        value);
  }

 private:
  using Reader = bool (*)(const Value&, V&, ReadContext&);

  static bool read_object(const Value& value, V& out, ReadContext& context) {
    std::optional<std::size_t> variant;
    std::vector<Member> others;
    others.reserve(value.size());
    for (const Member& member : value.members()) {
      if (member.key != declaration.tag) {
        others.push_back(member);
        continue;
      }
      if (variant) return context.fail(member.value, duplicate_field(declaration.tag));
      std::size_t index = 0;
      if (!read_tag(member.value, declaration.variants, declaration.index_allowed, index,
                    context)) {
        return false;
      }
      variant = index;
    }
    if (!variant) return context.fail(value, missing_field(declaration.tag));
    const Value rest =
        Value::object(others.data(), static_cast<std::uint32_t>(others.size()), value.position());
    return read_alternative(*variant, rest, out, context);
  }

  static bool read_array(const Value& value, V& out, ReadContext& context) {
    const auto items = value.items();
    if (items.empty()) return context.fail(value, missing_field(declaration.tag));
    std::size_t index = 0;
    if (!read_tag(items[0], declaration.variants, declaration.index_allowed, index, context)) {
      return false;
    }
    const Value rest = Value::array(items.data() + 1, static_cast<std::uint32_t>(items.size() - 1),
                                    value.position());
    return read_alternative(index, rest, out, context);
  }

  // The members beside the tag have been gathered into one value; they are read as the
  // alternative's record by the rules of a buffered document whatever the outer mode.
  static bool read_alternative(std::size_t index, const Value& rest, V& out, ReadContext& context) {
    const ReadMode outer = context.mode;
    context.mode = ReadMode::buffered;
    const bool ok = kReaders[index](rest, out, context);
    context.mode = outer;
    return ok;
  }

  template <std::size_t I>
  static bool read_variant(const Value& rest, V& out, ReadContext& context) {
    using A = std::variant_alternative_t<I, V>;
    A alternative{};
    if constexpr (DeclaredTagged<A>) {
      if (!Codec<A>::read(rest, alternative, context)) return false;
    } else {
      if (!RecordCodec<A>::read(rest, alternative, context)) return false;
    }
    out.template emplace<I>(std::move(alternative));
    return true;
  }

  template <std::size_t... I>
  static constexpr std::array<Reader, kVariantCount> make_readers(std::index_sequence<I...>) {
    return {&read_variant<I>...};
  }
  static constexpr std::array<Reader, kVariantCount> kReaders =
      make_readers(std::make_index_sequence<kVariantCount>{});
};

template <DeclaredTagged V>
struct Codec<V> : TaggedCodec<V> {};

}  // namespace daw::json
