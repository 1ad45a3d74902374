#include "daw/core/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace daw {

void fatal(std::string_view text) {
  // One write() so the line is not interleaved with other threads' output, and no stdio
  // buffer that abort() would throw away.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace daw
