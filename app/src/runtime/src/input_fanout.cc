/*
 * Shares one capture stream per input device among any number of listeners, each reading its own
 * sample ring. subscribe resolves the device (the backend's default when the key names none), then
 * reuses a live stream or opens a new one driven by a FanoutWriter. It places a ring's producer
 * half in a free slot of that stream's consumer list and returns an InputConsumer holding the
 * reader half. On the capture thread the writer copies each block into every occupied slot;
 * dropping an InputConsumer empties its slot and lowers the stream's live count. Endpoints map
 * input keys to device ids, and close_idle_streams closes streams that no endpoint names and no
 * consumer still reads.
 */
#include "korvanel/runtime/input_fanout.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "daw/core/poison_mutex.h"

namespace korvanel::runtime {

namespace {

using daw::AudioEngineError;
using daw::SampleRing;
using daw::Unexpected;
using daw::audio_device::AudioDeviceDirection;

// This is the buffer size requested when opening a stream. The size the backend reports is what
// gets stored and used afterwards.
constexpr std::uint32_t kInputBufferFrames = 512;
// This room is reserved in every new list, so the first few subscribers do not grow the vector
// while the capture thread competes for the lock.
constexpr std::size_t kInitialSlots = 4;

// A listener's ring, how many of the stream's missed frames it was told of, and the output
// whose rendered block marks where its recording stands (none for a monitoring listener).
struct Slot {
  SampleRing::Producer producer;
  // Compared with the stream's missed counter on each block; the difference is the number of
  // frames this ring has not yet been told it lost.
  std::uint64_t missed_seen = 0;
  std::shared_ptr<const OutputTimingCell> clock;
};
using Slots = std::vector<std::optional<Slot>>;
using ConsumerList = daw::PoisonMutex<Slots>;
using LiveCount = std::atomic<std::uint64_t>;
// Frames of blocks the capture callback skipped because the list was locked, since the
// stream opened.
using MissedFrames = std::atomic<std::uint64_t>;

std::shared_ptr<ConsumerList> new_consumer_list() {
  auto list = std::make_shared<ConsumerList>("input fanout mutex");
  // The list was just made and nobody else holds it, so locking it while ignoring poison cannot
  // fail here.
  list->lock_ignoring_poison()->reserve(kInitialSlots);
  return list;
}

// Copies each captured block into every listener's ring. Runs on the device's capture
// thread: it only tries the list's lock, and a block that finds it held is dropped whole;
// its frames are counted and reach every listener's ring as dropped frames with the next
// block, so the readers keep the stream's timing.
class FanoutWriter final : public daw::audio_device::AudioCaptureCallback {
 public:
  FanoutWriter(std::shared_ptr<ConsumerList> list, std::shared_ptr<MissedFrames> missed)
      : list_(std::move(list)), missed_(std::move(missed)) {}

  // try_lock keeps the capture thread from ever waiting on a subscriber or on a consumer being
  // destroyed.
  void capture(std::span<const float> samples, std::size_t frames) noexcept override {
    auto slots = list_->try_lock();
    if (!slots) {
      missed_->fetch_add(frames, std::memory_order_relaxed);
      return;
    }
    // The writer itself is the only one that adds to the counter, so this load sees every frame it
    // has counted as missed so far.
    const std::uint64_t missed = missed_->load(std::memory_order_relaxed);
    // The channel width is inferred from the block: 1024 samples over 512 frames gives 2. Zero
    // frames, or fewer samples than frames, give 1.
    const std::size_t width = frames == 0 ? 1 : std::max<std::size_t>(samples.size() / frames, 1);
    for (auto& slot : **slots) {
      if (!slot) continue;
      // Example: missed is 1536 and this slot last saw 1024. The ring is told of 512 dropped
      // frames and then records 1536.
      if (slot->missed_seen != missed) {
        slot->producer.note_dropped(missed - slot->missed_seen);
        slot->missed_seen = missed;
      }
      // The block captured stands where the output's block sounding over the same period
      // does: the first one the transport plays marks the ring.
      if (slot->clock && !slot->producer.marked()) {
        const RenderedBlock block = slot->clock->sounding();
        if (block.playing) slot->producer.mark_next_frame(block.position);
      }
      slot->producer.write(samples, width);
    }
  }

 private:
  std::shared_ptr<ConsumerList> list_;
  std::shared_ptr<MissedFrames> missed_;
};

}  // namespace

// Example: 48000 Hz, 512-frame buffers and 2 channels give max(4 x 512, 48000 / 25) = 2048 frames
// per channel, so the capacity is bit_ceil(4096) = 4096. The rate / 25 floor is 40 ms of frames,
// buffer frames count at most 4096, and zero inputs count as 1.
std::size_t input_ring_capacity(std::uint32_t sample_rate, std::uint32_t buffer_frames,
                                std::uint16_t channels) {
  const std::uint64_t rate = std::max<std::uint32_t>(sample_rate, 1);
  const std::uint64_t frames = std::max<std::uint32_t>(buffer_frames, 1);
  const std::uint64_t width = std::max<std::uint16_t>(channels, 1);
  const std::uint64_t per_channel =
      std::max<std::uint64_t>(4 * std::min<std::uint64_t>(frames, 4096), rate / 25);
  return static_cast<std::size_t>(std::bit_ceil(per_channel * width));
}

// There is one entry per open device stream, keyed by device id in streams_. The list and the
// counters are shared with the writer and the consumers, so they outlive the entry while either
// still holds them.
struct InputStreamEntry {
  std::shared_ptr<ConsumerList> consumers;
  std::shared_ptr<MissedFrames> missed = std::make_shared<MissedFrames>(0);
  std::shared_ptr<LiveCount> live = std::make_shared<LiveCount>(0);
  std::size_t ring_capacity = 0;
  // The format fields hold what the backend reported on open, each raised to at least 1.
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 0;
  // Last member: dropped first, so the stream stops before the rest goes.
  std::unique_ptr<daw::audio_device::AudioStreamHandle> stream;
};

struct InputConsumer::State {
  std::mutex ring_mutex;
  // The ring lives here until take_ring hands it out.
  std::optional<SampleRing::Consumer> ring;  // guarded by ring_mutex; taken once
  // The slot guard; no list for a detached consumer.
  std::shared_ptr<ConsumerList> list;
  // The index of this consumer's slot in the list; it means nothing while list is null.
  std::size_t slot = 0;
  std::shared_ptr<LiveCount> live;
  std::size_t ring_capacity = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 0;

  // Frees the slot so a later subscribe can reuse it. A detached consumer has no list, so there is
  // nothing to free.
  ~State() {
    if (!list) return;
    {
      // The producer half goes even from a poisoned list: the slot is ours alone.
      auto slots = list->lock_ignoring_poison();
      // The size check keeps a slot index past the end of the list from being touched.
      if (slot < slots->size()) (*slots)[slot].reset();
    }
    // The count drops only after the slot is empty, so this consumer's producer is gone before its
    // share of the count stops keeping the stream open.
    live->fetch_sub(1, std::memory_order_acq_rel);
  }
};

InputConsumer::InputConsumer(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputConsumer::~InputConsumer() = default;

// Builds a consumer with no device stream behind it. The caller keeps the producer half and fills
// the ring itself; ring_capacity is sized as for a real stream of that format.
std::pair<std::shared_ptr<InputConsumer>, SampleRing::Producer> InputConsumer::detached(
    std::uint32_t sample_rate, std::uint32_t buffer_frames, std::uint16_t channels) {
  auto state = std::make_unique<State>();
  state->ring_capacity = input_ring_capacity(sample_rate, buffer_frames, channels);
  state->sample_rate = sample_rate;
  state->buffer_frames = buffer_frames;
  state->channels = channels;
  auto [producer, consumer] = SampleRing::create(state->ring_capacity);
  state->ring.emplace(std::move(consumer));
  return {std::shared_ptr<InputConsumer>(new InputConsumer(std::move(state))), std::move(producer)};
}

// The ring can be taken only once; every later call gets nullopt.
std::optional<SampleRing::Consumer> InputConsumer::take_ring() {
  std::lock_guard lock(state_->ring_mutex);
  return std::exchange(state_->ring, std::nullopt);
}

std::size_t InputConsumer::ring_capacity() const noexcept {
  return state_->ring_capacity;
}
std::uint32_t InputConsumer::stream_sample_rate() const noexcept {
  return state_->sample_rate;
}
std::uint32_t InputConsumer::stream_buffer_frames() const noexcept {
  return state_->buffer_frames;
}
std::uint16_t InputConsumer::channel_count() const noexcept {
  return state_->channels;
}
std::size_t InputConsumer::slot() const noexcept {
  return state_->slot;
}

InputFanout::InputFanout(std::shared_ptr<daw::audio_device::AudioBackend> backend,
                         std::uint32_t engine_sample_rate)
    : backend_(std::move(backend)), engine_sample_rate_(engine_sample_rate) {}

InputFanout::~InputFanout() = default;

daw::Expected<std::shared_ptr<InputConsumer>, AudioEngineError> InputFanout::subscribe(
    const InputKey& key, double min_ring_seconds, std::shared_ptr<const OutputTimingCell> clock) {
  // With no device in the key, the backend's default input is looked up. If enumeration fails or
  // no device is marked default, device_id stays empty and the backend is handed nullopt.
  std::optional<std::string> device_id = key.device_id;
  if (!device_id) {
    if (auto inputs = backend_->enumerate_devices(AudioDeviceDirection::Input)) {
      for (const auto& device : *inputs) {
        if (device.is_default) {
          device_id = device.id;
          break;
        }
      }
    }
  }

  InputStreamEntry* entry = nullptr;
  std::string entry_id;
  if (device_id) {
    if (auto found = streams_.find(*device_id); found != streams_.end()) {
      // A dead stream's entry is erased, so the code below opens a fresh one.
      if (found->second->stream && found->second->stream->is_alive()) {
        endpoints_[key] = *device_id;
        entry = found->second.get();
        entry_id = *device_id;
      } else {
        streams_.erase(found);  // its stream closes here
      }
    }
  }

  if (entry == nullptr) {
    // Enough channels are requested to reach the port's last channel, clamped to 1..65535. For
    // example, first channel 2 with count 2 asks for 4.
    const std::uint32_t wanted_channels =
        std::clamp<std::uint32_t>(std::uint32_t{key.first_channel} + key.channel_count, 1,
                                  std::numeric_limits<std::uint16_t>::max());
    auto consumers = new_consumer_list();
    auto missed = std::make_shared<MissedFrames>(0);
    auto opened = backend_->open_input_stream(
        device_id,
        {engine_sample_rate_, kInputBufferFrames, static_cast<std::uint16_t>(wanted_channels)},
        std::make_unique<FanoutWriter>(consumers, missed));
    // On failure nothing is recorded; the new list and counter are released with the writer.
    if (!opened) return Unexpected(std::move(opened).error());
    auto fresh = std::make_unique<InputStreamEntry>();
    fresh->consumers = std::move(consumers);
    fresh->missed = std::move(missed);
    fresh->sample_rate = std::max<std::uint32_t>(opened->format.sample_rate, 1);
    fresh->buffer_frames = std::max<std::uint32_t>(opened->format.buffer_frames, 1);
    fresh->channels = std::max<std::uint16_t>(opened->format.channels, 1);
    fresh->ring_capacity =
        input_ring_capacity(fresh->sample_rate, fresh->buffer_frames, fresh->channels);
    fresh->stream = std::move(opened->stream);
    // The entry is keyed by the device id the backend reports, which can differ from the one
    // requested, for example when nullopt was passed. Any entry already under that id is replaced,
    // and its stream closes with it.
    entry_id = opened->device_id;
    entry = streams_.insert_or_assign(entry_id, std::move(fresh)).first->second.get();
    endpoints_[key] = entry_id;
  }

  // A ring of its own; the producer half goes into the first empty slot of the list.
  std::size_t ring_capacity = entry->ring_capacity;
  // Example: 0.2 s at 48000 Hz on 2 channels gives ceil(9600) x 2 = 19200 samples. That is above a
  // default of 4096, so the ring grows to bit_ceil(19200) = 32768. Requests of 2^31 samples or
  // more keep the default size.
  if (min_ring_seconds > 0.0) {
    const double wanted =
        std::ceil(min_ring_seconds * entry->sample_rate) * static_cast<double>(entry->channels);
    if (wanted > static_cast<double>(ring_capacity) && wanted < 0x1p31) {
      ring_capacity = std::bit_ceil(static_cast<std::size_t>(wanted));
    }
  }
  auto [producer, ring] = SampleRing::create(ring_capacity);
  auto state = std::make_unique<InputConsumer::State>();
  {
    // This is a blocking lock; while it is held, the capture callback drops whole blocks and
    // counts them as missed.
    auto slots = entry->consumers->lock();
    if (!slots) return Unexpected(AudioEngineError::io(slots.error()));
    auto free = std::find_if((*slots)->begin(), (*slots)->end(),
                             [](const auto& slot) { return !slot.has_value(); });
    // Blocks missed before this listener joined are not its own.
    Slot fresh_slot{std::move(producer), entry->missed->load(std::memory_order_relaxed),
                    std::move(clock)};
    // The slot index stored in the state is what the consumer's destructor uses to empty this same
    // slot.
    if (free == (*slots)->end()) {
      (*slots)->emplace_back(std::move(fresh_slot));
      state->slot = (*slots)->size() - 1;
    } else {
      free->emplace(std::move(fresh_slot));
      state->slot = static_cast<std::size_t>(free - (*slots)->begin());
    }
  }
  // The live count rises only once the slot is filled, and it is paired with the decrement in the
  // consumer's destructor.
  entry->live->fetch_add(1, std::memory_order_acq_rel);
  state->ring.emplace(std::move(ring));
  state->list = entry->consumers;
  state->live = entry->live;
  state->ring_capacity = ring_capacity;
  state->sample_rate = entry->sample_rate;
  state->buffer_frames = entry->buffer_frames;
  state->channels = entry->channels;
  return std::shared_ptr<InputConsumer>(new InputConsumer(std::move(state)));
}

// This only forgets the key; the stream stays open until close_idle_streams finds it unnamed and
// unread.
void InputFanout::remove_endpoint(const InputKey& key) {
  endpoints_.erase(key);
}

// A stream closes only when no endpoint names its device and its live count is zero. Either
// condition alone keeps it open.
void InputFanout::close_idle_streams() {
  std::unordered_set<std::string> named;
  for (const auto& [key, device_id] : endpoints_)
    named.insert(device_id);
  std::erase_if(streams_, [&named](const auto& item) {
    return !named.contains(item.first) && item.second->live->load(std::memory_order_acquire) == 0;
  });
}

// Every stream is closed and every endpoint forgotten, so the next subscribe reopens at the new
// rate. Existing consumers keep their lists, but no stream writes to them.
void InputFanout::set_engine_sample_rate(std::uint32_t rate) {
  engine_sample_rate_ = rate;
  streams_.clear();
  endpoints_.clear();
}

std::vector<std::pair<InputKey, std::string>> InputFanout::iter_entries() const {
  return {endpoints_.begin(), endpoints_.end()};
}

// An unknown device reports zero.
std::uint64_t InputFanout::live_consumers(std::string_view device_id) const {
  auto found = streams_.find(std::string(device_id));
  return found == streams_.end() ? 0 : found->second->live->load(std::memory_order_acquire);
}

}  // namespace korvanel::runtime
