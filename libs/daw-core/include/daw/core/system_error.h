#pragma once

// The operating system's text for an error number, as strerror gives it, without strerror's
// buffer shared between threads.

#include <string>
#include <system_error>

namespace daw {

inline std::string system_error_text(int error) {
  return std::system_category().message(error);
}

}  // namespace daw
