#pragma once

// The interface of everything the mixer pulls audio from: clip players, instrument nodes,
// hardware inputs, output taps and the metronome. The mixer owns each source behind this
// interface and calls it on the audio thread once per block; no operation may lock,
// allocate or block there. Displaced sources go back through the reclaim ring and are
// destroyed off the audio thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <typeinfo>

#include "daw/audio_api/process_timeline.h"

namespace daw {

// A source seen as its concrete type, for owners that must recognise one (the engine
// replacing a clip player, the mixer forwarding to an instrument node).
class SourceRef {
 public:
  SourceRef() = default;

  template <typename T>
  static SourceRef of(T* object) {
    return SourceRef(&typeid(T), object);
  }

  template <typename T>
  T* as() const {
    return type_ != nullptr && *type_ == typeid(T) ? static_cast<T*>(object_) : nullptr;
  }

  explicit operator bool() const { return object_ != nullptr; }

 private:
  SourceRef(const std::type_info* type, void* object) : type_(type), object_(object) {}

  const std::type_info* type_ = nullptr;
  void* object_ = nullptr;
};

class MixerSource {
 public:
  MixerSource() = default;
  MixerSource(const MixerSource&) = delete;
  MixerSource& operator=(const MixerSource&) = delete;
  virtual ~MixerSource() = default;

  // Adds the block that starts at timeline sample `sample_position` into `stereo_out`
  // (interleaved left/right, stereo_out.size() / 2 frames). Sources add; they never clear.
  virtual void render_at(std::uint64_t sample_position, std::uint32_t sample_rate,
                         std::span<float> stereo_out) = 0;

  // The same block, with its position and rate taken from the block's process context.
  virtual void render(const ProcessContext& context, std::span<float> stereo_out) {
    render_at(context.sample_position, context.sample_rate, stereo_out);
  }

  // True when the source produces nothing in [start, start + frames). Only sources that
  // know their placement (clip players) can say so; everything else might sound.
  virtual bool is_silent_in(std::uint64_t /*start*/, std::uint64_t /*frames*/) const {
    return false;
  }

  virtual std::string_view name() const = 0;

  virtual SourceRef as_any() { return {}; }

  // Releases plug-ins before the source is dropped; runs off the audio thread.
  virtual void teardown() {}

  virtual bool is_instrument_node() const { return false; }

  // Frames of delay the source adds to what it reads (hardware inputs report theirs).
  virtual std::uint32_t latency_frames() const { return 0; }

  // True for sources that sound only while the transport runs (clips, the metronome); the
  // mixer keeps a transport declick for exactly these.
  virtual bool follows_transport() const { return false; }

  // Output taps: the track whose output the source reads, or the return bus index.
  virtual std::optional<std::string_view> track_tap_source() const { return std::nullopt; }
  virtual std::optional<std::uint8_t> return_tap_index() const { return std::nullopt; }

  // The block's samples read from the tap bank (empty when there are none); only taps and
  // the instrument node that forwards to its input keep them.
  virtual void set_tap_input(std::span<const float> /*samples*/) {}
};

}  // namespace daw
