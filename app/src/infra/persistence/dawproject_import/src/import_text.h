#pragma once

// Error and warning texts built from pieces: texts as they stand, whole numbers in decimal.

#include <concepts>
#include <string>
#include <string_view>

namespace korvanel::dawproject {

inline void append_piece(std::string& out, std::string_view piece) {
  out += piece;
}

template <std::integral T>
void append_piece(std::string& out, T number) {
  out += std::to_string(number);
}

template <typename... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

}  // namespace korvanel::dawproject
