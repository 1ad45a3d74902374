#pragma once

// Small DAWproject XML documents for the reader's and writer's tests.

#include <string>
#include <string_view>

namespace korvanel::dawproject::testing {

// A minimal valid document with `inside` after the Application element.
inline std::string project_with(std::string_view inside) {
  return "<Project version=\"1.0\"><Application/>" + std::string(inside) + "</Project>";
}

// `count` nested start tags "<a>" inside the root (the root itself not counted), each closed.
inline std::string nested(std::size_t count, std::string_view innermost = {}) {
  std::string out = "<Project version=\"1.0\"><Application/>";
  for (std::size_t i = 0; i < count; ++i)
    out += "<a>";
  out += innermost;
  for (std::size_t i = 0; i < count; ++i)
    out += "</a>";
  return out + "</Project>";
}

}  // namespace korvanel::dawproject::testing
