/*
 * Orders paths by their names rather than their raw text, so runs of slashes count as one
 * separator and trailing slashes are ignored: "a//b/" equals "a/b". A rooted path sorts after
 * every relative one. Otherwise names are compared byte by byte in turn, and a path that runs out
 * of names first sorts first.
 */
#include "daw/core/path_compare.h"

#include <algorithm>
#include <cstring>

namespace daw {
namespace {

// Walks the names of a path, passing over every run of separators.
class Names {
 public:
  explicit Names(std::string_view path) : rest_(path) { skip_separators(); }

  bool done() const { return rest_.empty(); }

  std::string_view next() {
    // find returns npos when no slash is left, and min turns that into the end, so the last name
    // runs to the end of the text.
    const std::size_t end = std::min(rest_.find('/'), rest_.size());
    const std::string_view name = rest_.substr(0, end);
    rest_.remove_prefix(end);
    skip_separators();
    return name;
  }

 private:
  void skip_separators() {
    const std::size_t first = rest_.find_first_not_of('/');
    rest_.remove_prefix(first == std::string_view::npos ? rest_.size() : first);
  }

  std::string_view rest_;
};

int compare_bytes(std::string_view a, std::string_view b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (order != 0) return order;
  // With an equal common prefix, the shorter name sorts first, so "ab" sorts before "abc".
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

int path_components_compare(std::string_view a, std::string_view b) {
  const bool a_rooted = !a.empty() && a.front() == '/';
  const bool b_rooted = !b.empty() && b.front() == '/';
  if (a_rooted != b_rooted) return a_rooted ? 1 : -1;
  Names left(a);
  Names right(b);
  while (!left.done() && !right.done()) {
    if (const int order = compare_bytes(left.next(), right.next()); order != 0) return order;
  }
  if (left.done() == right.done()) return 0;
  return left.done() ? -1 : 1;
}

}  // namespace daw
