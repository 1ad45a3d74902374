/*
 * Turns an OS error number or std::error_code into readable text: the category's message followed
 * by " (os error N)".
 */
#include "daw/core/os_error.h"

namespace daw {

std::string os_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace daw
