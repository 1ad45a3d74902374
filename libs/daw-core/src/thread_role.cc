#include "daw/core/thread_role.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "daw/core/float_mode.h"

namespace daw {
namespace {

// A plain thread_local of a trivial type: reading it runs no constructor and allocates
// nothing, also on a thread the engine did not start.
thread_local ThreadRole current_role = ThreadRole::worker;

std::atomic<OffAudioPolicy> policy{OffAudioPolicy::record};
std::atomic<std::uint64_t> violations{0};
std::atomic<const char*> last_violation{nullptr};

#if defined(__x86_64__) || defined(__i386__)
// MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned kFlushBits = 0x8040;
std::uint64_t read_float_mode() {
  return _mm_getcsr();
}
void write_float_mode(std::uint64_t mode) {
  _mm_setcsr(static_cast<unsigned>(mode));
}
#elif defined(__aarch64__)
// FPCR: flush-to-zero (bit 24) covers inputs and results alike.
constexpr std::uint64_t kFlushBits = std::uint64_t{1} << 24;
std::uint64_t read_float_mode() {
  std::uint64_t mode;
  asm volatile("mrs %0, fpcr" : "=r"(mode));
  return mode;
}
void write_float_mode(std::uint64_t mode) {
  asm volatile("msr fpcr, %0" : : "r"(mode));
}
#else
constexpr std::uint64_t kFlushBits = 0;
std::uint64_t read_float_mode() {
  return 0;
}
void write_float_mode(std::uint64_t) {}
#endif

// Async-signal-safe and allocation-free: the line goes out in pieces with write().
void write_text(const char* text) {
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, text, std::strlen(text));
}

}  // namespace

std::string_view thread_role_name(ThreadRole role) {
  switch (role) {
    case ThreadRole::worker:
      return "worker";
    case ThreadRole::audio:
      return "audio";
    case ThreadRole::engine:
      return "engine";
    case ThreadRole::control:
      return "control";
  }
  return "worker";
}

ThreadRole current_thread_role() noexcept {
  return current_role;
}

bool on_audio_thread() noexcept {
  return current_role == ThreadRole::audio;
}

void set_thread_role(ThreadRole role) noexcept {
  current_role = role;
}

AudioThreadScope::AudioThreadScope() noexcept
    : saved_float_mode_(read_float_mode()), saved_role_(current_role) {
  write_float_mode(saved_float_mode_ | kFlushBits);
  current_role = ThreadRole::audio;
}

AudioThreadScope::~AudioThreadScope() {
  current_role = saved_role_;
  write_float_mode(saved_float_mode_);
}

std::uint64_t current_float_mode() noexcept {
  return read_float_mode();
}

void set_float_mode(std::uint64_t mode) noexcept {
  write_float_mode(mode);
}

bool denormals_flushed() noexcept {
  return kFlushBits != 0 && (read_float_mode() & kFlushBits) == kFlushBits;
}

void set_off_audio_policy(OffAudioPolicy new_policy) noexcept {
  policy.store(new_policy, std::memory_order_relaxed);
}

void expect_off_audio_thread(const char* what) noexcept {
  if (current_role != ThreadRole::audio) return;
  if (policy.load(std::memory_order_relaxed) == OffAudioPolicy::stop) {
    // fatal() builds its line in a std::string; this path must not allocate on its way out.
    write_text("on the audio thread: ");
    write_text(what);
    write_text("\n");
    std::abort();
  }
  violations.fetch_add(1, std::memory_order_relaxed);
  last_violation.store(what, std::memory_order_relaxed);
}

std::uint64_t off_audio_violations() noexcept {
  return violations.load(std::memory_order_relaxed);
}

std::string_view last_off_audio_violation() noexcept {
  const char* what = last_violation.load(std::memory_order_relaxed);
  return what == nullptr ? std::string_view{} : std::string_view(what);
}

}  // namespace daw
