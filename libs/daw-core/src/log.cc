/*
 * Writes one log line per call, either to standard error or, while a LogCapture is alive, into
 * that capture's list of lines. log_line builds the whole line before taking the shared mutex, so
 * lines from concurrent callers in this process do not interleave. Captures nest: each constructor
 * makes itself the active capture, and its destructor restores the one it replaced. That restore
 * is only correct when captures are destroyed in reverse order of construction.
 */
#include "daw/core/log.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace daw {
namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogCapture* active_capture = nullptr;  // guarded by log_mutex()

}  // namespace

void log_line(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix);
  // A name inside a message must not end the line or steer the terminal: line breaks become
  // spaces, other control characters (tab aside) are written as \u{hex}.
  for (char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r') {
      line.push_back(' ');
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      line.append("\\u{");
      if (byte >= 0x10) line.push_back(kHex[byte >> 4]);
      line.push_back(kHex[byte & 0x0F]);
      line.push_back('}');
    } else {
      line.push_back(c);
    }
  }

  std::lock_guard lock(log_mutex());
  if (active_capture != nullptr) {
    active_capture->add(std::move(line));
    return;
  }
  // Captured lines carry no newline; only the stderr path adds one, and the write result is
  // deliberately ignored.
  line.push_back('\n');
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

LogCapture::LogCapture() {
  std::lock_guard lock(log_mutex());
  previous_ = active_capture;
  active_capture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard lock(log_mutex());
  active_capture = previous_;
}

void LogCapture::add(std::string line) {
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(log_mutex());
  return lines_;
}

bool LogCapture::contains(std::string_view fragment) const {
  std::lock_guard lock(log_mutex());
  return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
    return line.find(fragment) != std::string::npos;
  });
}

}  // namespace daw
