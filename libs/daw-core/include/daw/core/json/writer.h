#pragma once

// Streaming JSON writing in two layouts with byte-exact output.
//
// Compact: no whitespace at all. Pretty (the project file): two-space indentation, each
// member on its own line, a closing bracket on its own line only when the container had
// members ("{}" and "[]" stay on the line of their key), no trailing line break.
//
// Scalars: strings escape only the quotation mark, the backslash and the control codes
// (\b \t \n \f \r, others as \u00xx); numbers follow number_format.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/number_format.h"

namespace daw::json {

class Value;

enum class Layout { compact, pretty };

// The cap on a project document written for saving (128 MiB), the same as the loader's.
inline constexpr std::size_t MAX_PROJECT_DOCUMENT_BYTES = 134217728;

// Where a writer over a sink hands its text, piece by piece, in document order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// The refusal of a document that would pass `max` bytes, for every sink that caps one.
std::string document_cap_error(std::size_t max);

// A byte sink that never holds more than `max` bytes: each write is taken whole or not at
// all. A document that outgrows a small one takes room up to the cap at once (address space
// only: pages are touched as the text arrives) instead of copying itself at every doubling.
class CappedDocumentWriter final : public ByteSink {
 public:
  explicit CappedDocumentWriter(std::size_t max) : max_(max) {}

  // Appends all of `bytes`, or nothing and fails when the buffer would pass the cap. An
  // empty write always succeeds.
  Status write(std::string_view bytes) override;

  // The document written so far; leaves the buffer empty.
  std::string take();
  const std::string& buffer() const { return buffer_; }
  std::size_t max() const { return max_; }

 private:
  void grow(std::size_t size);

  std::string buffer_;
  std::size_t max_;
};

// Appends `text` as a JSON string (quotes included). Runs of bytes that are not well-formed
// UTF-8 are written as U+FFFD (make_valid_utf8's rule), so the reader always takes it back.
void append_json_string(std::string& out, std::string_view text);

// Writes one JSON value token by token. Separators between members and array elements come
// by themselves; object members are written as key() followed by one value. Misuse (a value
// in an object without its key, unbalanced ends) is a programming error and stops the
// program.
//
// Over a plain string the writer cannot fail. Over a CappedDocumentWriter every call is one
// piece for the cap; after the first refused piece nothing more is written and status()
// holds the error. Over any other sink the text goes out in pieces of at least
// `piece_bytes` (a token is never split), so a consumer such as a digest sees large writes;
// finish() hands over the rest.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::compact);
  explicit Writer(CappedDocumentWriter& sink, Layout layout = Layout::pretty);
  Writer(ByteSink& sink, Layout layout, std::size_t piece_bytes);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The member separator and indentation, then the key and ":" (": " when pretty).
  void key(std::string_view name);
  // A key whose text was made once, where its record is declared: `"name":`, quoted, with a
  // name that needs no escape (declared_key_text). Writes what key(name) writes; the name is
  // neither scanned nor copied twice. Forced inline so that the text's length is known
  // where it is copied.
  [[gnu::always_inline]] void declared_key(std::string_view quoted) {
    // Compact into a grown-ahead string: the separator and the text go straight in.
    if (cursor_ < token_limit_ && layout_ == Layout::compact &&
        (current_ & (kInObject | kAfterKey)) == kInObject && quoted.size() <= kTokenText + 3) {
      char* p = cursor_;
      *p = ',';
      p += (current_ & kHasMember) ? 1 : 0;
      std::memcpy(p, quoted.data(), quoted.size());
      cursor_ = p + quoted.size();
      current_ |= kHasMember | kAfterKey;
      return;
    }
    key(quoted.substr(1, quoted.size() - 3));
  }

  void null_value();
  void bool_value(bool value);
  void unsigned_value(std::uint64_t value);
  void signed_value(std::int64_t value);
  void f64_value(double value);
  void f32_value(float value);
  void string_value(std::string_view value);

  // While a Batch is held over a plain string, tokens go straight into the string, which is
  // grown ahead in steps and cut back to its text when the batch ends, so a token costs no
  // library call. Read the string only after the batch. Over a sink, or inside another
  // batch, a batch changes nothing.
  class Batch {
   public:
    explicit Batch(Writer& writer)
        : writer_(writer), owner_(!writer.batching_ && writer.sink_ == nullptr) {
      if (owner_) writer_.batching_ = true;
    }
    ~Batch() {
      if (!owner_) return;
      writer_.direct();
      writer_.batching_ = false;
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    Writer& writer_;
    bool owner_;
  };

  // Hands what the writer still holds to its sink; nothing to do over a plain string.
  void finish() {
    if (sink_ != nullptr && !scratch_.empty()) flush();
  }

  bool ok() const { return !failed_; }
  Status status() const;
  Layout layout() const { return layout_; }
  // Open objects and arrays.
  std::size_t depth() const { return enclosing_.size(); }

 private:
  // State of the innermost open container (0 at the top level).
  enum : std::uint8_t {
    kInObject = 1,
    kInArray = 2,
    kHasMember = 4,
    kAfterKey = 8,
  };

  // Tokens are put together in a stack buffer and appended at once. Up to kTokenDepth
  // levels the indentation fits too; texts up to kTokenText bytes without escapes as well.
  static constexpr std::size_t kTokenDepth = 48;
  static constexpr std::size_t kTokenText = 120;
  static constexpr std::size_t kTokenRoom = 2 + 2 * kTokenDepth + kTokenText + 8;
  // Separator (",", line break, indentation), then a number, or a quoted text and ": ".
  static_assert(kTokenRoom >= 2 + 2 * kTokenDepth + kMaxNumberChars);
  static_assert(kTokenRoom >= 2 + 2 * kTokenDepth + 1 + kTokenText + 1 + 2);

  // Tokens are put together where token_begin() says and taken by token_end(): in the
  // writer's own buffer, appended whole, or, while a tree goes out in one write_value, in
  // the caller's string itself, which is then held longer than its text (see Batch).
  char* token_begin();
  char* grow_for_token();
  void token_end(char* end);
  // The output with nothing pending, for the rare pieces written outside a token.
  std::string& direct();

  // What comes before a value: the separator in an array, nothing after a key. Returns where
  // the value's own characters go in the token it began.
  char* begin_value();
  char* put_separator(char* p);
  void append_separator();
  void put_token(const char* text, std::size_t length);
  void open(char bracket, std::uint8_t kind);
  void close(char bracket, std::uint8_t kind);
  void finish_piece() {
    if (sink_ != nullptr && scratch_.size() >= piece_bytes_) flush();
  }
  void flush();

  // Writes a whole tree at the cursor while batching: the separators follow from the
  // tree's shape, so no token goes through the open-container state.
  class Tree;
  friend void write_value(Writer& writer, const Value& value);
  bool batching_ = false;
  // While batching and grown ahead: the end of the text in *out_, and the last place a
  // token may start; both null when the string ends at its text.
  char* cursor_ = nullptr;
  char* token_limit_ = nullptr;

  std::string* out_;  // the caller's string, or scratch_ over a capped sink
  ByteSink* sink_ = nullptr;
  std::size_t piece_bytes_ = 0;  // 0: every call is its own piece
  std::string scratch_;
  Layout layout_;
  std::uint8_t current_ = 0;
  std::vector<std::uint8_t> enclosing_;
  std::string error_;
  bool failed_ = false;
  char token_[kTokenRoom];
};

// Writes a parsed tree as it is held: members in the tree's order, floats as f64.
void write_value(Writer& writer, const Value& value);

}  // namespace daw::json
