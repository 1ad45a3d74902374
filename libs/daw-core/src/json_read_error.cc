
/*
 * Builds the text of read error messages. describe_value turns a parsed value into a short phrase,
 * and the invalid_type, invalid_value, field, variant and length functions wrap such phrases or
 * backquoted names into sentences like "invalid type: X, expected Y". The expecting helpers build
 * the Y part for records, sequences, variant indices and tagged enums. Each function returns a new
 * string and keeps no state.
 */
#include "daw/core/json/number_format.h"
#include "daw/core/json/read_error.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"

namespace daw::json {
namespace {

std::string backquoted(std::string_view text) {
  std::string out = "`";
  out += text;
  out += '`';
  return out;
}

}  // namespace

// Numbers are formatted into a stack buffer; each format call returns the length used. Strings are
// quoted and escaped as JSON. Arrays and objects are named "sequence" and "map" without their
// contents.
std::string describe_value(const Value& value) {
  char digits[kMaxNumberChars];
  switch (value.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return "integer " + backquoted({digits, format_u64(value.as_unsigned(), digits)});
    case Kind::negative_integer:
      return "integer " + backquoted({digits, format_i64(value.as_negative(), digits)});
    case Kind::floating:
      return "floating point " + backquoted({digits, format_f64(value.as_float(), digits)});
    case Kind::string: {
      std::string text = "string ";
      append_json_string(text, value.as_string());
      return text;
    }
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  // Reached only for a kind outside the listed cases.
  return "null";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return invalid_type(describe_value(found), expected);
}

std::string invalid_type(std::string_view found_description, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found_description;
  text += ", expected ";
  text += expected;
  return text;
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return invalid_value(describe_value(found), expected);
}

std::string invalid_value(std::string_view found_description, std::string_view expected) {
  std::string text = "invalid value: ";
  text += found_description;
  text += ", expected ";
  text += expected;
  return text;
}

// For example, (3, "a pair") gives "invalid length 3, expected a pair".
std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string text = "invalid length " + std::to_string(length) + ", expected ";
  text += expected;
  return text;
}

std::string missing_field(std::string_view key) {
  return "missing field " + backquoted(key);
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field " + backquoted(key);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  return "unknown field " + backquoted(key) + ", expected " +
         name_list(expected, "there are no fields");
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  return "unknown variant " + backquoted(name) + ", expected " +
         name_list(expected, "there are no variants");
}

// Zero names give `when_empty`. Two names give "`a` or `b`", and three or more give "one of `a`,
// `b`, `c`".
std::string name_list(std::span<const std::string_view> names, std::string_view when_empty) {
  switch (names.size()) {
    case 0:
      return std::string(when_empty);
    case 1:
      return backquoted(names[0]);
    case 2:
      return backquoted(names[0]) + " or " + backquoted(names[1]);
    default: {
      std::string text = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += backquoted(names[i]);
      }
      return text;
    }
  }
}

std::string struct_expecting(std::string_view record_name) {
  std::string text = "struct ";
  text += record_name;
  return text;
}

// For example, ("Point", 2) gives "struct Point with 2 elements"; a count of 1 uses "element".
std::string struct_with_elements(std::string_view record_name, std::size_t field_count) {
  return struct_expecting(record_name) + " with " + std::to_string(field_count) +
         (field_count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

// For example, 3 gives "variant index 0 <= i < 3".
std::string variant_index_expecting(std::size_t variant_count) {
  return "variant index 0 <= i < " + std::to_string(variant_count);
}

std::string tagged_enum_expecting(std::string_view type_name) {
  std::string text = "internally tagged enum ";
  text += type_name;
  return text;
}

}  // namespace daw::json
