#pragma once

// Turning outside text (track ids, track names, file names from a document) into file-name
// parts. Each appends to `out` one character per input character: a replaced character
// becomes a single "_" however many bytes it has. Bytes that are not well-formed UTF-8 are
// replaced one by one, so no sanitized name carries a broken sequence to the file system.

#include <string>
#include <string_view>

namespace daw {

// Keeps ASCII letters, ASCII digits and "-"; replaces everything else. For take file names
// and analysis cache file names.
void sanitize_file_name_component(std::string_view text, std::string& out);

// Keeps every character except the control characters U+0000..U+001F and U+007F..U+009F and
// < > : " / \ | ? *, which are replaced. For stem file names, which keep the track's
// non-ASCII name.
void escape_reserved_chars(std::string_view text, std::string& out);

// Keeps ASCII letters, ASCII digits, "-", "." and "_"; replaces everything else. For names
// inside exchange packages, which must read the same on every system.
void sanitize_portable_name(std::string_view text, std::string& out);

// The three as values, for callers that build a name from one piece.
inline std::string sanitize_file_name_component(std::string_view text) {
  std::string out;
  sanitize_file_name_component(text, out);
  return out;
}
inline std::string escape_reserved_chars(std::string_view text) {
  std::string out;
  escape_reserved_chars(text, out);
  return out;
}
inline std::string sanitize_portable_name(std::string_view text) {
  std::string out;
  sanitize_portable_name(text, out);
  return out;
}

}  // namespace daw
