#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/huge_pages.h"
#include "daw/core/json/arena.h"
#include "daw/core/json/number_format.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "daw/core/utf8.h"

namespace daw::json {
namespace {

// Documents up to this size grow as any string does.
constexpr std::size_t kSmallDocument = std::size_t{1} << 20;

// Per byte: 0 when copied unchanged, else the letter after the backslash ('u' for \u00xx),
// or kCheckUtf8 for a byte that starts or continues a multi-byte sequence, which is copied
// only when the sequence is well-formed: the reader refuses anything else.
constexpr char kCheckUtf8 = 1;
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[static_cast<std::size_t>(c)] = 'u';
  for (int c = 0x80; c < 0x100; ++c)
    table[static_cast<std::size_t>(c)] = kCheckUtf8;
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// The high bit of each byte of the word that is below 0x20, a quotation mark, a backslash
// or above 0x7F. A byte's test can misfire only above a byte that really matches, so whether
// any bit is set is exact for the whole word.
inline std::uint64_t escape_hits(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  return (((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
          ((backslash - kOnes) & ~backslash) | word) &
         kHigh;
}

inline bool word_needs_escape(std::uint64_t word) {
  return escape_hits(word) != 0;
}

// A line break followed by the indentation of up to kMaxIndentDepth levels.
constexpr std::size_t kMaxIndentDepth = 256;
constexpr std::array<char, 1 + 2 * kMaxIndentDepth> make_indent() {
  std::array<char, 1 + 2 * kMaxIndentDepth> text{};
  text[0] = '\n';
  for (std::size_t i = 1; i < text.size(); ++i)
    text[i] = ' ';
  return text;
}
constexpr std::array<char, 1 + 2 * kMaxIndentDepth> kIndent = make_indent();

void append_line_break(std::string& out, std::size_t depth) {
  if (depth <= kMaxIndentDepth) {
    out.append(kIndent.data(), 1 + 2 * depth);
  } else {
    out.push_back('\n');
    out.append(2 * depth, ' ');
  }
}

// Copies a text that needs no escape to `to` and returns true; returns false (with `to`
// partly written) when the text needs escapes. Short texts, the usual keys and names, are
// tested as one word, without a library call or a loop.
[[gnu::always_inline]] inline bool copy_plain(char* to, std::string_view text) {
  const char* from = text.data();
  const std::size_t size = text.size();
  if (size > 16) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, from + i, 8);
      std::memcpy(to + i, &word, 8);
      if (word_needs_escape(word)) return false;
    }
    std::uint64_t last;  // overlaps the words before it
    std::memcpy(&last, from + size - 8, 8);
    std::memcpy(to + size - 8, &last, 8);
    return !word_needs_escape(last);
  }
  if (size >= 8) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    if ((escape_hits(head) | escape_hits(tail)) != 0) return false;
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
    return true;
  }
  if (size >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    if (word_needs_escape(head | std::uint64_t{tail} << 32)) return false;
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
    return true;
  }
  if (size == 0) return true;
  // One to three bytes: the first, the middle and the last are all of them; the other
  // bytes of the word are a letter.
  const auto first = static_cast<unsigned char>(from[0]);
  const auto middle = static_cast<unsigned char>(from[size / 2]);
  const auto last = static_cast<unsigned char>(from[size - 1]);
  const std::uint64_t word = 0x6161616161000000ull | first | std::uint64_t{middle} << 8 |
                             std::uint64_t{last} << 16;
  if (word_needs_escape(word)) return false;
  to[0] = static_cast<char>(first);
  to[size / 2] = static_cast<char>(middle);
  to[size - 1] = static_cast<char>(last);
  return true;
}

}  // namespace

std::string document_cap_error(std::size_t max) {
  return "Project document exceeds maximum of " + std::to_string(max) + " bytes";
}

Status CappedDocumentWriter::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > max_ - buffer_.size()) return fail(document_cap_error(max_));
  const std::size_t size = buffer_.size() + bytes.size();
  if (size > buffer_.capacity() && size > kSmallDocument) grow(size);
  buffer_.append(bytes);
  return {};
}

// Growing a large document by doubling copies it again at every step into fresh pages, and
// faulting in fresh pages costs more than writing the text. So the first growth past a small
// document reserves room up to the cap (at most the project cap, doubling beyond it) and asks
// for huge pages; the untouched part of the room costs address space only.
void CappedDocumentWriter::grow(std::size_t size) {
  const std::size_t room =
      std::min(max_, std::max({size, 2 * buffer_.capacity(), MAX_PROJECT_DOCUMENT_BYTES}));
  buffer_.reserve(room);
  advise_huge_pages(buffer_.data() + buffer_.size(), buffer_.capacity() - buffer_.size());
}

std::string CappedDocumentWriter::take() {
  return std::exchange(buffer_, std::string());
}

void append_json_string(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  out.push_back('"');
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word_needs_escape(word)) break;
      p += 8;
    }
    while (p != end && kEscape[static_cast<unsigned char>(*p)] == 0)
      ++p;
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    const char letter = kEscape[c];
    if (letter == kCheckUtf8) {
      const auto* const at = reinterpret_cast<const unsigned char*>(p);
      const auto* const stop = reinterpret_cast<const unsigned char*>(end);
      if (const std::size_t length = utf8_sequence_length(at, stop); length != 0) {
        p += length;
        continue;
      }
      out.append(run, static_cast<std::size_t>(p - run));
      out.append(kUtf8Replacement);
      p += utf8_invalid_length(at, stop);
      run = p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (letter == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(escaped, 6);
    } else {
      const char escaped[2] = {'\\', letter};
      out.append(escaped, 2);
    }
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

Writer::Writer(std::string& out, Layout layout) : out_(&out), layout_(layout) {
  enclosing_.reserve(32);
}

Writer::Writer(CappedDocumentWriter& sink, Layout layout)
    : out_(&scratch_), sink_(&sink), layout_(layout) {
  enclosing_.reserve(32);
}

Writer::Writer(ByteSink& sink, Layout layout, std::size_t piece_bytes)
    : out_(&scratch_), sink_(&sink), piece_bytes_(piece_bytes), layout_(layout) {
  enclosing_.reserve(32);
  scratch_.reserve(piece_bytes + 256);
}

Status Writer::status() const {
  if (failed_) return fail(error_);
  return {};
}

void Writer::flush() {
  Status written = sink_->write(scratch_);
  scratch_.clear();
  if (!written) {
    failed_ = true;
    error_ = std::move(written).error();
  }
}

// While batching, the string is grown ahead of its text by at least `room` and at most
// kBatchStep beyond it; a short text by about its own length, so that a small reply does not
// keep a large buffer. What lies past the text is cut off when the batch ends.
constexpr std::size_t kBatchStep = std::size_t{16} << 10;
constexpr std::size_t kFirstBatchStep = 256;

void grow_ahead(std::string& out, std::size_t text, std::size_t room) {
  out.resize(text + std::max(room, std::clamp(text, kFirstBatchStep, kBatchStep)));
}

inline char* Writer::token_begin() {
  return cursor_ < token_limit_ ? cursor_ : grow_for_token();
}

char* Writer::grow_for_token() {
  if (!batching_) return token_;
  std::string& out = *out_;
  const std::size_t text =
      cursor_ == nullptr ? out.size() : static_cast<std::size_t>(cursor_ - out.data());
  grow_ahead(out, text, kTokenRoom);
  cursor_ = out.data() + text;
  token_limit_ = out.data() + out.size() - kTokenRoom + 1;
  return cursor_;
}

inline void Writer::token_end(char* end) {
  if (batching_) {
    cursor_ = end;
  } else {
    out_->append(token_, static_cast<std::size_t>(end - token_));
  }
}

std::string& Writer::direct() {
  if (cursor_ != nullptr) {
    out_->resize(static_cast<std::size_t>(cursor_ - out_->data()));
    cursor_ = nullptr;
    token_limit_ = nullptr;
  }
  return *out_;
}

inline char* Writer::put_separator(char* p) {
  if (current_ & kHasMember) *p++ = ',';
  if (layout_ == Layout::pretty) {
    const std::size_t length = 1 + 2 * enclosing_.size();
    std::memcpy(p, kIndent.data(), length);
    p += length;
  }
  current_ |= kHasMember;
  return p;
}

void Writer::append_separator() {
  std::string& out = direct();
  if (current_ & kHasMember) out.push_back(',');
  if (layout_ == Layout::pretty) append_line_break(out, enclosing_.size());
  current_ |= kHasMember;
}

// Forced into each value function: left a call, it was a tenth of writing typed records,
// paid once for every element of an array.
[[gnu::always_inline]] inline char* Writer::begin_value() {
  if (current_ & kInArray) {
    if (enclosing_.size() <= kTokenDepth) return put_separator(token_begin());
    append_separator();
  } else if (current_ & kInObject) {
    if (!(current_ & kAfterKey)) fatal("JSON writer: an object member needs its key first");
    current_ &= static_cast<std::uint8_t>(~kAfterKey);
  }
  return token_begin();
}

void Writer::open(char bracket, std::uint8_t kind) {
  if (failed_) return;
  char* p = begin_value();
  *p++ = bracket;
  token_end(p);
  enclosing_.push_back(current_);
  current_ = kind;
  finish_piece();
}

void Writer::close(char bracket, std::uint8_t kind) {
  if (failed_) return;
  if (!(current_ & kind) || (current_ & kAfterKey) || enclosing_.empty())
    fatal("JSON writer: a close does not match the open object or array");
  const bool had_members = (current_ & kHasMember) != 0;
  current_ = enclosing_.back();
  enclosing_.pop_back();
  const bool line_break = had_members && layout_ == Layout::pretty;
  if (batching_ && enclosing_.size() <= kTokenDepth) {
    char* p = token_begin();
    if (line_break) {
      const std::size_t length = 1 + 2 * enclosing_.size();
      std::memcpy(p, kIndent.data(), length);
      p += length;
    }
    *p++ = bracket;
    token_end(p);
  } else {
    std::string& out = direct();
    if (line_break) append_line_break(out, enclosing_.size());
    out.push_back(bracket);
  }
  finish_piece();
}

void Writer::begin_object() {
  open('{', kInObject);
}
void Writer::end_object() {
  close('}', kInObject);
}
void Writer::begin_array() {
  open('[', kInArray);
}
void Writer::end_array() {
  close(']', kInArray);
}

void Writer::key(std::string_view name) {
  if (failed_) return;
  if (!(current_ & kInObject) || (current_ & kAfterKey))
    fatal("JSON writer: a key outside an object or after another key");
  // The usual key goes in one piece: separator, quoted name and colon. The name is copied
  // first, where it goes after the separator, while checking that it needs no escape.
  const bool fits = enclosing_.size() <= kTokenDepth && name.size() <= kTokenText;
  const std::size_t name_offset = 1 + ((current_ & kHasMember) ? 1 : 0) +
                                  (layout_ == Layout::pretty ? 1 + 2 * enclosing_.size() : 0);
  char* const token = fits ? token_begin() : nullptr;
  if (fits && copy_plain(token + name_offset, name)) {
    char* p = put_separator(token);
    *p++ = '"';
    p += name.size();
    *p++ = '"';
    *p++ = ':';
    if (layout_ == Layout::pretty) *p++ = ' ';
    token_end(p);
  } else {
    append_separator();
    std::string& out = direct();
    append_json_string(out, name);
    if (layout_ == Layout::compact) {
      out.push_back(':');
    } else {
      out.append(": ", 2);
    }
  }
  current_ |= kAfterKey;
  finish_piece();
}

void Writer::put_token(const char* text, std::size_t length) {
  if (failed_) return;
  char* p = begin_value();
  std::memcpy(p, text, length);
  p += length;
  token_end(p);
  finish_piece();
}

void Writer::null_value() {
  put_token("null", 4);
}

void Writer::bool_value(bool value) {
  if (value) {
    put_token("true", 4);
  } else {
    put_token("false", 5);
  }
}

void Writer::unsigned_value(std::uint64_t value) {
  if (failed_) return;
  char* p = begin_value();
  p += format_u64(value, p);
  token_end(p);
  finish_piece();
}

void Writer::signed_value(std::int64_t value) {
  if (failed_) return;
  char* p = begin_value();
  p += format_i64(value, p);
  token_end(p);
  finish_piece();
}

void Writer::f64_value(double value) {
  if (failed_) return;
  char* p = begin_value();
  p += format_f64(value, p);
  token_end(p);
  finish_piece();
}

void Writer::f32_value(float value) {
  if (failed_) return;
  char* p = begin_value();
  p += format_f32(value, p);
  token_end(p);
  finish_piece();
}

void Writer::string_value(std::string_view value) {
  if (failed_) return;
  char* p = begin_value();
  if (value.size() <= kTokenText && copy_plain(p + 1, value)) {
    *p++ = '"';
    p += value.size();
    *p++ = '"';
    token_end(p);
  } else {
    token_end(p);
    append_json_string(direct(), value);
  }
  finish_piece();
}

class Writer::Tree {
 public:
  // Starts at `at`, a place in the writer's string (which is grown ahead while batching).
  Tree(Writer& writer, char* at)
      : writer_(writer), out_(*writer.out_), p_(at), end_(out_.data() + out_.size()) {}
  // Hands the cursor back to the writer.
  ~Tree() {
    writer_.cursor_ = p_;
    writer_.token_limit_ =
        end_ - p_ >= static_cast<std::ptrdiff_t>(kTokenRoom) ? end_ - kTokenRoom + 1 : p_;
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Writes `value`, nested in `depth` open containers.
  template <Layout layout>
  void write(const Value& value, std::size_t depth) {
    need(kScalarRoom);
    write_in_room<layout>(value, depth);
  }

 private:
  // Room every scalar but a string needs, and a bracket with it.
  static constexpr std::size_t kScalarRoom = kMaxNumberChars;

  static constexpr std::size_t indent_length(Layout layout, std::size_t depth) {
    return layout == Layout::pretty ? 1 + 2 * depth : 0;
  }

  void need(std::size_t room) {
    if (static_cast<std::size_t>(end_ - p_) < room) grow(room);
  }
  void grow(std::size_t room);
  // The line break and indentation of `depth` levels; pretty only.
  void put_indent(std::size_t depth);
  template <Layout layout>
  void separator(bool comma, std::size_t depth);
  template <Layout layout>
  void close(char bracket, std::size_t depth);
  template <Layout layout>
  void key(std::string_view name, bool comma, std::size_t depth);
  void text(std::string_view text);
  // A text with escapes (or a long one): appended to the string itself.
  void escaped_text(std::string_view text);
  template <Layout layout>
  void array(const Value& value, std::size_t depth);
  template <Layout layout>
  void object(const Value& value, std::size_t depth);
  // write() where kScalarRoom is known to be free: each step makes room for the one value
  // after it along with its own text.
  template <Layout layout>
  void write_in_room(const Value& value, std::size_t depth);

  Writer& writer_;
  std::string& out_;
  char* p_;    // the end of the text
  char* end_;  // the end of the room (the string's end while grown ahead)
};

void Writer::Tree::grow(std::size_t room) {
  const auto text = static_cast<std::size_t>(p_ - out_.data());
  grow_ahead(out_, text, room);
  p_ = out_.data() + text;
  end_ = out_.data() + out_.size();
}

inline void Writer::Tree::put_indent(std::size_t depth) {
  if (depth <= kMaxIndentDepth) {
    std::memcpy(p_, kIndent.data(), 1 + 2 * depth);
  } else {
    *p_ = '\n';
    std::memset(p_ + 1, ' ', 2 * depth);
  }
  p_ += 1 + 2 * depth;
}

template <Layout layout>
inline void Writer::Tree::separator(bool comma, std::size_t depth) {
  need(1 + indent_length(layout, depth) + kScalarRoom);
  if (comma) *p_++ = ',';
  if constexpr (layout == Layout::pretty) put_indent(depth);
}

template <Layout layout>
inline void Writer::Tree::close(char bracket, std::size_t depth) {
  need(1 + indent_length(layout, depth));
  if constexpr (layout == Layout::pretty) put_indent(depth);
  *p_++ = bracket;
}

template <Layout layout>
inline void Writer::Tree::key(std::string_view name, bool comma, std::size_t depth) {
  // The usual key in one piece: the name is copied first, to where it goes after the
  // separator, while checking that it needs no escape.
  const std::size_t indent = indent_length(layout, depth);
  if (name.size() <= kTokenText) {
    need(1 + indent + name.size() + 4 + kScalarRoom);
    char* const quote = p_ + (comma ? 1 : 0) + indent;
    if (copy_plain(quote + 1, name)) {
      if (comma) *p_ = ',';
      if constexpr (layout == Layout::pretty) {
        p_ += comma ? 1 : 0;
        put_indent(depth);
      }
      *quote = '"';
      p_ = quote + 1 + name.size();
      *p_++ = '"';
      *p_++ = ':';
      if constexpr (layout == Layout::pretty) *p_++ = ' ';
      return;
    }
  }
  separator<layout>(comma, depth);
  escaped_text(name);
  need(2 + kScalarRoom);
  *p_++ = ':';
  if constexpr (layout == Layout::pretty) *p_++ = ' ';
}

inline void Writer::Tree::text(std::string_view text) {
  if (text.size() <= kTokenText) {
    need(text.size() + 2);
    if (copy_plain(p_ + 1, text)) {
      *p_ = '"';
      p_ += 1 + text.size();
      *p_++ = '"';
      return;
    }
  }
  escaped_text(text);
}

void Writer::Tree::escaped_text(std::string_view text) {
  out_.resize(static_cast<std::size_t>(p_ - out_.data()));
  append_json_string(out_, text);
  p_ = out_.data() + out_.size();
  end_ = p_;
}

template <Layout layout>
void Writer::Tree::array(const Value& value, std::size_t depth) {
  *p_++ = '[';
  const std::span<const Value> items = value.items();
  if (items.empty()) {
    *p_++ = ']';
    return;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    separator<layout>(i != 0, depth + 1);
    write_in_room<layout>(items[i], depth + 1);
  }
  close<layout>(']', depth);
}

template <Layout layout>
void Writer::Tree::object(const Value& value, std::size_t depth) {
  *p_++ = '{';
  const std::span<const Member> members = value.members();
  if (members.empty()) {
    *p_++ = '}';
    return;
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    key<layout>(members[i].key, i != 0, depth + 1);
    write_in_room<layout>(members[i].value, depth + 1);
  }
  close<layout>('}', depth);
}

template <Layout layout>
void Writer::Tree::write_in_room(const Value& value, std::size_t depth) {
  switch (value.kind()) {
    case Kind::null:
      std::memcpy(p_, "null", 4);
      p_ += 4;
      return;
    case Kind::boolean:
      if (value.as_bool()) {
        std::memcpy(p_, "true", 4);
        p_ += 4;
      } else {
        std::memcpy(p_, "false", 5);
        p_ += 5;
      }
      return;
    case Kind::unsigned_integer:
      p_ += format_u64(value.as_unsigned(), p_);
      return;
    case Kind::negative_integer:
      p_ += format_i64(value.as_negative(), p_);
      return;
    case Kind::floating:
      p_ += format_f64(value.as_float(), p_);
      return;
    case Kind::string:
      text(value.as_string());
      return;
    case Kind::array:
      array<layout>(value, depth);
      return;
    case Kind::object:
      object<layout>(value, depth);
      return;
  }
}

namespace {

void write_tree(Writer& writer, const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      writer.null_value();
      return;
    case Kind::boolean:
      writer.bool_value(value.as_bool());
      return;
    case Kind::unsigned_integer:
      writer.unsigned_value(value.as_unsigned());
      return;
    case Kind::negative_integer:
      writer.signed_value(value.as_negative());
      return;
    case Kind::floating:
      writer.f64_value(value.as_float());
      return;
    case Kind::string:
      writer.string_value(value.as_string());
      return;
    case Kind::array:
      writer.begin_array();
      for (const Value& item : value.items()) {
        if (!writer.ok()) return;
        write_tree(writer, item);
      }
      writer.end_array();
      return;
    case Kind::object:
      writer.begin_object();
      for (const Member& member : value.members()) {
        if (!writer.ok()) return;
        writer.key(member.key);
        write_tree(writer, member.value);
      }
      writer.end_object();
      return;
  }
}

}  // namespace

void write_value(Writer& writer, const Value& value) {
  Writer::Batch batch(writer);
  if (!writer.batching_ || writer.failed_) {
    write_tree(writer, value);
    return;
  }
  // The separator before the value and the checks of the open container as for any value;
  // then the whole tree at the cursor.
  Writer::Tree tree(writer, writer.begin_value());
  if (writer.layout_ == Layout::pretty) {
    tree.write<Layout::pretty>(value, writer.enclosing_.size());
  } else {
    tree.write<Layout::compact>(value, writer.enclosing_.size());
  }
}

}  // namespace daw::json
