/*
 * Implements the parsed value and its document. Each Value stores a kind, a length or count, a
 * byte offset and one payload member. Object lookup scans the members, and the Document owns the
 * arena that holds container children. Byte offsets are turned into line and column numbers for
 * messages.
 */
#include "daw/core/json/arena.h"
#include "daw/core/json/value.h"

namespace daw::json {

// Integers convert to the nearest double. Any kind that is not a number gives 0.0.
double Value::to_double() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      return static_cast<double>(payload_.unsigned_integer);
    case Kind::negative_integer:
      return static_cast<double>(payload_.negative_integer);
    case Kind::floating:
      return payload_.floating;
    default:
      return 0.0;
  }
}

// Scans every member and keeps the last match, so with duplicate keys the one latest in the text
// wins, the same one sort_unique keeps. Returns nullptr for a value that is not an object or a
// missing key.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Value* found = nullptr;
  for (const Member& member : members()) {
    if (member.key == key) found = &member.value;
  }
  return found;
}

Value Value::boolean(bool value, std::uint32_t position) {
  // Scalars store a count of 0; only strings and containers use that field.
  Value result(Kind::boolean, 0, position);
  result.payload_.boolean = value;
  return result;
}

Value Value::unsigned_integer(std::uint64_t value, std::uint32_t position) {
  Value result(Kind::unsigned_integer, 0, position);
  result.payload_.unsigned_integer = value;
  return result;
}

Value Value::negative_integer(std::int64_t value, std::uint32_t position) {
  Value result(Kind::negative_integer, 0, position);
  result.payload_.negative_integer = value;
  return result;
}

Value Value::floating(double value, std::uint32_t position) {
  Value result(Kind::floating, 0, position);
  result.payload_.floating = value;
  return result;
}

// The characters are not copied; the value points at storage the caller keeps alive, which in the
// parser is the document's buffer.
Value Value::string(const char* chars, std::uint32_t length, std::uint32_t position) {
  Value result(Kind::string, length, position);
  result.payload_.chars = chars;
  return result;
}

Value Value::array(const Value* items, std::uint32_t count, std::uint32_t position) {
  Value result(Kind::array, count, position);
  result.payload_.items = items;
  return result;
}

Value Value::object(const Member* members, std::uint32_t count, std::uint32_t position) {
  Value result(Kind::object, count, position);
  result.payload_.members = members;
  return result;
}

// The arena sits behind a pointer, so a moved Document keeps the same arena and the Values
// pointing into it.
Document::Document() : arena_(std::make_unique<Arena>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Arena& Document::arena() {
  return *arena_;
}

// The offset is clamped to the text. The column is counted in bytes from 1. For example, in
// "a\nbc" offset 3 is column 2 of the second line.
TextPosition text_position(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  TextPosition position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = offset - line_start + 1;
  return position;
}

std::string with_text_position(std::string message, std::string_view text, std::size_t offset) {
  const TextPosition at = text_position(text, offset);
  message += " at line ";
  message += std::to_string(at.line);
  message += " column ";
  message += std::to_string(at.column);
  return message;
}

}  // namespace daw::json
