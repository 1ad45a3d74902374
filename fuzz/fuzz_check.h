#pragma once

// What an entry point asserts about a reader beyond "no crash": a broken property stops the
// run where the fuzzer (or the corpus replay) sees it.

#include <cstdio>
#include <cstdlib>

#define KORVANEL_FUZZ_CHECK(condition)                                               \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)
