/*
 * Tests how BootstrapRuntimeHandles stops what start-up left running (the plug-in scan, the device
 * poller and three worker threads) and how a single worker thread handle stops and joins. Each
 * fake worker, fake device subscription and fake scan runner adds a line to a shared Record as it
 * ends, so the record shows the stop order and LogCapture shows any warnings. Held variants of the
 * poller and the scan keep their thread busy past the 2 s wait, which shows the one-line timeout
 * and shows that the remaining slots still stop. A held thread is released at the end of its test
 * so it finishes on its own.
 */
#include "korvanel/bootstrap/runtime_handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/log.h"
#include "korvanel/bootstrap/worker_thread.h"

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;

// What the fake workers saw, in the order they saw it.
class Record {
 public:
  // Workers add lines from their own threads while the test reads, so both sides take the mutex.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy, so the caller looks at a snapshot without holding the lock.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A worker that polls its flag like the real ones and writes its name when it ends.
WorkerThreadHandle fake_worker(std::shared_ptr<Record> record, std::string name) {
  // The body checks the stop flag every millisecond and writes its name only after seeing it set,
  // so the record's order is the order in which the workers were stopped.
  auto worker = spawn_worker_thread({"kvl-test", "spawn test worker"},
                                    std::make_shared<std::atomic<bool>>(false),
                                    [record, name](const std::atomic<bool>& stop) {
                                      while (!stop.load())
                                        std::this_thread::sleep_for(1ms);
                                      record->add(name);
                                    });
  EXPECT_TRUE(worker);
  // The handle is moved out, so the slot it is stored into owns the thread's flag and join.
  return std::move(*worker);
}

// A device poller that ends when asked, or, held, stays inside a listing until released (as
// a JACK client that never finishes closing does).
daw::audio_device::DeviceEventSubscription fake_subscription(
    std::shared_ptr<Record> record,
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false)) {
  // The thread ends only once stop is set and held is clear, and then sets done. Both flags go to
  // the subscription together with the thread.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([record, stop, done, held] {
    // While held is true, stop is ignored; this stands in for a device listing that does not
    // return.
    while (!stop->load() || held->load())
      std::this_thread::sleep_for(1ms);
    record->add("device-events");
    done->store(true);
  });
  return daw::audio_device::DeviceEventSubscription(stop, done, std::move(thread));
}

// A scan that reports its cancel and ends, or, held, keeps its thread busy until released.
class FakeScan final : public infra::plugin::ScanRunner {
 public:
  // held decides whether run waits for released after it has seen cancel.
  FakeScan(std::shared_ptr<Record> record, bool held) : record_(std::move(record)), held_(held) {}
  daw::Expected<infra::plugin::ScanRunOutput, infra::plugin::PluginScanError> run(
      const infra::plugin::ScanRunRequest&, const std::atomic<bool>& cancel,
      infra::plugin::ScanProgressReporter&) override {
    // start_scan waits on this flag, so shutdown always cancels a scan that is already inside run.
    started = true;
    while (!cancel.load())
      std::this_thread::sleep_for(1ms);
    // Written as soon as cancel is seen, so even a held scan shows up first in the record.
    record_->add("plugin-scan cancelled");
    // A held scan keeps its thread busy after cancel, past shutdown's deadline, until the test
    // sets released.
    while (held_ && !released.load())
      std::this_thread::sleep_for(1ms);
    ended = true;
    return daw::Unexpected(infra::plugin::PluginScanError::cancelled());
  }
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  std::atomic<bool> ended{false};

 private:
  std::shared_ptr<Record> record_;
  bool held_;
};

// Swallows every scan event; NoCommit accepts a commit without writing anything.
class QuietSink final : public infra::plugin::ScanEventSink {
 public:
  void scan_started(std::uint64_t) override {}
  void scan_progress(std::uint64_t, const infra::plugin::ScanProgress&) override {}
  void scan_failed_item(std::uint64_t, const std::filesystem::path&, const std::string&) override {}
  void scan_completed(std::uint64_t, std::uint32_t, std::uint32_t, std::chrono::nanoseconds,
                      const std::optional<std::string>&) override {}
};

class NoCommit final : public infra::plugin::ScanCommitter {
 public:
  daw::Status commit(const infra::plugin::PluginCacheFile&,
                     const std::vector<daw::plugin::PluginInfo>&) override {
    return {};
  }
};

// Starts a scan with a default request and blocks until the runner is inside run. The runner is
// returned so the test can release it later.
std::shared_ptr<FakeScan> start_scan(infra::plugin::PluginScanService& service,
                                     std::shared_ptr<Record> record, bool held) {
  auto runner = std::make_shared<FakeScan>(std::move(record), held);
  EXPECT_TRUE(
      service.start({}, runner, std::make_shared<QuietSink>(), std::make_shared<NoCommit>()));
  while (!runner->started.load())
    std::this_thread::sleep_for(1ms);
  return runner;
}

// Fills the four worker slots; the scan is reached through the service given to the constructor.
void fill(BootstrapRuntimeHandles& handles, const std::shared_ptr<Record>& record) {
  handles.store_param_throttle(fake_worker(record, "param-throttle"));
  handles.store_meter_emit(fake_worker(record, "meter-emit"));
  handles.store_panic_monitor(fake_worker(record, "panic-monitor"));
  handles.store_device_events(fake_subscription(record));
}

// Shutdown cancels the scan first, then stops the device poller, the panic monitor, the meter
// emitter and the parameter throttle, which is the reverse of the order fill stored them in. After
// that the service reports Closed.
TEST(RuntimeHandles, ShutdownStopsTheScanThenTheWorkersInOrder) {
  auto record = std::make_shared<Record>();
  auto service = infra::plugin::PluginScanService::create();
  BootstrapRuntimeHandles handles(service);
  fill(handles, record);
  const auto scan = start_scan(*service, record, false);

  daw::LogCapture log;
  handles.shutdown();
  EXPECT_EQ(record->lines(),
            (std::vector<std::string>{"plugin-scan cancelled", "device-events", "panic-monitor",
                                      "meter-emit", "param-throttle"}));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(service->status().state, infra::plugin::ScanServiceState::Closed);

  // Twice: nothing left to stop, nothing said.
  handles.shutdown();
  EXPECT_EQ(record->lines().size(), 5u);
  EXPECT_TRUE(log.lines().empty());
}

// A scan that stays busy after cancel makes shutdown wait at least 2 s and write one
// shutdown-timeout line. The other four still stop in the usual order, and a second shutdown adds
// no line.
TEST(RuntimeHandles, AScanBusyPastTheDeadlineGivesOneLineAndTheOthersStillStop) {
  auto record = std::make_shared<Record>();
  auto service = infra::plugin::PluginScanService::create();
  BootstrapRuntimeHandles handles(service);
  fill(handles, record);
  const auto scan = start_scan(*service, record, true);

  daw::LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  handles.shutdown();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 2s);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[plugin-scan] shutdown-timeout:", 0), 0u) << lines[0];
  EXPECT_EQ(record->lines(),
            (std::vector<std::string>{"plugin-scan cancelled", "device-events", "panic-monitor",
                                      "meter-emit", "param-throttle"}));
  handles.shutdown();
  EXPECT_EQ(log.lines().size(), 1u);

  // Releases the held scan and waits for it to end, so its thread is finished before the test
  // returns.
  scan->released = true;
  while (!scan->ended.load())
    std::this_thread::sleep_for(1ms);
}

// With no scan running and the poller held, shutdown waits at least 2 s, writes one line and
// leaves the poller behind. The panic monitor and meter emitter still stop, and the empty throttle
// slot adds nothing.
TEST(RuntimeHandles, ADevicePollerStuckInAListingIsLeftBehindWithOneLine) {
  auto record = std::make_shared<Record>();
  BootstrapRuntimeHandles handles(infra::plugin::PluginScanService::create());
  handles.store_meter_emit(fake_worker(record, "meter-emit"));
  handles.store_panic_monitor(fake_worker(record, "panic-monitor"));
  auto held = std::make_shared<std::atomic<bool>>(true);
  handles.store_device_events(fake_subscription(record, held));

  daw::LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  handles.shutdown();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[device_event_subscriber] device polling did not stop within 2 s; "
                             "left running until the program ends"}));
  EXPECT_EQ(record->lines(), (std::vector<std::string>{"panic-monitor", "meter-emit"}));

  // Released, the poller ends on its own.
  held->store(false);
  // Once released, the poller writes its line late, which shows it was left running rather than
  // joined.
  while (record->lines().size() < 3)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(record->lines().back(), "device-events");
}

// Only the panic monitor slot is filled; the empty slots give neither a record line nor a log
// line.
TEST(RuntimeHandles, EmptySlotsAreSkipped) {
  auto record = std::make_shared<Record>();
  BootstrapRuntimeHandles handles(infra::plugin::PluginScanService::create());
  handles.store_panic_monitor(fake_worker(record, "panic-monitor"));
  daw::LogCapture log;
  handles.shutdown();
  EXPECT_EQ(record->lines(), std::vector<std::string>{"panic-monitor"});
  EXPECT_TRUE(log.lines().empty());
}

// Storing into a filled slot stops and joins the worker already there before the store returns, so
// "first" is recorded at once. The same holds for the device subscription. Shutdown then stops the
// second subscription, followed by "second".
TEST(RuntimeHandles, StoringIntoAFullSlotStopsTheFormerWorker) {
  auto record = std::make_shared<Record>();
  BootstrapRuntimeHandles handles(infra::plugin::PluginScanService::create());
  handles.store_meter_emit(fake_worker(record, "first"));
  handles.store_meter_emit(fake_worker(record, "second"));
  EXPECT_EQ(record->lines(), std::vector<std::string>{"first"});
  handles.store_device_events(fake_subscription(record));
  handles.store_device_events(fake_subscription(record));
  EXPECT_EQ(record->lines(), (std::vector<std::string>{"first", "device-events"}));
  handles.shutdown();
  EXPECT_EQ(record->lines(),
            (std::vector<std::string>{"first", "device-events", "device-events", "second"}));
}

// The destructor runs the same shutdown. The order matches the scan test without the scan line,
// since no scan was started.
TEST(RuntimeHandles, DroppingTheHandlesShutsDown) {
  auto record = std::make_shared<Record>();
  {
    BootstrapRuntimeHandles handles(infra::plugin::PluginScanService::create());
    fill(handles, record);
  }
  EXPECT_EQ(record->lines(), (std::vector<std::string>{"device-events", "panic-monitor",
                                                       "meter-emit", "param-throttle"}));
}

// stop sets the shared flag and joins. A second stop and the later destruction do not run the body
// again, and once the handle is gone only the test holds the flag.
TEST(WorkerThreadHandle, DropSetsTheFlagAndJoinsOnce) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> passes{0};
  std::atomic<int> ends{0};
  std::atomic<bool> saw_stop{false};
  {
    auto handle = spawn_worker_thread({"kvl-test", "spawn test worker"}, flag,
                                      [&](const std::atomic<bool>& stop) {
                                        while (!stop.load()) {
                                          ++passes;
                                          std::this_thread::sleep_for(1ms);
                                        }
                                        saw_stop = true;
                                        ++ends;
                                      });
    ASSERT_TRUE(handle);
    // Waiting for three passes makes sure the thread is in its loop before stop is called.
    while (passes.load() < 3)
      std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(flag->load());
    handle->stop();
    EXPECT_TRUE(flag->load());
    // saw_stop is already true when stop returns, so stop waited for the body to finish.
    EXPECT_TRUE(saw_stop);
    handle->stop();  // joined already: nothing more
  }                  // and the drop after that
  EXPECT_EQ(ends.load(), 1);
  // The handle let its flag go; the thread's copy went with the thread.
  EXPECT_EQ(flag.use_count(), 1);
}

// A body that threw, and one that returned before any stop, are both joined by stop without a log
// line.
TEST(WorkerThreadHandle, AWorkerThatThrewOrEndedEarlyJoinsQuietly) {
  daw::LogCapture log;
  auto thrown = spawn_worker_thread(
      {"kvl-test", "spawn test worker"}, std::make_shared<std::atomic<bool>>(false),
      [](const std::atomic<bool>&) { throw std::runtime_error("x"); });
  auto ended = spawn_worker_thread({"kvl-test", "spawn test worker"},
                                   std::make_shared<std::atomic<bool>>(false),
                                   [](const std::atomic<bool>&) {});
  ASSERT_TRUE(thrown && ended);
  // Gives both threads time to throw or return before they are stopped.
  std::this_thread::sleep_for(5ms);
  thrown->stop();
  ended->stop();
  EXPECT_TRUE(log.lines().empty());
}

// The first field of the spawn options is the name the OS reports for the thread. It is read from
// inside the thread into a 16-byte buffer, which is enough for the 13 characters of this name.
TEST(WorkerThreadHandle, TheOsSeesTheShortName) {
  std::string seen;
  auto handle = spawn_worker_thread({"kvl-panic-mon", "spawn test worker"},
                                    std::make_shared<std::atomic<bool>>(false),
                                    [&](const std::atomic<bool>&) {
                                      char name[16] = {};
                                      pthread_getname_np(pthread_self(), name, sizeof name);
                                      seen = name;
                                    });
  ASSERT_TRUE(handle);
  // stop joins the thread, so seen has been written before it is compared.
  handle->stop();
  EXPECT_EQ(seen, "kvl-panic-mon");
}

}  // namespace
}  // namespace korvanel::bootstrap
