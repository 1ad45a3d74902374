#pragma once

// Ids in the form the page gives them (random UUIDs), made from a kind and an index so the
// benchmark projects stay deterministic: too long for a string's inline buffer, so every
// event's copy of them costs what it costs in a real project.

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvanel::bench {

inline std::string uuid_like(std::uint64_t kind, std::uint64_t index) {
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-0000-4000-8000-%012llx",
                static_cast<unsigned long long>(kind), static_cast<unsigned long long>(index));
  return text;
}

}  // namespace korvanel::bench
