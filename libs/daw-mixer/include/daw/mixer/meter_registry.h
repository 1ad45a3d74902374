#pragma once

// Every metered strip's shared cell, found by the strip's key, and the worker that takes and
// resets them every 33 ms and reports them to the page as "audio:meter-update". The registry
// lock is taken by the worker and by threads that register cells, never by the audio thread.

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "daw/core/page_event_emitter.h"
#include "daw/core/poison_mutex.h"
#include "daw/mixer/meter_cell.h"

namespace daw::mixer {

struct StripMeterKey {
  struct Track {
    std::string id;
    auto operator<=>(const Track&) const = default;
  };
  struct Master {
    auto operator<=>(const Master&) const = default;
  };
  struct Return {
    std::uint8_t slot = 0;
    auto operator<=>(const Return&) const = default;
  };
  struct Folder {
    std::uint8_t slot = 0;
    auto operator<=>(const Folder&) const = default;
  };

  std::variant<Track, Master, Return, Folder> kind;

  static StripMeterKey track(std::string id) { return {Track{std::move(id)}}; }
  static StripMeterKey master() { return {Master{}}; }
  static StripMeterKey return_bus(std::uint8_t slot) { return {Return{slot}}; }
  static StripMeterKey folder(std::uint8_t slot) { return {Folder{slot}}; }

  auto operator<=>(const StripMeterKey&) const = default;
};

// "track:<id>", "master", "return:<slot>", "folder:<slot>".
std::string format_strip_meter_key(const StripMeterKey& key);

// A level in dB, -120 for silence and for anything that is not a positive finite value.
double meter_level_db(float value) noexcept;

struct MeterReading {
  std::string key;
  double peak_left_db = -120.0;
  double peak_right_db = -120.0;
  double rms_left_db = -120.0;
  double rms_right_db = -120.0;

  bool operator==(const MeterReading&) const = default;
};

// The event payload: a JSON array of {key, peakLDb, peakRDb, rmsLDb, rmsRDb}.
std::string meter_readings_json(const std::vector<MeterReading>& readings);

class MeterRegistry {
 public:
  MeterRegistry();

  // The registered cell for the key, registered now when absent. A poisoned registry gives a
  // cell of its own that nobody reads.
  SharedMeterCell meter_for(const StripMeterKey& key);
  // Takes and resets every cell; readings sorted by their key text. Empty when poisoned.
  std::vector<MeterReading> take_readings();

  // Drops the cells of tracks not listed (ids compared byte for byte); bus cells stay. A
  // dropped cell lives on with whoever else holds it. Nothing changes behind a poisoned lock.
  void retain_track_meters(const std::vector<std::string>& track_ids);
  // Drops the key's cell, under the same rules.
  void remove(const StripMeterKey& key);

 private:
  friend struct MeterRegistryTestAccess;
  // Keyed by the key's text, so that readings come out in a fixed order.
  PoisonMutex<std::map<std::string, SharedMeterCell, std::less<>>> cells_;
};

// The "korvanel-meter-emit" worker. Stopping (or dropping) the handle stops it within one
// period and joins it.
class MeterEmitWorker {
 public:
  static constexpr auto kPeriod = std::chrono::milliseconds(33);

  MeterEmitWorker(std::shared_ptr<MeterRegistry> registry,
                  std::shared_ptr<PageEventEmitter> emitter);
  ~MeterEmitWorker();
  MeterEmitWorker(const MeterEmitWorker&) = delete;
  MeterEmitWorker& operator=(const MeterEmitWorker&) = delete;

  void stop();

 private:
  void run(std::shared_ptr<MeterRegistry> registry, std::shared_ptr<PageEventEmitter> emitter);

  std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

// The worker's body, for callers that keep the thread themselves: until `stop` is seen,
// every MeterEmitWorker::kPeriod takes the readings and reports them when there are any.
void run_meter_emit_loop(const std::atomic<bool>& stop, MeterRegistry& registry,
                         PageEventEmitter& emitter);

std::unique_ptr<MeterEmitWorker> spawn_meter_emit_worker(std::shared_ptr<MeterRegistry> registry,
                                                         std::shared_ptr<PageEventEmitter> emitter);

}  // namespace daw::mixer
