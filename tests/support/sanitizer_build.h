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

namespace korvanel::testing {

inline constexpr bool kSanitizerBuild = KORVANEL_SANITIZER_BUILD != 0;
inline constexpr bool kThreadSanitizerBuild = KORVANEL_THREAD_SANITIZER_BUILD != 0;

}  // namespace korvanel::testing
