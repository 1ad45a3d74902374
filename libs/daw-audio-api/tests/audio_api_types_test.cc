#include <gtest/gtest.h>

#include <vector>

#include "daw/audio_api/audio_buffer_view.h"
#include "daw/audio_api/audio_engine_error.h"

namespace daw {
namespace {

TEST(AudioEngineError, TextsAppendTheirPayload) {
  struct Case {
    AudioEngineError error;
    const char* text;
  };
  const Case cases[] = {
      {AudioEngineError::device_not_found("USB Audio"), "audio device not found: USB Audio"},
      {AudioEngineError::unsupported_config("7 channels"), "unsupported audio config: 7 channels"},
      {AudioEngineError::stream_build_failed("busy"), "audio stream build failed: busy"},
      {AudioEngineError::command_queue_full(), "audio command queue is full"},
      {AudioEngineError::not_started(), "audio engine not started"},
      {AudioEngineError::io("xrun"), "audio io error: xrun"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.to_string(), c.text);
  EXPECT_EQ(AudioEngineError::io("").to_string(), "audio io error: ");
}

TEST(AudioBufferView, ChecksTheLength) {
  std::vector<float> samples(512, 0.0f);
  const auto mismatch = AudioBufferView::create(samples.data(), 511, 256, 2);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), (AudioBufferError{512, 511}));

  const auto view = AudioBufferView::create(samples.data(), 512, 256, 2);
  ASSERT_TRUE(view);
  view->frame(3)[1] = 0.5f;
  EXPECT_EQ(samples[7], 0.5f);
  EXPECT_EQ(view->samples().size(), 512u);

  EXPECT_TRUE(AudioBufferView::create(nullptr, 0, 0, 2));
  EXPECT_TRUE(AudioBufferView::create(samples.data(), 0, 256, 0));
}

}  // namespace
}  // namespace daw
