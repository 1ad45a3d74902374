#pragma once

// One declaration per record: its name, its fields in declaration order and each field's
// rules. The object and array readers, both writers, key matching and all error texts come
// from it.
//
//   struct MidiNote { std::string id; std::uint8_t pitch = 60; ... };
//   constexpr auto json_record(MidiNote*) {
//     using daw::json::field;
//     return daw::json::record<MidiNote>("MidiNote",
//         field("id", &MidiNote::id),
//         field("pitch", &MidiNote::pitch), ...);
//   }
//
// `json_record` lives beside the record (found by argument-dependent lookup).
//
// Field rules:
//  - presence: required (the default), optional (the default for std::optional members:
//    a missing key is none, but a short array form still fails) or defaulted
//    (`.or_default()` / `.or_default([] { return value; })`: a missing key or a short array
//    gives the default); `.default_if_missing()` makes a missing key read as the
//    value-initialised member while a short array form still fails at the field;
//  - null: null is none for std::optional members and of the wrong kind elsewhere, unless
//    `.null_as_default()`;
//  - writing: always (an absent optional as null), `.skip_if_none()`, `.skip_if_empty()`,
//    `.skip_if_default()`, or `.skip_if(predicate)` for a rule of the record's own;
//  - `.alias("oldKey")`: another key accepted on reading only;
//  - `.with_codec<C>()`: a different reader and writer for this field (UsizeCodec, ...);
//  - `.flattened()`: the member has no key of its own; it reads every entry that no other key
//    of the record claims (an empty key included), as one object, after the record's own
//    required keys were checked, and its codec writes its members into the record's object
//    (`write_members`). At most one per record, which then has no array form.
// Record rules: `.object_only()` refuses the array form; `.deny_unknown_keys()` fails on a key
// the record does not declare.
//
// Writers that put the members of several records into one object in an order of their own
// (the project root) write them one by one with `RecordCodec<R>::write_member_at`, finding
// the positions with the constexpr `RecordCodec<R>::field_index`.

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/json/codec.h"

namespace daw::json {

enum class Presence : std::uint8_t { required, optional, defaulted };
enum class WriteRule : std::uint8_t {
  always,
  skip_if_none,
  skip_if_empty,
  skip_if_default,
  skip_if
};

template <typename T>
struct ValueInitialized {
  constexpr T operator()() const { return T{}; }
};

inline constexpr std::size_t kMaxAliases = 2;

template <typename R, typename M, typename C, typename D>
struct Field {
  using record_type = R;
  using member_type = M;
  using codec = C;

  std::string_view key;
  M R::*member;
  Presence presence = Presence::required;
  WriteRule write_rule = WriteRule::always;
  bool null_reads_default = false;
  std::array<std::string_view, kMaxAliases> aliases{};
  bool (*skip_predicate)(const M&) = nullptr;
  bool flatten = false;
  D make_default{};

  constexpr Field or_default() const {
    Field copy = *this;
    copy.presence = Presence::defaulted;
    return copy;
  }
  template <typename F>
  constexpr Field<R, M, C, F> or_default(F maker) const {
    return {key,
            member,
            Presence::defaulted,
            write_rule,
            null_reads_default,
            aliases,
            skip_predicate,
            flatten,
            maker};
  }
  constexpr Field default_if_missing() const {
    Field copy = *this;
    copy.presence = Presence::optional;
    return copy;
  }
  constexpr Field skip_if_none() const {
    static_assert(is_optional_v<M>, "skip_if_none needs a std::optional member");
    return with_write_rule(WriteRule::skip_if_none);
  }
  constexpr Field skip_if_empty() const { return with_write_rule(WriteRule::skip_if_empty); }
  constexpr Field skip_if_default() const { return with_write_rule(WriteRule::skip_if_default); }
  // Leaves the key out whenever `predicate` holds for the member.
  constexpr Field skip_if(bool (*predicate)(const M&)) const {
    Field copy = with_write_rule(WriteRule::skip_if);
    copy.skip_predicate = predicate;
    return copy;
  }
  constexpr Field null_as_default() const {
    Field copy = *this;
    copy.null_reads_default = true;
    return copy;
  }
  constexpr Field alias(std::string_view other_key) const {
    Field copy = *this;
    for (auto& slot : copy.aliases) {
      if (slot.empty()) {
        slot = other_key;
        return copy;
      }
    }
    throw "too many aliases";  // stops constant evaluation
  }
  template <typename OtherCodec>
  constexpr Field<R, M, OtherCodec, D> with_codec() const {
    return {key,     member,         presence, write_rule,  null_reads_default,
            aliases, skip_predicate, flatten,  make_default};
  }
  constexpr Field flattened() const {
    Field copy = *this;
    copy.flatten = true;
    return copy;
  }

 private:
  constexpr Field with_write_rule(WriteRule rule) const {
    Field copy = *this;
    copy.write_rule = rule;
    return copy;
  }
};

template <typename R, typename M>
constexpr auto field(std::string_view key, M R::*member) {
  return Field<R, M, Codec<M>, ValueInitialized<M>>{
      key, member, is_optional_v<M> ? Presence::optional : Presence::required};
}

// The fields of a declaration, each found by its position with `field_at<I>`. A plain
// aggregate rather than std::tuple: every header that declares a record builds one of these,
// and std::tuple's constructor constraints cost seconds per header for records of twenty or
// more fields, paid by every file that includes the header.
template <std::size_t I, typename F>
struct FieldSlot {
  F field;
};

template <typename Indices, typename... Fields>
struct FieldList;

template <std::size_t... I, typename... Fields>
struct FieldList<std::index_sequence<I...>, Fields...> : FieldSlot<I, Fields>... {
  static constexpr std::size_t size = sizeof...(Fields);
};

template <std::size_t I, typename F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) {
  return slot.field;
}

template <typename R, typename... Fields>
struct RecordDeclaration {
  std::string_view name;
  FieldList<std::index_sequence_for<Fields...>, Fields...> fields;
  bool array_form = true;
  bool deny_unknown = false;

  constexpr RecordDeclaration object_only() const {
    RecordDeclaration copy = *this;
    copy.array_form = false;
    return copy;
  }
  constexpr RecordDeclaration deny_unknown_keys() const {
    RecordDeclaration copy = *this;
    copy.deny_unknown = true;
    return copy;
  }
};

template <typename R, typename... Fields>
constexpr RecordDeclaration<R, Fields...> record(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::record_type, R> && ...),
                "every field must belong to the record");
  return {name, {{fields}...}};
}

// Found by argument-dependent lookup beside each record.
void json_record() = delete;

template <typename R>
concept DeclaredRecord = requires {
  json_record(static_cast<R*>(nullptr));
};

template <DeclaredRecord R>
inline constexpr auto record_declaration = json_record(static_cast<R*>(nullptr));

// Whether JSON text carries the key's bytes unchanged: no control code, quotation mark,
// backslash or byte above 0x7F (which the writer checks as UTF-8).
constexpr bool key_needs_no_escape(std::string_view key) {
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) return false;
  }
  return true;
}

template <typename R>
struct RecordCodec {
  static constexpr const auto& declaration = record_declaration<R>;
  static constexpr std::size_t kFieldCount = decltype(declaration.fields)::size;

  // The field a key selects, or none for a key to pass over. Exact bytes; aliases included.
  static constexpr std::optional<std::size_t> field_index(std::string_view key) {
    if (std::is_constant_evaluated()) {
      for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (i != kFlattenedIndex && kKeys[i] == key) return i;
      }
    } else if (const std::size_t index = match_key(key, Indices{}); index < kFieldCount) {
      return index;
    }
    for (const auto& [alias, index] : kAliases) {
      if (!alias.empty() && alias == key) return index;
    }
    return std::nullopt;
  }

  static bool read(const Value& value, R& out, ReadContext& context) {
    if (value.is_object()) return read_object(value, out, context);
    if (value.is_array() && declaration.array_form) return read_array(value, out, context);
    return context.fail(value, invalid_type(value, struct_expecting(declaration.name)));
  }

  static bool read_object(const Value& value, R& out, ReadContext& context) {
    if constexpr (kFlattenedIndex < kFieldCount) {
      std::vector<Member> unclaimed;
      unclaimed.reserve(value.size());
      if (!read_members(value, out, context, &unclaimed)) return false;
      const Value rest = Value::object(
          unclaimed.data(), static_cast<std::uint32_t>(unclaimed.size()), value.position());
      return kReaders[kFlattenedIndex](rest, out, context);
    } else {
      return read_members(value, out, context, nullptr);
    }
  }

  static bool read_array(const Value& value, R& out, ReadContext& context) {
    const auto items = value.items();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (i < items.size()) {
        if (!kReaders[i](items[i], out, context)) return false;
      } else if (!kSettleShortArray[i](out)) {
        return context.fail(value,
                            invalid_length(i, struct_with_elements(declaration.name, kFieldCount)));
      }
    }
    if (items.size() > kFieldCount) return fail_surplus_elements(value, kFieldCount, context);
    return true;
  }

  static void write(Writer& writer, const R& value) {
    writer.begin_object();
    write_members(writer, value);
    writer.end_object();
  }

  // The members alone, for writers that put other members around them (tagged variants).
  static void write_members(Writer& writer, const R& value) {
    write_all_members(writer, value, Indices{});
  }

  // One member, the field at `index` in declaration order, under its write rule (nothing at
  // all when the rule leaves it out): for writers that interleave the members of several
  // records in one object.
  static void write_member_at(Writer& writer, const R& value, std::size_t index) {
    if (index >= kFieldCount) fatal("RecordCodec::write_member_at: no such field");
    kWriters[index](writer, value);
  }

  static constexpr std::array<std::string_view, kFieldCount> keys() { return kKeys; }

 private:
  using Reader = bool (*)(const Value&, R&, ReadContext&);
  using Settler = bool (*)(R&);
  using MemberWriter = void (*)(Writer&, const R&);

  // The keyed members; an entry no key claims goes to `unclaimed` when the record has a
  // flattened member, else it is passed over (or refused).
  static bool read_members(const Value& value, R& out, ReadContext& context,
                           std::vector<Member>* unclaimed) {
    std::array<bool, kFieldCount> seen{};
    for (const Member& member : value.members()) {
      const std::optional<std::size_t> index = field_index(member.key);
      if (!index) {
        if (unclaimed != nullptr) {
          unclaimed->push_back(member);
          continue;
        }
        if (declaration.deny_unknown) {
          return context.fail(member.value, unknown_field(member.key, kKeys));
        }
        continue;
      }
      if (seen[*index]) return context.fail(member.value, duplicate_field(kKeys[*index]));
      seen[*index] = true;
      if (!kReaders[*index](member.value, out, context)) return false;
    }
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (i != kFlattenedIndex && !seen[i] && !kSettleMissing[i](out)) {
        return context.fail(value, missing_field(kKeys[i]));
      }
    }
    return true;
  }

  // Every member of every record read goes through here: each key is compared with a length
  // and bytes known at compile time, which the compiler turns into a few word compares
  // instead of a library call per key. The first key that matches, in declaration order.
  template <std::size_t... I>
  static std::size_t match_key([[maybe_unused]] std::string_view key, std::index_sequence<I...>) {
    std::size_t found = kFieldCount;
    static_cast<void>(((key_is<I>(key) && (found = I, true)) || ...));
    return found;
  }
  template <std::size_t I>
  static bool key_is(std::string_view key) {
    constexpr std::string_view expected = field_at<I>(declaration.fields).key;
    if constexpr (I == kFlattenedIndex) {
      return false;
    } else if constexpr (expected.empty()) {
      return key.empty();
    } else {
      return key.size() == expected.size() &&
             std::memcmp(key.data(), expected.data(), expected.size()) == 0;
    }
  }

  template <std::size_t I>
  static bool read_field(const Value& value, R& out, ReadContext& context) {
    constexpr const auto& f = field_at<I>(declaration.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    if (f.null_reads_default && value.is_null()) {
      out.*f.member = f.make_default();
      return true;
    }
    return F::codec::read(value, out.*f.member, context);
  }

  // A key missing from the object form: none, the default, or false for a required field.
  template <std::size_t I>
  static bool settle_missing(R& out) {
    constexpr const auto& f = field_at<I>(declaration.fields);
    if constexpr (f.presence == Presence::defaulted) {
      out.*f.member = f.make_default();
      return true;
    } else if constexpr (f.presence == Presence::optional) {
      out.*f.member = std::remove_cvref_t<decltype(out.*f.member)>{};
      return true;
    } else {
      return false;
    }
  }

  // An array form that ended before this field: only a default fills it.
  template <std::size_t I>
  static bool settle_short_array(R& out) {
    constexpr const auto& f = field_at<I>(declaration.fields);
    if constexpr (f.presence == Presence::defaulted) {
      out.*f.member = f.make_default();
      return true;
    } else {
      return false;
    }
  }

  template <std::size_t I>
  static void write_field(Writer& writer, const R& value) {
    constexpr const auto& f = field_at<I>(declaration.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    const auto& member = value.*f.member;
    switch (f.write_rule) {
      case WriteRule::always:
        break;
      case WriteRule::skip_if_none:
        if constexpr (is_optional_v<typename F::member_type>) {
          if (!member.has_value()) return;
        }
        break;
      case WriteRule::skip_if_empty:
        if constexpr (requires { member.empty(); }) {
          if (member.empty()) return;
        }
        break;
      case WriteRule::skip_if_default:
        if (member == f.make_default()) return;
        break;
      case WriteRule::skip_if:
        if (f.skip_predicate(member)) return;
        break;
    }
    if constexpr (key_needs_no_escape(f.key)) {
      writer.declared_key({kKeyText<I>.data(), kKeyText<I>.size()});
    } else {
      writer.key(f.key);
    }
    F::codec::write(writer, member);
  }

  template <std::size_t I>
  static void write_field_at(Writer& writer, const R& value) {
    constexpr const auto& f = field_at<I>(declaration.fields);
    if constexpr (I == kFlattenedIndex) {
      using F = std::remove_cvref_t<decltype(f)>;
      F::codec::write_members(writer, value.*f.member);
    } else {
      write_field<I>(writer, value);
    }
  }
  template <std::size_t... I>
  static void write_all_members(Writer& writer, const R& value, std::index_sequence<I...>) {
    (write_field_at<I>(writer, value), ...);
  }

  template <std::size_t... I>
  static constexpr std::size_t find_flattened(std::index_sequence<I...>) {
    constexpr std::array<bool, kFieldCount> flags{field_at<I>(declaration.fields).flatten...};
    std::size_t found = kFieldCount;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (!flags[i]) continue;
      if (found != kFieldCount) throw "at most one flattened member";  // stops compilation
      found = i;
    }
    return found;
  }

  // `"key":` as the writer puts it, made once per field for Writer::declared_key.
  template <std::size_t I>
  static constexpr auto make_key_text() {
    constexpr std::string_view key = field_at<I>(declaration.fields).key;
    std::array<char, key.size() + 3> text{};
    text[0] = '"';
    for (std::size_t i = 0; i < key.size(); ++i)
      text[i + 1] = key[i];
    text[key.size() + 1] = '"';
    text[key.size() + 2] = ':';
    return text;
  }

  template <std::size_t... I>
  static constexpr auto make_keys(std::index_sequence<I...>) {
    return std::array<std::string_view, kFieldCount>{field_at<I>(declaration.fields).key...};
  }
  static constexpr auto make_aliases() {
    std::array<std::pair<std::string_view, std::size_t>, kFieldCount * kMaxAliases> aliases{};
    std::size_t next = 0;
    const auto all = alias_table(std::make_index_sequence<kFieldCount>{});
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      for (std::string_view alias : all[i]) {
        if (!alias.empty()) aliases[next++] = {alias, i};
      }
    }
    return aliases;
  }
  template <std::size_t... I>
  static constexpr auto alias_table(std::index_sequence<I...>) {
    return std::array<std::array<std::string_view, kMaxAliases>, kFieldCount>{
        field_at<I>(declaration.fields).aliases...};
  }
  template <std::size_t... I>
  static constexpr std::array<Reader, kFieldCount> make_readers(std::index_sequence<I...>) {
    return {&read_field<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<Settler, kFieldCount> make_missing(std::index_sequence<I...>) {
    return {&settle_missing<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<Settler, kFieldCount> make_short(std::index_sequence<I...>) {
    return {&settle_short_array<I>...};
  }

  template <std::size_t... I>
  static constexpr std::array<MemberWriter, kFieldCount> make_writers(std::index_sequence<I...>) {
    return {&write_field_at<I>...};
  }

  using Indices = std::make_index_sequence<kFieldCount>;
  // The flattened member's position, or kFieldCount when the record has none.
  static constexpr std::size_t kFlattenedIndex = find_flattened(Indices{});
  static_assert(kFlattenedIndex == kFieldCount ||
                    (!declaration.array_form && !declaration.deny_unknown),
                "a record with a flattened member is read from objects and passes on other keys");
  static constexpr std::array<std::string_view, kFieldCount> kKeys = make_keys(Indices{});
  static constexpr auto kAliases = make_aliases();
  static constexpr std::array<Reader, kFieldCount> kReaders = make_readers(Indices{});
  static constexpr std::array<Settler, kFieldCount> kSettleMissing = make_missing(Indices{});
  static constexpr std::array<Settler, kFieldCount> kSettleShortArray = make_short(Indices{});
  static constexpr std::array<MemberWriter, kFieldCount> kWriters = make_writers(Indices{});
  template <std::size_t I>
  static constexpr auto kKeyText = make_key_text<I>();
};

template <DeclaredRecord R>
struct Codec<R> : RecordCodec<R> {};

// The position of the field a key selects in a record's declaration, or none.
template <DeclaredRecord R>
std::optional<std::size_t> field_from_str(std::string_view key) {
  return RecordCodec<R>::field_index(key);
}

}  // namespace daw::json
