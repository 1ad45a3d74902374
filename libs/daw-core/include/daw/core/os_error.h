#pragma once

// The text of a failed operating-system call as the page sees it: the system's message,
// then " (os error N)", e.g. "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace daw {

std::string os_error_text(int code);
// For errors of the system category (std::filesystem, errno); any other category gives its
// message with the code the same way.
std::string os_error_text(const std::error_code& error);

}  // namespace daw
