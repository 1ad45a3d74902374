#pragma once

#include <string_view>

namespace daw {

// Stops the program for a broken invariant: prints the text as one line on stderr and
// aborts. Recoverable failures never come here; they travel as Expected errors.
[[noreturn]] void fatal(std::string_view text);

}  // namespace daw
