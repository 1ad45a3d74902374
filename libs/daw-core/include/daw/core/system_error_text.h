#pragma once

// The operating system's text for an errno value ("No such file or directory"). strerror's
// buffer is shared between threads; the category's message is not.

#include <string>
#include <system_error>

namespace daw {

inline std::string system_error_text(int error) {
  return std::system_category().message(error);
}

}  // namespace daw
