#pragma once

// Paths compared as paths, not as text: component by component (the root, then each name),
// so "/a//b/" and "/a/b" are one path. Names compare by their exact bytes (letter case
// counts) and order by them, so "B" comes before "a" and "a" before "a-b" (a shorter name
// that is a prefix of another comes first). A path without a root comes before every path
// with one. Nothing is resolved: "." and ".." are names like any other, links are not looked
// at.

#include <string_view>

namespace daw {

// Negative, zero or positive as `a` comes before, equals or comes after `b`.
int path_components_compare(std::string_view a, std::string_view b);

inline bool path_components_eq(std::string_view a, std::string_view b) {
  return path_components_compare(a, b) == 0;
}

inline bool path_components_less(std::string_view a, std::string_view b) {
  return path_components_compare(a, b) < 0;
}

}  // namespace daw
