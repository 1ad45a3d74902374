#pragma once

// The small records that travel in and out of the mixer's control operations: what feeds a
// node, a queued parameter change, the parts a new node needs and what an operation takes
// out. The mixer never frees on the thread that runs it: whatever an operation displaces
// comes back to the caller in a `Leftovers`, which the engine hands to the reclaim ring.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "daw/audio_api/delay_line.h"
#include "daw/audio_api/mixer_source.h"
#include "daw/audio_graph/render_graph.h"
#include "daw/audio_graph/render_plan.h"
#include "daw/core/sample_ring.h"
#include "daw/engine/effect_processor.h"
#include "daw/mixer/meter_cell.h"
#include "daw/mixer/tap_layout.h"

namespace daw::mixer {

using SourcePtr = std::unique_ptr<MixerSource>;
using EffectProcessorPtr = std::unique_ptr<engine::EffectProcessor>;
using SendEntry = audio_graph::SendEntry;
using SendList = std::vector<SendEntry>;
// Key texts are shared so that the mixer can index them twice without copying.
using SharedText = std::shared_ptr<const std::string>;
// A capture tap writes the node's interleaved stereo blocks, whole frames only.
using CaptureTapProducer = SampleRing::Producer;

inline SharedText make_shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// What feeds a node, as the engine's track input resolution produced it. The tag is never 0;
// tags from 2 carry a key text, and tag 2 means "the output of the node this key names". The
// mixer reads nothing else of a record.
struct NodeRecord {
  static constexpr std::uint64_t kNamedOutput = 2;

  std::uint64_t tag = 1;
  SharedText key;

  bool names_output() const noexcept { return tag == kNamedOutput && key != nullptr; }
  bool operator==(const NodeRecord& other) const {
    return tag == other.tag && (key == other.key || (key && other.key && *key == *other.key));
  }
};

// What a timed strip change sets: the fader, pan and trim of the strip, its mute (a value of
// 0.5 or more mutes), or the level or trim of its send to return `target`.
enum class PendingParamKind : std::uint8_t {
  kVolume = 0,
  kPan = 1,
  kTrim = 2,
  kMute = 3,
  kSendLevel = 4,
  kSendTrim = 5,
};

inline bool is_send_kind(PendingParamKind kind) noexcept {
  return kind == PendingParamKind::kSendLevel || kind == PendingParamKind::kSendTrim;
}

// The parts of a track's strip as bits: which of them a road has written.
namespace strip_field {
inline constexpr std::uint8_t kVolume = 1;
inline constexpr std::uint8_t kPan = 2;
inline constexpr std::uint8_t kMute = 4;
inline constexpr std::uint8_t kSolo = 8;
inline constexpr std::uint8_t kSends = 16;
inline constexpr std::uint8_t kOutput = 32;  // the folder bus it feeds, or the master
inline constexpr std::uint8_t kAll = 63;
}  // namespace strip_field

// A strip change that takes effect at a frame counted from the next block's start. The value
// is what the setter received: decibels for volume and trim, an unclamped pan, a switch for the
// mute, a linear send level or trim.
struct PendingParamChange {
  PendingParamKind kind = PendingParamKind::kVolume;
  float value = 0.0f;
  std::uint64_t node = 0;
  std::uint32_t frame_offset = 0;
  std::uint8_t target = 0;  // the send's return bus (send kinds)

  bool operator==(const PendingParamChange&) const = default;
};
static_assert(sizeof(PendingParamChange) == 24);

// Parts a node operation may have to add, built by the caller where allocating is allowed.
// A part the operation needs but was not given is built on the spot (the offline mixer relies
// on that); an unused part is handed back in the leftovers.
struct NodeParts {
  EffectProcessorPtr effects;
  std::vector<float> input_buffer;  // 8192 zeroed samples

  // Everything a new node or track input node can need.
  static NodeParts complete();
};

// What the mixer took out in one operation, for the caller to free where freeing is allowed.
class Leftovers {
 public:
  // Room for the largest operation: a node taken out of the mix with its route, source, key
  // link and key index entry, the parts and source a route change brought (seven items). A
  // node has at most one key index entry, so nothing scales with the mix.
  static constexpr std::size_t kCapacity = 16;
  using Item = std::variant<std::monostate, SourcePtr, EffectProcessorPtr, std::vector<float>,
                            SharedText, SendList, SharedMeterCell, DelayLine, CaptureTapProducer,
                            NodeRecord, std::unique_ptr<audio_graph::RenderPlan>,
                            std::unique_ptr<TapLayout>>;

  // Defined in mixer_parts.cc: the items' special members walk every kind, which would cost
  // each unit that holds a `Leftovers` their compiling.
  Leftovers() noexcept;
  Leftovers(Leftovers&&) noexcept;
  Leftovers& operator=(Leftovers&&) noexcept;
  ~Leftovers();

  // Keeps the item. No operation produces more than the capacity; one past it would have to
  // be freed on the thread running the mixer, so it stops the program instead.
  template <typename T>
  void add(T&& item) noexcept {
    if (count_ == kCapacity) overflow();
    items_[count_++] = Item(std::forward<T>(item));
  }
  void append(Leftovers&& other) noexcept;

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  bool full() const noexcept { return count_ == kCapacity; }
  std::span<Item> items() noexcept { return {items_.data(), count_}; }

  // The first item of the kind, taken out; used by callers and tests that expect one.
  template <typename T>
  T take() noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      if (auto* found = std::get_if<T>(&items_[i])) {
        T taken = std::move(*found);
        items_[i] = std::monostate{};
        return taken;
      }
    }
    return T{};
  }
  template <typename T>
  std::size_t count() const noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count_; ++i) n += std::holds_alternative<T>(items_[i]) ? 1 : 0;
    return n;
  }
  SourcePtr take_source() noexcept;

 private:
  [[noreturn]] static void overflow() noexcept;

  // Each item starts empty (monostate). No braces: aggregate initialization here would
  // compile the items' destructor in every unit that includes this header.
  std::array<Item, kCapacity> items_;
  std::size_t count_ = 0;
};

// What detaching a node removed: torn down (source first, then effects) off the audio thread
// before it is dropped.
struct DetachedNode {
  std::vector<float> input_buffer;
  SourcePtr source;
  EffectProcessorPtr effects;

  void teardown();
};

}  // namespace daw::mixer
