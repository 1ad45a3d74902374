#pragma once

// Every text a JSON record reader can fail with, in one place. The wording is the system's
// own and reaches the page and the logs unchanged:
//   invalid type: <found>, expected <what>      invalid value: <found>, expected <what>
//   invalid length <n>, expected <what>         missing field `<key>`
//   duplicate field `<key>`                     unknown field `<key>`, expected <keys>
//   unknown variant `<name>`, expected <names>
// <found> describes a JSON value: null, boolean `true`, integer `-1`, floating point `3.0`,
// string "text", sequence, map.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace daw::json {

class Value;

std::string describe_value(const Value& value);

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_type(std::string_view found_description, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_value(std::string_view found_description, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

// `a`; `a` or `b`; one of `a`, `b`, `c` (and "there are no fields"/"no variants" when empty).
std::string name_list(std::span<const std::string_view> names, std::string_view when_empty);

// "struct Name", "struct Name with 3 elements" (1 element), "2 elements in sequence",
// "variant index 0 <= i < 3": the expected parts the record readers use.
std::string struct_expecting(std::string_view record_name);
std::string struct_with_elements(std::string_view record_name, std::size_t field_count);
std::string elements_in_sequence(std::size_t count);
std::string variant_index_expecting(std::size_t variant_count);
std::string tagged_enum_expecting(std::string_view type_name);

}  // namespace daw::json
