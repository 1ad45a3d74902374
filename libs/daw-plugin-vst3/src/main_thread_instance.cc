/*
 * Wraps a PluginInstance so that activate, activate_offline, deactivate, destroy and the final
 * teardown run on the main thread through a MainThreadExecutor. Every other call goes straight to
 * the wrapped instance on the calling thread. For each main-thread call, the instance moves into a
 * shared ActivationOwner that both the posted job and the caller reference; take() under the
 * owner's mutex decides who ends up with it. An instance that cannot be run or returned goes to
 * plugin::keep_quarantined, or is only counted, instead of being freed off the main thread. Once
 * inner_ is empty, any forwarded call is fatal.
 */
#include "daw/plugin_vst3/main_thread_instance.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/log.h"
#include "daw/plugin_api/plugin_instance_holder.h"

namespace daw::vst3 {

using plugin::PluginError;
using plugin::PluginErrorKind;
using plugin::PluginInstance;

namespace {

// Message passed to fatal when a forwarded or lifecycle call finds inner_ empty.
constexpr std::string_view kAfterDestroy = "VST3 instance methods are not called after destroy";

// Process-wide count of instances given up on. It is only read through abandoned_instance_count,
// so relaxed ordering is enough.
std::atomic<std::uint64_t> g_abandoned{0};

// Keeps the instance for the rest of the process on purpose: nothing of it runs or is freed
// on this thread.
void abandon(std::unique_ptr<PluginInstance> instance) {
  // A null pointer is accepted, so callers can pass whatever take() returned even when the job
  // already emptied the owner.
  if (!instance) return;
  plugin::keep_quarantined(std::move(instance));
  g_abandoned.fetch_add(1, std::memory_order_relaxed);
}

// Where the instance waits while a main-thread job works on it. The job and the caller each
// hold a reference. An owner that goes with an instance still inside belonged to a job that
// was dropped unrun, possibly off the main thread: the instance is abandoned there.
struct ActivationOwner {
  explicit ActivationOwner(std::unique_ptr<PluginInstance> held) : instance(std::move(held)) {}
  // If the instance is still inside when the last reference goes, it is quarantined, not
  // destroyed. An emptied owner does nothing here because abandon ignores null.
  ~ActivationOwner() { abandon(std::move(instance)); }
  ActivationOwner(const ActivationOwner&) = delete;
  ActivationOwner& operator=(const ActivationOwner&) = delete;

  // Taking under the mutex waits for a lifecycle job body that holds the same mutex while its
  // operation runs. Afterwards the owner is empty, so its destructor does nothing.
  std::unique_ptr<PluginInstance> take() {
    const std::lock_guard lock(mutex);
    return std::move(instance);
  }

  std::mutex mutex;
  std::unique_ptr<PluginInstance> instance;
};

PluginError state_failed(std::string message) {
  return {std::move(message), PluginErrorKind::StateFailed};
}

// Teardown on the main thread: destroy, then free, whatever destroy answered.
Expected<void, PluginError> destroy_and_free(std::unique_ptr<PluginInstance> instance) {
  // The destroy result is kept, but the instance is freed whether destroy succeeded or not.
  auto destroyed = instance->destroy();
  instance.reset();
  return destroyed;
}

}  // namespace

std::uint64_t abandoned_instance_count() {
  return g_abandoned.load(std::memory_order_relaxed);
}

MainThreadPluginInstance::MainThreadPluginInstance(std::shared_ptr<MainThreadExecutor> executor,
                                                   std::unique_ptr<PluginInstance> inner)
    : executor_(std::move(executor)), inner_(std::move(inner)) {}

MainThreadPluginInstance::~MainThreadPluginInstance() {
  // Moving the instance out first leaves inner_ empty for the rest of teardown.
  std::unique_ptr<PluginInstance> instance = std::move(inner_);
  if (!instance) return;
  // On the main thread the teardown runs inline, and its result is discarded.
  if (executor_->is_main_thread()) {
    static_cast<void>(destroy_and_free(std::move(instance)));
    return;
  }
  // Off the main thread, a job does the teardown. Because the owner is shared, a job the executor
  // drops unrun still quarantines the instance through the owner's destructor.
  auto owner = std::make_shared<ActivationOwner>(std::move(instance));
  const Status posted = executor_->execute(MainThreadJob([owner] {
    std::unique_ptr<PluginInstance> held = owner->take();
    // Once posting succeeded, only this job takes from the owner, so finding it empty is treated
    // as fatal.
    if (!held) fatal("VST3 drop lifecycle owner is present");
    static_cast<void>(destroy_and_free(std::move(held)));
  }));
  // Posting failed, so the instance is still in the owner; it is quarantined here instead of being
  // torn down on this thread.
  if (!posted) {
    log_line("[vst3] ", "dropped instance could not be posted to the main thread (" +
                            posted.error() + "); instance abandoned");
    abandon(owner->take());
  }
}

// Used by every forwarded call. It also fails fatally while a lifecycle call has moved the
// instance into its owner, because inner_ is empty for that whole time.
PluginInstance& MainThreadPluginInstance::live() const {
  if (!inner_) fatal(kAfterDestroy);
  return *inner_;
}

template <typename Operation>
Expected<void, PluginError> MainThreadPluginInstance::lifecycle_call(Operation operation) {
  if (!inner_) fatal(kAfterDestroy);
  // The instance leaves inner_ for the duration of the dispatch, so nothing on this object can
  // reach it while the job may be using it.
  auto owner = std::make_shared<ActivationOwner>(std::move(inner_));
  // None: the body found the owner empty (a caller that gave up took the instance back).
  auto dispatched =
      dispatch_to_main_thread(executor_.get(), kActivationLifecycle,
                              [owner, operation]() -> std::optional<Expected<void, PluginError>> {
                                // The mutex is held for the whole operation, so the caller's
                                // take() below cannot pull the instance out mid-call.
                                const std::lock_guard lock(owner->mutex);
                                if (!owner->instance) return std::nullopt;
                                return operation(*owner->instance);
                              });
  // Whether dispatch succeeded or failed, the caller then tries to reclaim the instance. If it
  // succeeds, a job that runs later finds the owner empty and returns nullopt.
  std::unique_ptr<PluginInstance> back = owner->take();
  // True only when the job ran and found no instance. A dispatch error leaves dispatched without a
  // value, so found_empty stays false.
  const bool found_empty = dispatched && !dispatched->has_value();
  // With the instance back, the outcome is chosen in order: a dispatch error becomes StateFailed
  // with the dispatch message, an empty owner becomes StateFailed, and otherwise the operation's
  // own result is returned.
  if (back) {
    inner_ = std::move(back);
    if (!dispatched) return Unexpected(state_failed(std::move(dispatched.error().message)));
    if (found_empty)
      return Unexpected(state_failed("VST3 main-thread activation owner was already taken"));
    return std::move(**dispatched);
  }
  if (found_empty)
    return Unexpected(state_failed("VST3 main-thread activation owner was already taken"));
  // Nothing came back and the job did not report an empty owner. The instance is counted as
  // abandoned, inner_ stays empty, and later forwarded calls are fatal.
  log_line("[vst3] ",
           "activation lifecycle left the instance with the main thread; quarantining this "
           "instance");
  g_abandoned.fetch_add(1, std::memory_order_relaxed);
  return Unexpected(state_failed("VST3 main-thread activation did not return the instance"));
}

Expected<void, PluginError> MainThreadPluginInstance::activate(std::uint32_t sample_rate,
                                                               std::uint32_t max_block_frames) {
  // The arguments are captured by value because the job lambda keeps its own copy of the
  // operation.
  return lifecycle_call([sample_rate, max_block_frames](PluginInstance& instance) {
    return instance.activate(sample_rate, max_block_frames);
  });
}

Expected<void, PluginError> MainThreadPluginInstance::activate_offline(
    std::uint32_t sample_rate, std::uint32_t max_block_frames) {
  return lifecycle_call([sample_rate, max_block_frames](PluginInstance& instance) {
    return instance.activate_offline(sample_rate, max_block_frames);
  });
}

Expected<void, PluginError> MainThreadPluginInstance::deactivate() {
  // Same main-thread path as activate, with no arguments to capture.
  return lifecycle_call([](PluginInstance& instance) { return instance.deactivate(); });
}

Expected<void, PluginError> MainThreadPluginInstance::destroy() {
  // An already-empty wrapper returns success, so a repeated destroy succeeds without dispatching.
  std::unique_ptr<PluginInstance> instance = std::move(inner_);
  if (!instance) return {};
  auto owner = std::make_shared<ActivationOwner>(std::move(instance));
  auto dispatched = dispatch_to_main_thread(executor_.get(), kDestroyLifecycle,
                                            [owner]() -> Expected<void, PluginError> {
                                              std::unique_ptr<PluginInstance> held = owner->take();
                                              // An owner that was already emptied counts as a
                                              // successful destroy.
                                              if (!held) return {};
                                              return destroy_and_free(std::move(held));
                                            });
  // On dispatch failure, take() may return the instance or null if the job already took it;
  // abandon handles both. The error is DestroyFailed, and its text embeds the StateFailed
  // rendering of the dispatch message.
  if (!dispatched) {
    abandon(owner->take());
    return Unexpected(PluginError{"VST3 main-thread destroy dispatch failed: " +
                                      state_failed(dispatched.error().message).to_string(),
                                  PluginErrorKind::DestroyFailed});
  }
  return std::move(*dispatched);
}

const plugin::PluginInstanceDescriptor& MainThreadPluginInstance::descriptor() const {
  // This and each forwarding method below run on the caller's thread with no dispatch and return
  // the inner instance's result unchanged.
  return live().descriptor();
}

plugin::PluginStatus MainThreadPluginInstance::process(plugin::PluginProcessRequest& request) {
  return live().process(request);
}

plugin::PluginStatus MainThreadPluginInstance::flush_parameters() {
  return live().flush_parameters();
}

Expected<std::vector<std::uint8_t>, PluginError> MainThreadPluginInstance::get_state() {
  return live().get_state();
}

Expected<void, PluginError> MainThreadPluginInstance::set_state(
    std::span<const std::uint8_t> state) {
  return live().set_state(state);
}

Expected<std::optional<std::vector<std::uint8_t>>, PluginError>
MainThreadPluginInstance::get_controller_state() {
  return live().get_controller_state();
}

Expected<void, PluginError> MainThreadPluginInstance::set_controller_state(
    std::span<const std::uint8_t> state) {
  return live().set_controller_state(state);
}

Expected<plugin::PluginStateBundle, PluginError> MainThreadPluginInstance::capture_state_bundle() {
  return live().capture_state_bundle();
}

Expected<void, PluginError> MainThreadPluginInstance::restore_state_bundle(
    const plugin::PluginStateBundle& bundle) {
  return live().restore_state_bundle(bundle);
}

std::shared_ptr<plugin::ParamValueBuffer> MainThreadPluginInstance::param_store() const {
  return live().param_store();
}

std::shared_ptr<plugin::ParamGestureQueue> MainThreadPluginInstance::param_change_queue() const {
  return live().param_change_queue();
}

bool MainThreadPluginInstance::set_param_at(std::uint32_t param_id, float value,
                                            std::uint32_t sample_offset) {
  return live().set_param_at(param_id, value, sample_offset);
}

void MainThreadPluginInstance::drop_waiting_param_changes() {
  live().drop_waiting_param_changes();
}

void MainThreadPluginInstance::drop_waiting_param_change(std::uint32_t param_id) {
  live().drop_waiting_param_change(param_id);
}

void MainThreadPluginInstance::pass_frames(std::uint32_t frames) {
  live().pass_frames(frames);
}

std::unique_ptr<plugin::PluginViewFactory> MainThreadPluginInstance::detach_view_factory() {
  return live().detach_view_factory();
}

}  // namespace daw::vst3
