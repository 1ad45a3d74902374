#pragma once

// Texts from documents and devices quoted for a log line, so that no id can break the line,
// hide characters or move the text around.

#include <string>
#include <string_view>

namespace daw {

// `text` in double quotes with escapes: \" \\ \n \r \t \0; other control characters and
// invisible format characters as \u{hex}; bytes that are not well-formed UTF-8 as \xNN.
// Everything else, including single quotes and printable non-ASCII, as it stands.
std::string quote_diagnostic_text(std::string_view text);

// The same escapes without the surrounding quotes, and with double quotes left as they are:
// for a device or port name placed inside a fixed line.
std::string escape_diagnostic_text(std::string_view text);

}  // namespace daw
