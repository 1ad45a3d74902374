#pragma once

// What each thread of the engine is for, recorded once per thread, and the set-up every audio
// callback thread enters. Work that may block, allocate large amounts, free sample buffers or
// touch files asks `expect_off_audio_thread` first: on the audio thread such work would miss
// the callback's deadline.

#include <cstdint>
#include <string_view>

namespace daw {

enum class ThreadRole : std::uint8_t {
  worker = 0,   // anything not declared otherwise: decoding, scanning, file work
  audio = 1,    // the device callback; never locks, allocates, frees, blocks or throws
  engine = 2,   // prepares what the audio thread plays (graph builds, command queues)
  control = 3,  // serves the page and the user's commands
};

std::string_view thread_role_name(ThreadRole role);

// This thread's role; worker until a scope or set_thread_role says otherwise.
ThreadRole current_thread_role() noexcept;
bool on_audio_thread() noexcept;

// Records the role of this thread for its whole life (engine and control threads call it once
// at their start). The audio role is entered only through AudioThreadScope.
void set_thread_role(ThreadRole role) noexcept;

// Entered once by every audio callback thread, for as long as it renders: flush-to-zero and
// denormals-are-zero on (denormal arithmetic costs up to a hundred times more and decaying
// filters and reverb tails produce it), and the role set to audio. Leaving restores the
// floating-point mode and the role the thread had. Takes no lock and allocates nothing.
class AudioThreadScope {
 public:
  AudioThreadScope() noexcept;
  ~AudioThreadScope();
  AudioThreadScope(const AudioThreadScope&) = delete;
  AudioThreadScope& operator=(const AudioThreadScope&) = delete;

 private:
  std::uint64_t saved_float_mode_ = 0;
  ThreadRole saved_role_ = ThreadRole::worker;
};

// True when flush-to-zero and denormals-are-zero are on for this thread (false where the
// processor has no such mode).
bool denormals_flushed() noexcept;

// What happens when work meant for other threads runs on the audio thread.
enum class OffAudioPolicy : std::uint8_t {
  record,  // counted for a later report; the work goes on (shipping builds)
  stop,    // the program stops with a line naming the work (tests)
};
void set_off_audio_policy(OffAudioPolicy policy) noexcept;

// Called at the top of functions that must never run on the audio thread. `what` names the
// work in the report ("free PCM buffer", "read audio file") and must outlive the program (a
// literal). Does nothing off the audio thread; on it, records or stops by the policy.
void expect_off_audio_thread(const char* what) noexcept;

// Times the audio thread ran work meant for other threads, and the last such work's name
// (empty when none), under the record policy.
std::uint64_t off_audio_violations() noexcept;
std::string_view last_off_audio_violation() noexcept;

}  // namespace daw
