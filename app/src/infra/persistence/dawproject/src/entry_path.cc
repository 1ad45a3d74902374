/*
 * Validates one ZIP entry name and rebuilds it from its components that are neither empty nor ".",
 * joined by "/". Each failure text says whether the name was absolute, a directory, drive-prefixed
 * or otherwise unsafe.
 */
#include "korvanel/dawproject/entry_path.h"

#include <vector>

#include "daw/core/utf8.h"

namespace korvanel::dawproject {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The name goes through make_valid_utf8 because this text is also built for names refused for not
// being UTF-8.
std::string unsafe(std::string_view name) {
  return "unsafe DAWproject ZIP entry path: " + daw::make_valid_utf8(name);
}

}  // namespace

daw::Result<std::string> check_dawproject_entry_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || !daw::is_valid_utf8(name)) {
    return daw::fail(unsafe(name));
  }
  const bool drive_root =
      name.size() >= 3 && is_ascii_letter(name[0]) && name[1] == ':' && name[2] == '/';
  if (name.starts_with("//") || drive_root) {
    return daw::fail("absolute DAWproject ZIP entry path: " + std::string(name));
  }
  const bool drive_relative = name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':';
  if (drive_relative || name.front() == '/') return daw::fail(unsafe(name));

  std::vector<std::string_view> components;
  std::size_t begin = 0;
  bool first = true;
  for (;;) {
    const std::size_t slash = name.find('/', begin);
    const std::string_view component =
        name.substr(begin, slash == std::string_view::npos ? slash : slash - begin);
    // ".." is refused at any depth, so no normalized name can climb above the package root. "." is
    // refused only as the first component, so "./a" fails while "a/./b//c" becomes "a/b/c".
    if (component == "..") return daw::fail(unsafe(name));
    if (first && component == ".") return daw::fail(unsafe(name));
    if (!component.empty() && component != ".") components.push_back(component);
    first = false;
    if (slash == std::string_view::npos) break;
    begin = slash + 1;
  }
  if (components.empty() || name.back() == '/') {
    return daw::fail("directory DAWproject ZIP entry is unsupported: " + std::string(name));
  }
  std::string normalized;
  normalized.reserve(name.size());
  for (const std::string_view component : components) {
    if (!normalized.empty()) normalized += '/';
    normalized.append(component);
  }
  // Letter-colon prefixes were already refused, so this catches other two-byte first components
  // ending in ":", such as "1:" in "1:/a".
  if (components.front().size() == 2 && components.front()[1] == ':') {
    return daw::fail("drive-prefixed DAWproject ZIP entry path: " + std::string(name));
  }
  return normalized;
}

}  // namespace korvanel::dawproject
