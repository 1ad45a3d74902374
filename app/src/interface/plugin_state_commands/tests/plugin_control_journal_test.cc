// The worker with our VST3 gain effect: the plug-in's own journal names the thread of every
// state and lifecycle call, so it shows where a refused instance ends its life.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "korvanel/runtime/plugin_control_worker.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;

constexpr ControlTarget kSlot{5, ControlTarget::kEffect, 0};

// call name -> the kernel thread ids that made it, in journal order.
std::map<std::string, std::vector<std::string>> read_journal(const std::filesystem::path& path) {
  std::map<std::string, std::vector<std::string>> calls;
  std::ifstream journal(path);
  std::string line;
  while (std::getline(journal, line)) {
    const auto space = line.find(' ');
    calls[line.substr(space + 1)].push_back(line.substr(0, space));
  }
  return calls;
}

ControlCommand next_command(AudioControlEndpoint& endpoint) {
  for (int i = 0; i < 5000; ++i) {
    if (auto command = endpoint.pop_command()) return std::move(*command);
    std::this_thread::sleep_for(1ms);
  }
  throw std::runtime_error("the worker sent no command");
}

TEST(PluginControlJournal, ARefusedGiveBackIsDestroyedOnTheWorkerThread) {
  const std::filesystem::path journal = std::filesystem::temp_directory_path() /
                                        ("kvl-control-journal-" + std::to_string(::getpid()));
  std::filesystem::remove(journal);
  setenv("KORVANEL_TEST_PLUGIN_JOURNAL", journal.c_str(), 1);
  {
    auto made = daw::vst3::create_vst3_instance(
        daw::vst3::ModuleCache::process(), nullptr,
        daw::plugin::Vst3PluginIdentifier{
            (std::filesystem::path(KORVANEL_TEST_VST3_DIR) / "KvlGainEffect.vst3").string(),
            "4B564C4741494E50524F434553534F52"});
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE((*made)->activate(48000, 256));

    auto [endpoint, ends] = make_plugin_control_channel();
    auto alive = daw::audio_device::make_alive_flag();
    auto client = spawn_plugin_control_worker(std::move(ends), alive);
    ASSERT_TRUE(client);
    auto pending = (*client)->get_state(kSlot, 0);
    ASSERT_TRUE(pending);

    // The callback's part: lend the instance, then refuse to take it back.
    auto lend = std::get<ControlCommand::Detach>(next_command(endpoint).body);
    endpoint.push_response(
        {ControlResponse::Detached{std::move(*made), lend.transaction, 0, kSlot}});
    auto back = std::get<ControlCommand::Restore>(next_command(endpoint).body);
    endpoint.push_response(
        {ControlResponse::Rejected{ControlRejectReason::kTargetNotFound, std::move(back.instance),
                                   back.transaction, 0, kSlot}});
    auto answer = pending->receiver.receive_for(5s);
    ASSERT_EQ(answer.status, ReceiveStatus::Value);
    ASSERT_FALSE(*answer.value);
    EXPECT_EQ(answer.value->error().to_string(), "audio io error: plugin control target not found");
    alive->store(false);
    (*client)->shutdown();
  }
  unsetenv("KORVANEL_TEST_PLUGIN_JOURNAL");

  auto calls = read_journal(journal);
  std::filesystem::remove(journal);
  const std::string test_thread = std::to_string(::syscall(SYS_gettid));
  // Creation reads the state once to set the controller; the worker reads it next.
  const auto& reads = calls["GainProcessor:IComponent::getState"];
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0], test_thread);
  const std::string worker = reads[1];
  EXPECT_NE(worker, test_thread);
  // Deactivated and shut down, once, on the worker's thread.
  EXPECT_EQ(calls["GainProcessor:IComponent::setActive(0)"], std::vector<std::string>{worker});
  EXPECT_EQ(calls["GainProcessor:IPluginBase::terminate"], std::vector<std::string>{worker});
  EXPECT_EQ(calls["GainController:IPluginBase::terminate"], std::vector<std::string>{worker});
}

}  // namespace
}  // namespace korvanel::runtime
