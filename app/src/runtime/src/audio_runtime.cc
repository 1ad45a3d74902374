#include "korvanel/runtime/audio_runtime.h"

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/plugin_retire_queue.h"

namespace korvanel::runtime {

AudioRuntime::AudioRuntime(CommandRing::Producer commands, ReclaimRing::Consumer reclaimed,
                           daw::mixer::RenderPlanCompiler compiler)
    : submitter_(std::move(compiler), std::move(commands)),
      reclaimed_(std::move(reclaimed)),
      stopped_(std::make_shared<StoppedAudioState>()) {}

daw::Expected<std::unique_ptr<AudioRuntime>, daw::AudioEngineError> AudioRuntime::start(
    std::unique_ptr<daw::audio_device::AudioBackend> backend, std::optional<std::string> device_id,
    daw::audio_device::AudioStreamFormat requested, daw::mixer::Mixer mixer,
    daw::mixer::RenderPlanCompiler compiler) {
  auto [command_tx, command_rx] = CommandRing::create(kCommandRingSlots);
  auto [reclaim_tx, reclaim_rx] = ReclaimRing::create(kReclaimRingSlots);
  std::unique_ptr<AudioRuntime> runtime(
      new AudioRuntime(std::move(command_tx), std::move(reclaim_rx), std::move(compiler)));
  runtime->transport_->sample_rate.store(requested.sample_rate, std::memory_order_release);
  auto state = std::make_unique<AudioThreadState>(std::move(mixer), std::move(command_rx),
                                                  std::move(reclaim_tx), runtime->transport_);
  runtime->submitter_.watch_node_room(state->node_room);
  auto [control_endpoint, control_worker] = make_plugin_control_channel();
  state->control = std::move(control_endpoint);
  // Touch every buffer the callback will use, so its first periods do not fault pages in.
  std::fill(state->scratch.begin(), state->scratch.end(), 0.0f);
  auto entry = std::make_unique<AudioRenderEntry>(std::move(state), runtime->timing_,
                                                  runtime->sample_rate_, runtime->stopped_);
  auto owner = spawn_output_stream_owner(std::move(backend), std::move(device_id), requested,
                                         std::move(entry));
  if (!owner) return daw::Unexpected(std::move(owner).error());
  // Until the rate is known the callback plays silence.
  runtime->sample_rate_->store(owner->format().sample_rate, std::memory_order_release);
  runtime->transport_->sample_rate.store(owner->format().sample_rate, std::memory_order_release);
  runtime->owner_.emplace(std::move(owner).value());
  if (auto format = runtime->output_format_.lock()) **format = runtime->owner_->format();
  // A failed spawn drops the runtime, which stops the stream it just opened.
  auto control = spawn_plugin_control_worker(std::move(control_worker), runtime->owner_->alive());
  if (!control) return daw::Unexpected(std::move(control).error());
  runtime->control_ = std::move(control).value();
  return runtime;
}

namespace {

// The stopped callback's state, as the last item of what it hands back: what it still kept
// in its backlog, then its mixer with the instrument nodes, torn down a step at a time.
std::unique_ptr<AudioThreadState> take_stopped_state(StoppedAudioState& stopped) {
  const std::lock_guard lock(stopped.mutex);
  return std::move(stopped.state);
}

ReclaimItem stopped_mixer_item(AudioThreadState& state) {
  auto mixer = std::make_unique<MixerState>(std::move(state.mixer));
  mixer->mixer.set_render_pool(nullptr, 1);
  mixer->instrument_nodes = std::move(state.instrument_nodes);
  ReclaimItem item;
  item.payload.emplace<ReclaimItem::kMixerState>(std::move(mixer));
  return item;
}

}  // namespace

void AudioRuntime::stop() {
  if (control_) control_->shutdown();
  if (owner_) owner_->stop();
  apply_stranded_commands();
}

// The ring's commands were accepted before the stop (a device that died stranded them there):
// the stopped state takes them in order, as its callback would have, so that what it carries
// over holds every one of them. Before each command everything handed back moves to
// `handed_back_`, so nothing a command hands back finds the backlog or the ring full; the
// drop routes it all with the stopped mixer.
void AudioRuntime::apply_stranded_commands() {
  const std::lock_guard lock(stopped_->mutex);
  const std::lock_guard reclaim(reclaim_mutex_);
  AudioThreadState* state = stopped_->state.get();
  take_handed_back(state);
  if (state == nullptr) return;
  bool jumped = false;
  while (apply_waiting_commands(*state, 1, jumped) != 0) take_handed_back(state);
}

// The reclaim ring's items, then the stopped state's backlog through the ring, into
// `handed_back_`.
void AudioRuntime::take_handed_back(AudioThreadState* state) {
  for (;;) {
    while (auto item = reclaimed_.pop()) handed_back_.push_back(std::move(*item));
    if (state == nullptr || state->backlog.length() == 0) return;
    state->backlog.flush_into(state->reclaim, state->backlog.length());
  }
}

daw::mixer::CarriedStrips AudioRuntime::stopped_strips() {
  const std::lock_guard lock(stopped_->mutex);
  if (!stopped_->state) return {};
  return stopped_->state->mixer.carried_strips();
}

AudioRuntime::~AudioRuntime() {
  // The stop leaves everything handed back, and nothing in the ring or the backlog.
  stop();
  std::shared_ptr<PluginRetireQueue> retire;
  if (retire_cell_) {
    if (auto held = retire_cell_->lock()) retire = **held;
  }
  std::unique_ptr<AudioThreadState> state = take_stopped_state(*stopped_);
  std::vector<ReclaimItem> items;
  {
    const std::lock_guard lock(reclaim_mutex_);
    items = std::move(handed_back_);
  }
  if (state) items.push_back(stopped_mixer_item(*state));
  if (retire) {
    route_reclaimed(std::move(items), retire.get());
  } else {
    for (ReclaimItem& item : items) ReclaimItem::dispose(std::move(item));
  }
}

std::size_t AudioRuntime::drain_reclaimed() {
  std::vector<ReclaimItem> items = drain_reclaim_ring();
  const std::size_t count = items.size();
  for (ReclaimItem& item : items) ReclaimItem::dispose(std::move(item));
  return count;
}

std::vector<ReclaimItem> AudioRuntime::drain_reclaim_ring() {
  std::vector<ReclaimItem> items;
  std::unique_lock lock(reclaim_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return items;
  while (auto item = reclaimed_.pop()) items.push_back(std::move(*item));
  return items;
}

std::optional<daw::AudioEngineError> AudioRuntime::install_device_routing(
    DeviceRouting routing, daw::mixer::LogicalPortTable ports) {
  if (stream_alive()) {
    auto tables = std::make_unique<daw::mixer::MixerGraphTables>(daw::mixer::build_mixer_graph_tables(
        routing, ports, daw::mixer::resolve_output_mapping, daw::audio_graph::track_input_node_id));
    auto refused = submit_audio_command(AudioCommand(cmd::SwapGraphSnapshot{std::move(tables)}));
    // A refusal counts only while the stream still lives: a dead stream reads nothing.
    if (refused && stream_alive()) return refused;
  }
  store_routing_entries(std::move(routing), std::move(ports));
  return std::nullopt;
}

std::optional<daw::AudioEngineError> AudioRuntime::install_tap_layout(
    const routing::LogicalOutputRoutes& logical_routes,
    const routing::CompiledOutputRoutes& output_routes) {
  if (!stream_alive()) return std::nullopt;
  if (auto refused = install_device_routing(routing::device_routing_entries(logical_routes),
                                            routing::logical_port_table(output_routes))) {
    return refused;
  }
  if (auto stored = taps_.lock()) **stored = {logical_routes, output_routes};
  return std::nullopt;
}

void AudioRuntime::store_routing_entries(DeviceRouting routing,
                                         daw::mixer::LogicalPortTable ports) {
  if (auto stored = routing_.lock()) **stored = std::move(routing);
  if (auto stored = ports_.lock()) **stored = std::move(ports);
}

std::vector<daw::mixer::DeviceRoutingEntry> AudioRuntime::compiled_device_routing() const {
  auto stored = routing_.lock();
  return stored ? **stored : std::vector<daw::mixer::DeviceRoutingEntry>{};
}

daw::mixer::LogicalPortTable AudioRuntime::port_table() const {
  auto stored = ports_.lock();
  return stored ? **stored : daw::mixer::LogicalPortTable{};
}

namespace {

constexpr daw::audio_device::AudioStreamFormat kDefaultFormat{48000, 512, 2};

}  // namespace

daw::audio_device::AudioStreamFormat AudioRuntime::stream_format() const {
  auto stored = output_format_.lock();
  return stored ? **stored : kDefaultFormat;
}

std::uint32_t AudioRuntime::mix_delay_frames() {
  auto compiler = submitter_.compiler().lock();
  if (!compiler) return 0;
  return (**compiler).build_plan()->max_latency();
}

daw::audio_device::AudioStreamFormat AudioRuntime::requested_stream_format() const {
  auto stored = requested_format_.lock();
  return stored ? **stored : kDefaultFormat;
}

std::optional<std::string> AudioRuntime::requested_output_device() const {
  auto stored = requested_output_device_.lock();
  return stored ? **stored : std::nullopt;
}

std::optional<routing::LogicalOutputRoutes> AudioRuntime::logical_output_routes() const {
  auto stored = taps_.lock();
  if (!stored) return std::nullopt;
  return (*stored)->logical_routes;
}

routing::CompiledOutputRoutes AudioRuntime::output_route_table() const {
  auto stored = taps_.lock();
  return stored ? (*stored)->output_routes : routing::CompiledOutputRoutes{};
}

daw::audio_device::AudioStreamFormat AudioRuntime::input_stream_format() const {
  auto stored = input_format_.lock();
  return stored ? **stored : kDefaultFormat;
}

std::optional<std::string> AudioRuntime::input_device_id() const {
  auto stored = input_device_id_.lock();
  return stored ? **stored : std::nullopt;
}

}  // namespace korvanel::runtime
