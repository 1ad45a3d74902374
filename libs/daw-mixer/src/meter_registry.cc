/*
 * Keeps one shared meter cell per strip, named by a text key, and turns their readings into a JSON
 * event at a fixed period. Strips get their cell from meter_for, which creates it on first
 * request. A worker thread wakes once per period, takes and zeroes every cell through
 * take_readings, converts the values to decibels and emits them as one array. The cell map sits
 * behind a lock, and when that lock yields nothing each registry method does nothing, or hands out
 * a cell the map does not hold.
 */
#include "daw/mixer/meter_registry.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "daw/core/fatal.h"
#include "daw/core/json/writer.h"

namespace daw::mixer {

std::string format_strip_meter_key(const StripMeterKey& key) {
  // Keys read "track:<id>", "master", "return:<slot>" or "folder:<slot>".
  if (const auto* track = std::get_if<StripMeterKey::Track>(&key.kind)) return "track:" + track->id;
  if (std::holds_alternative<StripMeterKey::Master>(key.kind)) return "master";
  if (const auto* ret = std::get_if<StripMeterKey::Return>(&key.kind)) {
    return "return:" + std::to_string(ret->slot);
  }
  return "folder:" + std::to_string(std::get<StripMeterKey::Folder>(key.kind).slot);
}

double meter_level_db(float value) noexcept {
  // NaN fails value > 0 and infinity fails isfinite, so both read as the floor. The floor also
  // bounds quiet values: 0.5 gives about -6.02 dB, while anything below 1e-6 gives -120.
  if (!(value > 0.0f) || !std::isfinite(value)) return -120.0;
  return std::max(20.0 * std::log10(static_cast<double>(value)), -120.0);
}

std::string meter_readings_json(const std::vector<MeterReading>& readings) {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  for (const auto& reading : readings) {
    writer.begin_object();
    writer.key("key");
    writer.string_value(reading.key);
    writer.key("peakLDb");
    writer.f64_value(reading.peak_left_db);
    writer.key("peakRDb");
    writer.f64_value(reading.peak_right_db);
    writer.key("rmsLDb");
    writer.f64_value(reading.rms_left_db);
    writer.key("rmsRDb");
    writer.f64_value(reading.rms_right_db);
    writer.end_object();
  }
  writer.end_array();
  return out;
}

MeterRegistry::MeterRegistry() : cells_("meter registry") {}

SharedMeterCell MeterRegistry::meter_for(const StripMeterKey& key) {
  auto cells = cells_.lock();
  // Without the lock the caller still gets a working cell, but it is not stored, so its readings
  // are never taken.
  if (!cells) return std::make_shared<MeterCell>();
  auto [slot, inserted] = (*cells)->try_emplace(format_strip_meter_key(key));
  // A key already present returns the existing cell, so two strips with one key share one meter.
  if (inserted) slot->second = std::make_shared<MeterCell>();
  return slot->second;
}

std::vector<MeterReading> MeterRegistry::take_readings() {
  std::vector<MeterReading> readings;
  auto cells = cells_.lock();
  if (!cells) return readings;
  readings.reserve((*cells)->size());
  for (const auto& [key, cell] : **cells) {
    // take zeroes the cell, so each reading holds only what was measured since the last pass.
    const MeterValues values = cell->take();
    readings.push_back({key, meter_level_db(values.peak_left), meter_level_db(values.peak_right),
                        meter_level_db(values.rms_left), meter_level_db(values.rms_right)});
  }
  return readings;
}

void MeterRegistry::retain_track_meters(const std::vector<std::string>& track_ids) {
  // Track keys are "track:" and the id; bus keys never start that way.
  constexpr std::string_view kTrackPrefix = "track:";
  // The set holds views into track_ids, which outlives the erase; "track:a1" stays only when "a1"
  // is listed.
  const std::unordered_set<std::string_view> kept(track_ids.begin(), track_ids.end());
  auto cells = cells_.lock();
  if (!cells) return;
  std::erase_if(**cells, [&kept, kTrackPrefix](const auto& cell) {
    const std::string_view key = cell.first;
    return key.starts_with(kTrackPrefix) && !kept.contains(key.substr(kTrackPrefix.size()));
  });
}

void MeterRegistry::remove(const StripMeterKey& key) {
  if (auto cells = cells_.lock()) (*cells)->erase(format_strip_meter_key(key));
}

MeterEmitWorker::MeterEmitWorker(std::shared_ptr<MeterRegistry> registry,
                                 std::shared_ptr<PageEventEmitter> emitter) {
  try {
    // A failed spawn ends the process through fatal, so a worker never exists without its thread.
    thread_ = std::thread(&MeterEmitWorker::run, this, std::move(registry), std::move(emitter));
  } catch (const std::system_error&) {
    fatal("spawn korvanel-meter-emit worker");
  }
}

MeterEmitWorker::~MeterEmitWorker() {
  stop();
}

void MeterEmitWorker::stop() {
  stop_flag_->store(true);
  // Joining only a joinable thread lets stop run twice, once by hand and once from the destructor.
  if (thread_.joinable()) thread_.join();
}

void MeterEmitWorker::run(std::shared_ptr<MeterRegistry> registry,
                          std::shared_ptr<PageEventEmitter> emitter) {
  // The OS allows 15 bytes; logs keep the full name "korvanel-meter-emit".
  pthread_setname_np(pthread_self(), "kvl-meter");
  // The loop reads the flag through this function's own reference to it.
  const auto stop_flag = stop_flag_;
  run_meter_emit_loop(*stop_flag, *registry, *emitter);
}

void run_meter_emit_loop(const std::atomic<bool>& stop, MeterRegistry& registry,
                         PageEventEmitter& emitter) {
  // Sleeps in short steps so that a stop is seen well within one period.
  constexpr auto kStep = std::chrono::milliseconds(3);
  while (!stop.load()) {
    // The loop runs while slept < kPeriod, so the wait is rounded up to a whole number of 3 ms
    // steps.
    for (auto slept = std::chrono::milliseconds(0);
         slept < MeterEmitWorker::kPeriod && !stop.load(); slept += kStep) {
      std::this_thread::sleep_for(kStep);
    }
    if (stop.load()) break;
    const auto readings = registry.take_readings();
    // An empty registry sends no event at all rather than an empty array.
    if (readings.empty()) continue;
    (void)emitter.emit("audio:meter-update", meter_readings_json(readings));  // ignored
  }
}

std::unique_ptr<MeterEmitWorker> spawn_meter_emit_worker(
    std::shared_ptr<MeterRegistry> registry, std::shared_ptr<PageEventEmitter> emitter) {
  return std::make_unique<MeterEmitWorker>(std::move(registry), std::move(emitter));
}

}  // namespace daw::mixer
