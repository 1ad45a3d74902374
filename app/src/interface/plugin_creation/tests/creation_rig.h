#pragma once

// A running engine over the in-memory device with every object plug-in creation registers
// into, managed in a command harness over the whole command table: tests create instances
// through the registered command exactly as the page does.
//
//   CreationRig rig;
//   rig.start_engine();
//   auto answer = rig.create(R"("trackId":"t1","pluginId":")" + kvl_synth_plugin_id() +
//                            R"(","slot":"instrument","instanceId":"lead")");
//   rig.play(4);  // four device periods
//
// The device runs only the periods a test releases, so exactly what ran is known.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_harness.h"
#include "daw/midi/midi_message.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/runtime/engine_fwd.h"

namespace daw::audio_device {
class AudioBackend;
class FakeAudioBackend;
class FakeDeviceSteps;
}  // namespace daw::audio_device
namespace daw::mixer {
class MeterRegistry;
}
namespace daw::vst3 {
class Vst3Host;
}
namespace korvanel::ara {
class AraBridgeRuntimeRegistry;
}
namespace korvanel::infra::plugin {
struct BundleAdmissionOptions;
struct PluginCacheState;
class PluginHostState;
}  // namespace korvanel::infra::plugin
namespace korvanel::interface::plugin_creation {
struct PluginCreationServices;
}
namespace korvanel::panic_monitor {
class PanicMonitorRegistry;
}
namespace korvanel::platform {
class GlibMainThreadDispatcher;
}
namespace korvanel::plugin_instances {
class PluginInstanceMap;
class PluginLatencyRegistry;
class PluginParamRegistry;
}  // namespace korvanel::plugin_instances
namespace korvanel::runtime {
class RealMixerInputSourceFactory;
}

namespace korvanel::testing {

// The path of one of our test bundles by its name.
std::string test_bundle_path(std::string_view name);
inline constexpr std::string_view kKvlSynthClassId = "4B564C53594E5448494E5354524D4E54";
inline constexpr std::string_view kKvlGainClassId = "4B564C4741494E50524F434553534F52";
// Our test synth and gain effect as the page names them: bundle path "|" class id.
std::string kvl_synth_plugin_id();
std::string kvl_gain_plugin_id();

class CreationRig {
 public:
  static constexpr std::uint32_t kRate = 48000;

  // `rates`: what the device offers besides the engine's own (a restart's target);
  // `window_app`: a display's editor windows and main thread, for tests that open editors.
  explicit CreationRig(std::uint32_t period = 256, std::vector<std::uint32_t> rates = {},
                       std::optional<infra::plugin::PluginWindowApp> window_app = std::nullopt);
  // Over an engine state of the caller's (a real device), its inputs read from `input_backend`.
  CreationRig(std::shared_ptr<runtime::AudioEngineState> engine,
              std::shared_ptr<daw::audio_device::AudioBackend> input_backend);
  ~CreationRig();
  CreationRig(const CreationRig&) = delete;
  CreationRig& operator=(const CreationRig&) = delete;

  void start_engine();
  // Lets the device go and drops the runtime.
  void stop_engine();
  // From now on the device runs freely (before a restart opens another stream).
  void run_free();
  // Runs `periods` more device periods and waits until they ran.
  void play(std::uint32_t periods);
  // One more period while a command waits for the audio thread, unless the stream has closed.
  void play_while_waiting();
  // The interleaved stereo output recorded so far.
  std::vector<float> recorded() const;
  std::uint32_t period() const { return period_; }

  // A command answered while the device runs period by period (the state commands wait for
  // the audio thread). The command may itself replace the stream (a restart) or run with none
  // (the runtime dropped): while no stream runs there is no period to release, and a stream
  // that closes while its period is awaited is not a device that stopped.
  CallAnswer run(std::string_view name, const std::string& arguments);

  // An immediate MIDI message for the instrument node of `instance_id`, as the engine thread
  // sends the notes played live.
  void send_note(const std::string& instance_id, daw::midi::MidiMessage message);

  // plugin_instance_create with the members of `members` (JSON object members, no braces).
  CallAnswer create(const std::string& members);
  // An instrument of our test synth on `track_id` under `instance_id`.
  CallAnswer create_synth(const std::string& track_id, const std::string& instance_id,
                          const std::string& extra = {});

  // The creation's services over the rig's objects and `host_state`, for calling the
  // command's body directly (another host than the rig's own, say).
  interface::plugin_creation::PluginCreationServices services(
      infra::plugin::PluginHostState& host_state);

  // Whether any registry knows the instance (by its id text and runtime id).
  bool registered_anywhere(const std::string& instance_id);

  CommandHarness harness;
  std::shared_ptr<runtime::AudioEngineState> audio;
  std::shared_ptr<daw::vst3::Vst3Host> host;
  std::shared_ptr<plugin_instances::PluginInstanceMap> instances;
  std::shared_ptr<infra::plugin::PluginWindowRegistry> windows;
  std::shared_ptr<platform::GlibMainThreadDispatcher> main_thread;
  std::shared_ptr<plugin_instances::PluginParamRegistry> params;
  std::shared_ptr<daw::mixer::MeterRegistry> meters;
  std::shared_ptr<panic_monitor::PanicMonitorRegistry> panic;
  std::shared_ptr<plugin_instances::PluginLatencyRegistry> latencies;
  std::shared_ptr<infra::plugin::PluginCacheState> cache;
  std::shared_ptr<ara::AraBridgeRuntimeRegistry> ara;
  std::shared_ptr<runtime::RealMixerInputSourceFactory> inputs;
  // Which bundles load; tests may change it between creations.
  std::shared_ptr<infra::plugin::BundleAdmissionOptions> admission;

 private:
  void manage_registries(std::shared_ptr<daw::audio_device::AudioBackend> input_backend,
                         std::optional<infra::plugin::PluginWindowApp> window_app = std::nullopt);

  std::uint32_t period_;
  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_;
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
};

}  // namespace korvanel::testing
