#pragma once

// The WAV file a render writes, kept safe until the render completes: the samples go to a
// temporary file beside the target, which is flushed, renamed over the target and the folder
// flushed only when every frame is written. A cancelled or failed render removes the
// temporary file and leaves whatever was at the target untouched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/expected.h"

namespace korvanel::runtime::mixdown {

class MixdownOutputFile {
 public:
  // Creates the target's missing folders ("create export dir {folder}: {error}") and the
  // temporary file, 2 channels of 32-bit float at `sample_rate` ("create wav {target}:
  // {error}").
  static daw::Result<MixdownOutputFile> create(const std::filesystem::path& target,
                                               std::uint32_t sample_rate);

  MixdownOutputFile(MixdownOutputFile&& other) noexcept;
  MixdownOutputFile& operator=(MixdownOutputFile&&) = delete;
  MixdownOutputFile(const MixdownOutputFile&) = delete;
  // Not committed: the temporary file is removed.
  ~MixdownOutputFile();

  // Interleaved stereo samples. "write wav: {error}".
  daw::Status write(std::span<const float> samples);
  // Finalizes the file and moves it over the target. "finalize wav: {error}"; on failure the
  // temporary file is gone and the target unchanged.
  daw::Status commit();
  // Removes the temporary file; the target stays as it was.
  void discard() noexcept;

  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  MixdownOutputFile(std::filesystem::path target, std::filesystem::path temporary,
                    daw::audio_graph::FloatWavWriter writer);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::optional<daw::audio_graph::FloatWavWriter> writer_;
};

// The temporary file's name for `target`: hidden, beside it, unique to this process and call.
std::filesystem::path mixdown_temporary_path(const std::filesystem::path& target);

}  // namespace korvanel::runtime::mixdown
