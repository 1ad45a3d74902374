#pragma once

// A parsed JSON document: an immutable tree of values in one arena owned by the Document.
//
// Numbers keep the kind the text gave them: a non-negative integer that fits 64 bits is
// `unsigned_integer`, a negative one that fits 64 bits `negative_integer`, everything else
// (a fraction, an exponent, "-0", an integer out of both ranges) `floating`. Strings are
// unescaped UTF-8. Objects keep their members either in document order with repeated keys
// (the buffered form, which record readers need for "duplicate field" checks) or sorted by
// key bytes with the last of repeated keys kept (the parsed-value form of command arguments).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/arena.h"

namespace daw::json {

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,
  negative_integer,
  floating,
  string,
  array,
  object,
};

struct Member;

class Value {
 public:
  Value() = default;

  Kind kind() const { return static_cast<Kind>(tag_ & kKindMask); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_integer() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer;
  }
  bool is_number() const { return is_integer() || kind() == Kind::floating; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors; each is only meaningful for its own kind.
  bool as_bool() const { return payload_.boolean; }
  std::uint64_t as_unsigned() const { return payload_.unsigned_integer; }
  std::int64_t as_negative() const { return payload_.negative_integer; }
  double as_float() const { return payload_.floating; }
  // Any number as a double (integers round to the nearest double).
  double to_double() const;
  std::string_view as_string() const { return {payload_.chars, length_}; }
  std::span<const Value> items() const { return {payload_.items, length_}; }
  std::span<const Member> members() const;
  std::size_t size() const { return length_; }

  // The byte offset in the source text where the value starts (saturated at 512 MiB);
  // 0 for values that were not parsed from text.
  std::uint32_t position() const { return tag_ >> kKindBits; }

  // Member lookup: the last member with this key, or nullptr. Linear; record readers walk
  // the members themselves.
  const Value* find(std::string_view key) const;

  // Builders for code that assembles values in memory (the arena owns the pointed-to data).
  static Value null(std::uint32_t position = 0) { return Value(Kind::null, 0, position); }
  static Value boolean(bool value, std::uint32_t position = 0);
  static Value unsigned_integer(std::uint64_t value, std::uint32_t position = 0);
  static Value negative_integer(std::int64_t value, std::uint32_t position = 0);
  static Value floating(double value, std::uint32_t position = 0);
  static Value string(const char* chars, std::uint32_t length, std::uint32_t position = 0);
  static Value array(const Value* items, std::uint32_t count, std::uint32_t position = 0);
  static Value object(const Member* members, std::uint32_t count, std::uint32_t position = 0);

 private:
  static constexpr std::uint32_t kKindBits = 3;
  static constexpr std::uint32_t kKindMask = (1u << kKindBits) - 1;
  static constexpr std::uint32_t kMaxPosition = (1u << (32 - kKindBits)) - 1;

  Value(Kind kind, std::uint32_t length, std::uint32_t position)
      : tag_(static_cast<std::uint32_t>(kind) |
             ((position > kMaxPosition ? kMaxPosition : position) << kKindBits)),
        length_(length) {}

  union Payload {
    bool boolean;
    std::uint64_t unsigned_integer;
    std::int64_t negative_integer;
    double floating;
    const char* chars;
    const Value* items;
    const Member* members;
  };

  std::uint32_t tag_ = 0;  // kind in the low bits, source position above
  std::uint32_t length_ = 0;
  Payload payload_{.unsigned_integer = 0};
};

struct Member {
  std::string_view key;
  Value value;
};

static_assert(sizeof(Value) == 16);
static_assert(sizeof(Member) == 32);

inline std::span<const Member> Value::members() const {
  return {payload_.members, length_};
}

// How a parse lays out object members.
enum class ObjectOrder {
  document,       // input order, repeated keys kept
  sorted_unique,  // ascending key bytes, the last of repeated keys kept
};

// Room the parser needs after a text it parses in place.
inline constexpr std::size_t kParsePadding = 64;

// The deepest nesting of arrays and objects a document may have.
inline constexpr std::size_t kMaxDepth = 128;

// Owns the memory of one parsed tree. Movable, not copyable; values stay valid as long as
// their document lives.
class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // Parses one JSON text (surrounding whitespace allowed). Errors are texts ending in
  // " at line L column C".
  static Result<Document> parse(std::string_view text, ObjectOrder order = ObjectOrder::document);
  // Parses the one value that starts at `position` (whitespace before it allowed) and moves
  // `position` just past it; what follows is left unread. Error positions are within `text`.
  static Result<Document> parse_value_at(std::string_view text, std::size_t& position,
                                         ObjectOrder order = ObjectOrder::document);
  // Parses the `size` bytes at the start of `text` without copying them: the document keeps
  // the block. The block must have room for kParsePadding bytes after the text.
  static Result<Document> parse_in_place(Block text, std::size_t size,
                                         ObjectOrder order = ObjectOrder::document);

  const Value& root() const { return root_; }
  ObjectOrder order() const { return order_; }

  // Memory for values built in place of parsing (tests, in-memory objects).
  Arena& arena();

  // Replaces the root with a value built in this document's arena. Edits of a parsed tree
  // (format upgrades, load repairs) build new containers along the changed path only and
  // share every untouched subtree with the old root.
  void set_root(const Value& root) { root_ = root; }

 private:
  friend class Parser;
  std::unique_ptr<Arena> arena_;
  Value root_;
  ObjectOrder order_ = ObjectOrder::document;
};

// "line L column C" position of a byte offset in a text, counted as the JSON reader does
// (lines from 1, columns from 1 at the first byte of the line).
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
TextPosition text_position(std::string_view text, std::size_t offset);

// Appends " at line L column C" for the byte offset in `text`.
std::string with_text_position(std::string message, std::string_view text, std::size_t offset);

}  // namespace daw::json
