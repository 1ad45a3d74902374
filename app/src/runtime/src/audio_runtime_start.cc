// Starting a runtime from the engine configuration: the mixer, its metronome, the first
// output tables and plan are built here, off the audio thread, before the stream opens.

#include "daw/audio_device/system_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine_mixer_state.h"
#include "korvanel/runtime/metronome.h"

namespace korvanel::runtime {

using daw::audio_graph::track_input_node_id;
using daw::mixer::LogicalPortTable;
using daw::mixer::MixerGraphTables;
using daw::mixer::RenderPlanCompiler;

// Builds the mixer's tables, a first render plan and a metronome on the calling thread, then opens
// the stream through the lower-level start. For a named output, the routing is compiled into the
// tables up front. For the default output (no id), the stream starts with empty tables, and the
// routing is sent afterwards through install_device_routing as a SwapGraphSnapshot command.
daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> AudioRuntime::start(
    std::unique_ptr<daw::audio_device::AudioBackend> backend,
    std::optional<std::string> input_device_id, std::optional<std::string> output_device_id,
    StreamFormat input_format, StreamFormat output_format, DeviceRouting routing,
    LogicalPortTable ports) {
  // A named output gets its tables now; the default output gets them as a command once the
  // stream runs (below).
  const bool named_output = output_device_id.has_value();
  // Both branches use resolve_output_mapping and track_input_node_id. Only the routing and the
  // port table differ, empty for the default output.
  auto tables = std::make_unique<MixerGraphTables>(
      named_output ? daw::mixer::build_mixer_graph_tables(
                         routing, ports, daw::mixer::resolve_output_mapping, track_input_node_id)
                   : daw::mixer::build_mixer_graph_tables(
                         {}, {}, daw::mixer::resolve_output_mapping, track_input_node_id));
  RenderPlanCompiler compiler(track_input_node_id);
  // The compiler gets a snapshot of the very tables the mixer receives, so the first plan matches
  // the mixer's outputs.
  compiler.install_routed_outputs(RenderPlanCompiler::snapshot_graph_tables(*tables));
  std::unique_ptr<daw::audio_graph::RenderPlan> plan = compiler.build_plan();

  auto mixer = daw::mixer::Mixer::with_capacity(kMixerNodeReserve, track_input_node_id);
  (void)mixer.replace_graph_tables(std::move(tables));
  // The click runs at the rate asked for; the engine's reseed rebuilds it at the opened one.
  const std::uint32_t click_rate =
      output_format.sample_rate == 0 ? 48000 : output_format.sample_rate;
  (void)mixer.insert_source(daw::audio_graph::kMetronomeNodeId,
                            std::make_unique<Metronome>(click_rate),
                            daw::mixer::NodeParts::complete());
  (void)mixer.install_render_plan(std::move(plan));

  // The input device and format do not reach the stream. They are only recorded on the runtime
  // once it has started.
  auto started = start(std::move(backend), output_device_id, output_format, std::move(mixer),
                       std::move(compiler));
  if (!started) return started;
  std::unique_ptr<AudioRuntime> runtime = std::move(*started);
  if (auto stored = runtime->input_format_.lock()) **stored = input_format;
  if (auto stored = runtime->input_device_id_.lock()) **stored = std::move(input_device_id);
  // A named output keeps the routing exactly as it was compiled into the starting tables.
  if (named_output) {
    runtime->store_routing_entries(std::move(routing), std::move(ports));
    return runtime;
  }
  // The stored routing is cleared first. install_device_routing stores the new routing only once
  // the snapshot is accepted or the stream is already dead.
  runtime->store_routing_entries({}, {});
  if (auto refused = runtime->install_device_routing(std::move(routing), std::move(ports))) {
    return daw::Unexpected(std::move(*refused));  // dropping the runtime stops its stream
  }
  return runtime;
}

// Opens input and output at open_format with no input device. Afterwards it records the requested
// format and output device, which may differ from what was opened, and the tap layout built from
// the same routes.
daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> AudioRuntime::start(
    std::unique_ptr<daw::audio_device::AudioBackend> backend, RuntimeStartRequest request) {
  auto started = start(std::move(backend), std::nullopt, request.output_device, request.open_format,
                       request.open_format, routing::device_routing_entries(request.logical_routes),
                       routing::logical_port_table(request.output_routes));
  if (!started) return started;
  AudioRuntime& runtime = **started;
  if (auto stored = runtime.requested_format_.lock()) **stored = request.requested_format;
  if (auto stored = runtime.requested_output_device_.lock()) {
    **stored = std::move(request.requested_output_device);
  }
  if (auto stored = runtime.taps_.lock()) {
    **stored = {std::move(request.logical_routes), std::move(request.output_routes)};
  }
  return started;
}

// Starts with empty routing and ports, so the default output receives empty tables through
// install_device_routing.
daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError>
AudioRuntime::start_with_defaults(std::optional<std::string> input_device_id,
                                  std::optional<std::string> output_device_id,
                                  StreamFormat input_format, StreamFormat output_format) {
  // Prepares the default host before the system backend is created, just as
  // system_audio_backend_factory does.
  daw::audio_device::audio_default_host();
  return start(std::make_unique<daw::audio_device::SystemAudioBackend>(),
               std::move(input_device_id), std::move(output_device_id), input_format, output_format,
               {}, {});
}

}  // namespace korvanel::runtime
