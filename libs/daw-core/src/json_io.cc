/*
 * Appends the line and column of a byte offset to an error message, as " at line L column C".
 */
#include "daw/core/json/io.h"

namespace daw::json {

std::string with_text_position(std::string message, std::string_view text, std::size_t offset) {
  const TextPosition at = text_position(text, offset);
  message += " at line ";
  message += std::to_string(at.line);
  message += " column ";
  message += std::to_string(at.column);
  return message;
}

}  // namespace daw::json
