#pragma once

// Whether this build runs under a sanitizer (address, thread or memory), for the few tests and
// test helpers that must behave differently there.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(__SANITIZE_MEMORY__)
#define KORVANEL_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KORVANEL_SANITIZER_BUILD 1
#endif
#endif
#ifndef KORVANEL_SANITIZER_BUILD
#define KORVANEL_SANITIZER_BUILD 0
#endif

#if defined(__SANITIZE_THREAD__)
#define KORVANEL_THREAD_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANEL_THREAD_SANITIZER_BUILD 1
#endif
#endif
#ifndef KORVANEL_THREAD_SANITIZER_BUILD
#define KORVANEL_THREAD_SANITIZER_BUILD 0
#endif

#include <cstdlib>
#include <string>

namespace korvanel::testing {

inline constexpr bool kSanitizerBuild = KORVANEL_SANITIZER_BUILD != 0;
inline constexpr bool kThreadSanitizerBuild = KORVANEL_THREAD_SANITIZER_BUILD != 0;

// The environment setting, for `env`, that a child run under a tracer such as strace needs:
// the caller's AddressSanitizer options without the leak checker, which stops the program to
// scan it as a tracer does and cannot run under one. Harmless in a build without it.
inline std::string asan_options_for_traced_child() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") +
         (options != nullptr && *options != '\0' ? std::string(options) + ":" : std::string()) +
         "detect_leaks=0";
}

}  // namespace korvanel::testing
