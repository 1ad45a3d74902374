#pragma once

// Builders shared by the engine node tests.

#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "daw/audio_api/process_timeline.h"
#include "test_plugins.h"

namespace daw::engine::test {

inline ProcessContext context_of(std::uint32_t frames, std::uint64_t position = 0) {
  ProcessContext context;
  context.frame_count = frames;
  context.sample_position = position;
  context.is_playing = true;
  return context;
}

// A plug-in and the probe that outlives it.
template <typename Plugin, typename... Args>
std::pair<std::unique_ptr<Plugin>, std::shared_ptr<korvanel::testing::FakePluginProbe>> fake(
    Args&&... args) {
  auto plugin = std::make_unique<Plugin>(std::forward<Args>(args)...);
  auto probe = plugin->probe();
  return {std::move(plugin), std::move(probe)};
}

// Runs `work` on a thread of its own, as the audio thread would, and answers its id.
template <typename Work>
std::thread::id run_on_audio_thread(Work&& work) {
  std::thread::id id;
  std::thread audio([&] {
    id = std::this_thread::get_id();
    work();
  });
  audio.join();
  return id;
}

}  // namespace daw::engine::test
