// The JSON text reader. One pass, no recursion: values collect on a stack and every closing
// bracket moves its children into the arena as one contiguous block. The text is copied once
// into a padded buffer that the document keeps; strings are unescaped inside that copy, so a
// string without escapes costs no copy of its own.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "daw/core/json/arena.h"
#include "daw/core/json/value.h"
#include "daw/core/utf8.h"

namespace daw::json {
namespace {

// Bytes of zeros after the copied text: wide loads near the end never leave the buffer, and
// the zero stops every scan.
constexpr std::size_t kPadding = kParsePadding;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Writes the UTF-8 form of `code_point` at `out` and returns the byte after it. For example,
// U+00E9 gives 0xC3 0xA9. Callers pass at most 0x10FFFF, the largest value a surrogate pair can
// combine to. The output is never longer than the escape it replaces: six escape bytes give at
// most three bytes, and a twelve-byte pair gives four.
char* encode_utf8(std::uint32_t code_point, char* out) {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// Returns the value of one hex digit in either case, or -1 for any other byte; read_hex4 turns -1
// into an "invalid escape" error.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A single-pass reader with three stacks. values_ holds finished values, members_ holds object
// members whose values may still be pending, and frames_ holds the open containers. Finished
// children are moved into the document's arena when their container closes, so the stacks only
// hold children of containers that are still open.
class Parser {
 public:
  // Copies the text into a fresh padded block and then continues as the in-place constructor.
  Parser(std::string_view text, ObjectOrder order)
      : Parser(copy_of(text), text.size(), order) {}

  // Takes over a block that holds the text and room for the padding after it.
  Parser(Block text, std::size_t size, ObjectOrder order) : order_(order) {
    // The block must have `size + kPadding` bytes. The zeros written here are what stop
    // whitespace, literal and string scans at end_.
    std::memset(text.get() + size, 0, kPadding);
    begin_ = text.get();
    end_ = begin_ + size;
    // The arena takes ownership of the text, so the string values, which point into this buffer,
    // live as long as the document.
    document_.arena().adopt(std::move(text));
    document_.order_ = order;
    values_.reserve(64);
    members_.reserve(64);
    frames_.reserve(16);
  }

  Result<Document> run(std::string_view text) {
    if (!parse_document()) return fail(with_text_position(error_, text, error_offset_));
    return std::move(document_);
  }

  // One value from `position` on; `position` ends just past it.
  Result<Document> run_value_at(std::string_view text, std::size_t& position) {
    // The position is clamped to the text, so an offset past the end parses as end of input.
    p_ = begin_ + std::min(position, text.size());
    skip_whitespace();
    if (p_ == end_) {
      error_at_end("EOF while parsing a value");
    } else if (parse_value()) {
      // After a successful parse_value, the root is the one value left on the stack.
      document_.root_ = values_.back();
      // Only the value is consumed; whitespace after it stays for the caller.
      position = offset(p_);
      return std::move(document_);
    }
    return fail(with_text_position(error_, text, error_offset_));
  }

 private:
  static Block copy_of(std::string_view text) {
    Block buffer = allocate_block(text.size() + kPadding);
    std::memcpy(buffer.get(), text.data(), text.size());
    return buffer;
  }

  // For an object, `first` indexes members_; for an array, it indexes values_. `position` is the
  // offset of the opening bracket and becomes the container's position.
  struct Frame {
    bool is_object;
    std::size_t first;  // index of the first child on its stack
    std::uint32_t position;
  };

  std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - begin_); }

  // Records the message and offset and always returns false, so a caller can write `return
  // error_at(...)`.
  bool error_at(const char* p, const char* message) {
    error_ = message;
    error_offset_ = static_cast<std::size_t>(p - begin_);
    return false;
  }
  // End-of-input errors point at the last byte, as a reader that consumed it would.
  bool error_at_end(const char* message) {
    // For empty text the offset is 0. For "[1," the error points at the comma, offset 2.
    return error_at(end_ == begin_ ? end_ : end_ - 1, message);
  }

  // Needs no bound check: at end_ the padding byte is zero, which stops the loop.
  void skip_whitespace() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')
      ++p_;
  }

  // The whole text must be one value plus whitespace; "1 2" fails with "trailing characters" at
  // offset 2.
  bool parse_document() {
    p_ = begin_;
    skip_whitespace();
    if (p_ == end_) return error_at_end("EOF while parsing a value");
    if (!parse_value()) return false;
    skip_whitespace();
    if (p_ != end_) return error_at(p_, "trailing characters");
    document_.root_ = values_.back();
    return true;
  }

  // Parses the value at p_, nested containers included, onto the value stack.
  bool parse_value() {
    // The first half reads where a value starts. A bracket pushes a frame and loops to read the
    // first child, so nesting uses frames_ instead of recursion. A finished value falls into the
    // second half, which closes containers or moves to the next element.
    for (;;) {
      // A value starts here.
      switch (*p_) {
        case '{': {
          // The depth counts open frames, so at most kMaxDepth containers can be open at once.
          if (frames_.size() >= kMaxDepth) return error_at(p_, "recursion limit exceeded");
          frames_.push_back({true, members_.size(), offset(p_)});
          ++p_;
          skip_whitespace();
          // An empty object closes at once. The break lands in the value-ended loop, because the
          // new object is now on values_.
          if (*p_ == '}') {
            ++p_;
            close_container();
            break;
          }
          if (!parse_key()) return false;
          // parse_key leaves p_ at the member's value, which the next pass reads.
          continue;
        }
        case '[': {
          if (frames_.size() >= kMaxDepth) return error_at(p_, "recursion limit exceeded");
          frames_.push_back({false, values_.size(), offset(p_)});
          ++p_;
          skip_whitespace();
          if (*p_ == ']') {
            ++p_;
            close_container();
            break;
          }
          // The padding zero at end_ would otherwise give the general "expected value" message;
          // this gives the list-specific one.
          if (p_ == end_) return error_at_end("EOF while parsing a list");
          continue;
        }
        case '"':
          if (!parse_string_value()) return false;
          break;
        case 't':
          if (!parse_literal("true", Value::boolean(true, offset(p_)))) return false;
          break;
        case 'f':
          if (!parse_literal("false", Value::boolean(false, offset(p_)))) return false;
          break;
        case 'n':
          if (!parse_literal("null", Value::null())) return false;
          break;
        default:
          if (*p_ == '-' || is_digit(*p_)) {
            if (!parse_number()) return false;
            break;
          }
          // Only the zero padding at end_ counts as end of input; any other unknown byte is
          // "expected value".
          if (p_ == end_) return error_at_end("EOF while parsing a value");
          return error_at(p_, "expected value");
      }

      // A value ended: continue its container, or stop at the root.
      for (;;) {
        // With no open frame, the finished value is the root and stays on values_ for the caller.
        if (frames_.empty()) return true;
        Frame& frame = frames_.back();
        skip_whitespace();
        if (frame.is_object) {
          // The finished value belongs to the member whose key is already on the stack.
          members_.back().value = values_.back();
          values_.pop_back();
          if (*p_ == ',') {
            ++p_;
            skip_whitespace();
            // Rejects input such as {"a":1,}.
            if (*p_ == '}') return error_at(p_, "trailing comma");
            if (!parse_key()) return false;
            // Returns to the outer loop to read the value of the new member.
            break;
          }
          if (*p_ == '}') {
            ++p_;
            close_container();
            // Closing pushed a value for the enclosing container, so the loop runs again for it.
            // In "[[1]]", closing the inner list then continues with the outer one.
            continue;
          }
          if (p_ == end_) return error_at_end("EOF while parsing an object");
          return error_at(p_, "expected `,` or `}`");
        }
        if (*p_ == ',') {
          ++p_;
          skip_whitespace();
          if (*p_ == ']') return error_at(p_, "trailing comma");
          if (p_ == end_) return error_at_end("EOF while parsing a value");
          break;
        }
        if (*p_ == ']') {
          ++p_;
          close_container();
          continue;
        }
        if (p_ == end_) return error_at_end("EOF while parsing a list");
        return error_at(p_, "expected `,` or `]`");
      }
    }
  }

  // Reads `"key"` and the colon, leaving p_ at the member's value.
  bool parse_key() {
    if (*p_ != '"') {
      if (p_ == end_) return error_at_end("EOF while parsing an object");
      return error_at(p_, "key must be a string");
    }
    const char* chars = nullptr;
    std::uint32_t length = 0;
    if (!parse_string(chars, length)) return false;
    skip_whitespace();
    if (*p_ != ':') {
      if (p_ == end_) return error_at_end("EOF while parsing an object");
      return error_at(p_, "expected `:`");
    }
    ++p_;
    skip_whitespace();
    // The member's value stays empty until its value finishes.
    members_.push_back(Member{std::string_view(chars, length), Value()});
    if (p_ == end_) return error_at_end("EOF while parsing a value");
    return true;
  }

  void close_container() {
    // Copied out because pop_back would leave a reference dangling.
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.is_object) {
      Member* first = members_.data() + frame.first;
      std::size_t count = members_.size() - frame.first;
      // Without sorted_unique, members keep text order, duplicates included.
      if (order_ == ObjectOrder::sorted_unique && count > 1) count = sort_unique(first, count);
      const Member* stored = document_.arena().copy(first, count);
      // Truncating back to `first` removes exactly this container's direct children.
      members_.resize(frame.first);
      values_.push_back(Value::object(stored, static_cast<std::uint32_t>(count), frame.position));
    } else {
      const std::size_t count = values_.size() - frame.first;
      const Value* stored = document_.arena().copy(values_.data() + frame.first, count);
      values_.resize(frame.first);
      values_.push_back(Value::array(stored, static_cast<std::uint32_t>(count), frame.position));
    }
  }

  // Sorts members by key bytes and keeps only the last of equal keys; returns the new count.
  static std::size_t sort_unique(Member* members, std::size_t count) {
    // The stable sort keeps equal keys in text order, so the last one kept is the last in the
    // text. For example, {"b":1,"a":2,"b":3} becomes a:2, b:3.
    std::stable_sort(members, members + count,
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // A member is dropped when the next one has the same key, so only the last of each run of
      // equal keys survives.
      if (i + 1 < count && members[i + 1].key == members[i].key) continue;
      members[kept++] = members[i];
    }
    return kept;
  }

  bool parse_literal(std::string_view word, Value value) {
    const char* start = p_;
    for (char expected : word) {
      // A short input mismatches at the padding zero, which the end check below reports as EOF.
      if (*p_ != expected) {
        if (p_ == end_) return error_at_end("EOF while parsing a value");
        return error_at(p_, "expected ident");
      }
      ++p_;
    }
    // Rebuilt so the stored value carries the offset of the literal's first byte; the argument's
    // own position is not used.
    values_.push_back(value.is_null() ? Value::null(offset(start))
                                      : Value::boolean(value.as_bool(), offset(start)));
    return true;
  }

  bool parse_string_value() {
    const std::uint32_t position = offset(p_);
    const char* chars = nullptr;
    std::uint32_t length = 0;
    if (!parse_string(chars, length)) return false;
    values_.push_back(Value::string(chars, length, position));
    return true;
  }

  // p_ at the opening quote. Unescapes in place: the output never outgrows the input.
  bool parse_string(const char*& chars, std::uint32_t& length) {
    // `start` is the first byte after the opening quote. Both fast and slow results point into the
    // buffer from here.
    char* const start = p_ + 1;
    char* read = start;
    // Fast scan for the first byte that needs attention.
    for (;;) {
#if defined(__SSE2__)
      // The unaligned 16-byte load may run past end_ but stays inside the padding. A padding zero
      // is below 0x20, so the scan always stops at end_ at the latest.
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read));
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                    _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
                       // Signed compare: catches controls and every byte >= 0x80.
                       _mm_cmplt_epi8(block, _mm_set1_epi8(0x20)));
      // Bit i of the mask is set when byte i of the block is special.
      const int mask = _mm_movemask_epi8(special);
      if (mask == 0) {
        read += 16;
        continue;
      }
      // Jumps to the first flagged byte; the checks below classify it. After a valid UTF-8
      // sequence, the loop loads a new block from there.
      read += __builtin_ctz(static_cast<unsigned>(mask));
#endif
      const unsigned char c = static_cast<unsigned char>(*read);
      if (c == '"') {
        chars = start;
        // With no escapes, the string is a view into the buffer: no copy, and the length is the
        // byte count between the quotes.
        length = static_cast<std::uint32_t>(read - start);
        p_ = read + 1;
        return true;
      }
      // Moves to the slow path with `read` at the first backslash; everything before it is already
      // in place.
      if (c == '\\') break;
      // Multi-byte sequences are validated but left where they are.
      if (c >= 0x80) {
        const std::size_t n =
            daw::utf8_sequence_length(reinterpret_cast<const unsigned char*>(read),
                                      reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return error_at(read, "invalid unicode code point");
        read += n;
        continue;
      }
      if (c < 0x20) {
        // A zero at end_ is the padding, so it means the closing quote is missing.
        if (read >= end_) return error_at_end("EOF while parsing a string");
        return error_at(read, "control character (\\u0000-\\u001F) found while parsing a string");
      }
      ++read;  // only reached by the scalar path
    }
    // Slow path from the first escape on: copy down while unescaping.
    char* write = read;
    for (;;) {
      const unsigned char c = static_cast<unsigned char>(*read);
      if (c == '"') {
        chars = start;
        // The length is measured at `write`, the end of the unescaped text.
        length = static_cast<std::uint32_t>(write - start);
        p_ = read + 1;
        return true;
      }
      if (c == '\\') {
        if (!unescape(read, write)) return false;
        continue;
      }
      if (c >= 0x80) {
        const std::size_t n =
            daw::utf8_sequence_length(reinterpret_cast<const unsigned char*>(read),
                                      reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return error_at(read, "invalid unicode code point");
        // memmove is needed because the ranges overlap when `write` trails `read` by fewer than n
        // bytes.
        std::memmove(write, read, n);
        read += n;
        write += n;
        continue;
      }
      if (c < 0x20) {
        if (read >= end_) return error_at_end("EOF while parsing a string");
        return error_at(read, "control character (\\u0000-\\u001F) found while parsing a string");
      }
      *write++ = *read++;
    }
  }

  bool unescape(char*& read, char*& write) {
    // At the end of the text, read[1] is a padding zero and falls to the default case.
    const char escape = read[1];
    switch (escape) {
      case '"':
        *write++ = '"';
        read += 2;
        return true;
      case '\\':
        *write++ = '\\';
        read += 2;
        return true;
      case '/':
        *write++ = '/';
        read += 2;
        return true;
      case 'b':
        *write++ = '\b';
        read += 2;
        return true;
      case 'f':
        *write++ = '\f';
        read += 2;
        return true;
      case 'n':
        *write++ = '\n';
        read += 2;
        return true;
      case 'r':
        *write++ = '\r';
        read += 2;
        return true;
      case 't':
        *write++ = '\t';
        read += 2;
        return true;
      case 'u':
        break;
      default:
        // A backslash as the last byte leaves the padding zero as the escape letter, so this is
        // reported as EOF.
        if (read + 1 >= end_) return error_at_end("EOF while parsing a string");
        return error_at(read + 1, "invalid escape");
    }
    std::uint32_t code_point = 0;
    if (!read_hex4(read + 2, code_point)) return false;
    read += 6;
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (read[0] != '\\' || read[1] != 'u') {
        if (read >= end_) return error_at_end("EOF while parsing a string");
        return error_at(read, "lone leading surrogate in hex escape");
      }
      std::uint32_t low = 0;
      if (!read_hex4(read + 2, low)) return false;
      if (low < 0xDC00 || low > 0xDFFF)
        return error_at(read + 2, "lone leading surrogate in hex escape");
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
      read += 6;
    } else if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      // A trailing surrogate with no leading one is rejected; the offset points back at its
      // backslash.
      return error_at(read - 6, "invalid unicode code point");
    }
    write = encode_utf8(code_point, write);
    return true;
  }

  bool read_hex4(const char* at, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      // The end is checked before each digit, so a cut-off escape reports EOF rather than "invalid
      // escape".
      if (at + i >= end_) return error_at_end("EOF while parsing a string");
      const int digit = hex_digit(at[i]);
      if (digit < 0) return error_at(at + i, "invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // Checks the JSON number grammar first. An integer with no fraction or exponent that fits
  // becomes an unsigned or negative integer value; everything else goes to from_chars as a double.
  bool parse_number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (!is_digit(*p_)) {
      if (p_ == end_) return error_at_end("EOF while parsing a value");
      return error_at(p_, "invalid number");
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    const char* integer_start = p_;
    if (*p_ == '0') {
      ++p_;
      // Rejects a leading zero before more digits, as in "01". A lone "0" is accepted.
      if (is_digit(*p_)) return error_at(p_, "invalid number");
    } else {
      while (is_digit(*p_)) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*p_ - '0');
        // magnitude * 10 + digit exceeds the maximum exactly when magnitude > (max - digit) / 10.
        // Scanning goes on after overflow; the flag sends the number to the float path.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
        ++p_;
      }
    }
    const char* integer_end = p_;
    bool is_float = false;
    if (*p_ == '.') {
      is_float = true;
      ++p_;
      // Rejects "1." with no digits after the point.
      if (!is_digit(*p_)) {
        if (p_ == end_) return error_at_end("EOF while parsing a value");
        return error_at(p_, "invalid number");
      }
      while (is_digit(*p_))
        ++p_;
    }
    if (*p_ == 'e' || *p_ == 'E') {
      is_float = true;
      ++p_;
      if (*p_ == '+' || *p_ == '-') ++p_;
      if (!is_digit(*p_)) {
        if (p_ == end_) return error_at_end("EOF while parsing a value");
        return error_at(p_, "invalid number");
      }
      while (is_digit(*p_))
        ++p_;
    }
    const std::uint32_t position = offset(start);
    if (!is_float && !overflow) {
      if (!negative) {
        values_.push_back(Value::unsigned_integer(magnitude, position));
        return true;
      }
      // Negative integers reach down to -2^63. Negation is done in unsigned arithmetic, so "-5"
      // gives 2^64 - 5, which casts to -5, and 2^63 gives the int64 minimum without signed
      // overflow.
      if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
        values_.push_back(
            Value::negative_integer(static_cast<std::int64_t>(0 - magnitude), position));
        return true;
      }
      // "-0" and integers below the signed range are floats.
    }
    double value = 0.0;
    // from_chars reads the sign itself. Requiring `end == p_` means it accepts exactly the text
    // that was validated.
    const auto [end, error] = std::from_chars(start, p_, value);
    if (error == std::errc::result_out_of_range) {
      // result_out_of_range covers both overflow and underflow; the exponent estimate decides
      // which. "1e400" is an error, while "1e-400" becomes 0.0.
      if (magnitude_at_least_one(integer_start, integer_end)) {
        return error_at(start, "number out of range");
      }
      value = negative ? -0.0 : 0.0;  // underflow rounds to zero
    } else if (error != std::errc() || end != p_) {
      return error_at(start, "invalid number");
    }
    values_.push_back(Value::floating(value, position));
    return true;
  }

  // Whether the number whose integer digits are [integer_start, integer_end) and whose
  // exponent follows at p_-ward is at least 1 in magnitude, judged from its decimal exponent.
  bool magnitude_at_least_one(const char* integer_start, const char* integer_end) const {
    long long exponent = 0;
    const char* q = integer_end;
    if (*q == '.') {
      ++q;
      while (is_digit(*q))
        ++q;
    }
    if (*q == 'e' || *q == 'E') {
      ++q;
      const bool minus = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      while (is_digit(*q)) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
        ++q;
      }
      if (minus) exponent = -exponent;
    }
    long long leading;
    // For an integer part other than a lone "0", its first digit is the leading one. For example,
    // "123" gives 2.
    if (!(integer_end - integer_start == 1 && *integer_start == '0')) {
      leading = (integer_end - integer_start) - 1;
    } else {
      // 0.000ddd: the first significant digit sits after the zeros of the fraction.
      const char* f = integer_end + 1;
      long long zeros = 0;
      while (*f == '0') {
        ++zeros;
        ++f;
      }
      leading = -(zeros + 1);
    }
    return leading + exponent >= 0;
  }

  // The document being built; the parser moves it out when parsing succeeds.
  Document document_;
  ObjectOrder order_;
  char* begin_ = nullptr;
  // end_ is the end of the text itself; the zero padding follows it.
  char* end_ = nullptr;
  char* p_ = nullptr;
  std::vector<Value> values_;
  std::vector<Member> members_;
  std::vector<Frame> frames_;
  // The message and byte offset recorded by the most recent error_at.
  const char* error_ = "";
  std::size_t error_offset_ = 0;
};

Result<Document> Document::parse(std::string_view text, ObjectOrder order) {
  Parser parser(text, order);
  return parser.run(text);
}

// The view is made before the block moves into the parser and is used for error positions. The
// block must have room for kPadding bytes after `size`, which the parser overwrites with zeros.
Result<Document> Document::parse_in_place(Block text, std::size_t size, ObjectOrder order) {
  const std::string_view view(text.get(), size);
  Parser parser(std::move(text), size, order);
  return parser.run(view);
}

// Reads one value starting at `position`. On success, `position` is set to the offset just past
// the value.
Result<Document> Document::parse_value_at(std::string_view text, std::size_t& position,
                                          ObjectOrder order) {
  Parser parser(text, order);
  return parser.run_value_at(text, position);
}

}  // namespace daw::json
