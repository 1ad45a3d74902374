#pragma once

// Diagnostics: single lines on stderr, each opened by a bracketed subsystem prefix such as
// "[audio] ". Everything goes through log_line so that tests can capture it.

#include <string>
#include <string_view>
#include <vector>

namespace daw {

// Writes prefix + message as one line. Line breaks inside the message become spaces and other
// control characters (tab aside) \u{hex}, so a device or port name cannot forge a line.
void log_line(std::string_view prefix, std::string_view message);

// While alive, log lines go into this capture instead of stderr. Captures nest; the newest
// receives the lines.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view fragment) const;

 private:
  friend void log_line(std::string_view, std::string_view);
  void add(std::string line);

  LogCapture* previous_;
  std::vector<std::string> lines_;
};

}  // namespace daw
