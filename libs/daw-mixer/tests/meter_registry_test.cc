/*
 * Tests the meter registry's key formatting and its decibel conversion with a -120 floor. It
 * checks that reading takes every cell's values in key order and resets them, and checks the JSON
 * shape of the readings. A background worker is expected to emit what the cells heard and to stop
 * within a bound.
 */
#include "daw/mixer/meter_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace daw::mixer {
namespace {

// Records events under a mutex, because the worker thread emits while the test thread reads.
class RecordingEmitter final : public PageEventEmitter {
 public:
  Status emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST(MeterRegistryTest, KeysAndLevels) {
  EXPECT_EQ(format_strip_meter_key(StripMeterKey::track("t1")), "track:t1");
  EXPECT_EQ(format_strip_meter_key(StripMeterKey::master()), "master");
  EXPECT_EQ(format_strip_meter_key(StripMeterKey::return_bus(3)), "return:3");
  EXPECT_EQ(format_strip_meter_key(StripMeterKey::folder(12)), "folder:12");
  // 20 times log10 of 0.5 is about -6.0206.
  EXPECT_NEAR(meter_level_db(0.5f), -6.0206, 1e-4);
  EXPECT_EQ(meter_level_db(0.0f), -120.0);
  // 1e-9 would be -180 dB, and it is clamped to the -120 floor.
  EXPECT_EQ(meter_level_db(1e-9f), -120.0) << "the floor";
  EXPECT_EQ(meter_level_db(-1.0f), -120.0);
}

TEST(MeterRegistryTest, ReadingsTakeAndResetEveryCellInKeyOrder) {
  MeterRegistry registry;
  const auto track = registry.meter_for(StripMeterKey::track("b"));
  EXPECT_EQ(registry.meter_for(StripMeterKey::track("b")), track) << "one cell per key";
  registry.meter_for(StripMeterKey::master());
  track->measure(std::vector<float>{0.5f, 0.0f});
  const auto readings = registry.take_readings();
  ASSERT_EQ(readings.size(), 2u);
  // Keys sort by their text, so "master" comes before "track:b".
  EXPECT_EQ(readings[0].key, "master");
  EXPECT_EQ(readings[1].key, "track:b");
  EXPECT_NEAR(readings[1].peak_left_db, -6.0206, 1e-4);
  EXPECT_EQ(readings[1].peak_right_db, -120.0);
  // Index 1 is still track:b. Because the first read reset it, its peak is back at the floor.
  EXPECT_EQ(registry.take_readings()[1].peak_left_db, -120.0) << "taking resets";
  EXPECT_EQ(meter_readings_json({readings[0]}),
            R"([{"key":"master","peakLDb":-120.0,"peakRDb":-120.0,"rmsLDb":-120.0,"rmsRDb":-120.0}])");
}

TEST(MeterRegistryTest, TheWorkerEmitsWhatTheCellsHeardAndStopsPromptly) {
  auto registry = std::make_shared<MeterRegistry>();
  auto emitter = std::make_shared<RecordingEmitter>();
  {
    // A worker over an empty registry runs for 80 ms and is destroyed at the end of this scope
    // without having emitted.
    auto empty_worker = spawn_meter_emit_worker(std::make_shared<MeterRegistry>(), emitter);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  EXPECT_TRUE(emitter->events().empty()) << "no cells, no event";

  registry->meter_for(StripMeterKey::return_bus(1))->measure(std::vector<float>{0.25f, 0.25f});
  auto worker = spawn_meter_emit_worker(registry, emitter);
  // Polls for up to 200 times 10 ms, that is 2 s, until the worker's first event arrives.
  for (int i = 0; i < 200 && emitter->events().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto stop_started = std::chrono::steady_clock::now();
  worker->stop();
  // Stopping has to return within 500 ms, so the worker cannot sleep through a whole emit
  // interval.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, std::chrono::milliseconds(500));
  const auto events = emitter->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().first, "audio:meter-update");
  EXPECT_NE(events.front().second.find(R"("key":"return:1")"), std::string::npos);
}

}  // namespace
}  // namespace daw::mixer
