/*
 * Runs the full mixdown export. The command takes the offline render gate, hands the project and
 * job to a blocking worker that writes the file and reports progress to the page, then reopens the
 * gate and maps the outcome to the reply. The cancel command only flips the shared flag that the
 * running worker watches.
 */
#include "korvanel/interface/mixdown_commands/mixdown_commands.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "korvanel/interface/mixdown_commands/mixdown_job.h"
#include "korvanel/runtime/mixdown/offline_render.h"
#include "korvanel/runtime/mixdown_progress.h"

namespace korvanel::interface::mixdown_commands {

using runtime::mixdown::MixdownRenderOutcome;

dispatch::Task<daw::Result<protocol::MixdownExportResult>> export_audio_mixdown_body(
    std::string path, project::Project project,
    std::optional<protocol::MixdownExportOptions> options, MixdownState& state,
    runtime::AudioEngineState& engine, infra::plugin::PluginHostState& plugin_host,
    dispatch::AppHandle& app) {
  // Fails with "already running" while any offline render holds the gate.
  auto started = start_offline_render_job(app, state, engine, plugin_host, options);
  if (!started) co_return daw::fail(std::move(started).error());
  MixdownGateRelease gate(started->running);
  // Kept because `*started` is moved into the worker; the reply reports this rate.
  const std::uint32_t sample_rate = started->sample_rate;

  // The application handle outlives every command; the reporter only borrows it.
  std::shared_ptr<daw::PageEventEmitter> emitter(std::shared_ptr<void>(), &app);
  // The job is named: GCC 12 mishandles temporaries inside a co_await expression.
  auto job = app.async_runtime().blocking(
      [job = std::move(*started), project = std::move(project), path,
       emitter = std::move(emitter)]() -> daw::Result<MixdownRenderOutcome> {
        // The request refers to the lambda's own copies of the project and job, which live until
        // the render returns.
        const runtime::mixdown::OfflineRenderRequest request{
            project.model,
            job.host,
            job.folders,
            job.sample_rate,
            job.options,
            std::filesystem::path(path),
            *job.cancel,
            runtime::MixdownProgressReporter(emitter),
            /*bounce=*/false,
            cached_clip_loader()};
        return runtime::mixdown::render_offline_mix(request);
      });
  auto outcome = co_await job;
  // Reopens the gate before the reply, so a render can start as soon as this one answers.
  gate.release();
  if (!outcome) co_return daw::fail("mixdown worker failed: " + outcome.error());
  daw::Result<MixdownRenderOutcome> rendered = std::move(outcome).value();
  if (!rendered) co_return daw::fail(std::move(rendered).error());
  // A cancelled render reports 0 total frames, whatever it had rendered.
  if (rendered->was_cancelled()) {
    co_return protocol::MixdownExportResult{protocol::MixdownStatus::cancelled, std::move(path), 0,
                                            sample_rate};
  }
  co_return protocol::MixdownExportResult{protocol::MixdownStatus::completed, std::move(path),
                                          rendered->total_frames, sample_rate};
}

daw::Status export_audio_mixdown_cancel_body(MixdownState& state) {
  // Checking `running` first keeps a cancel sent while idle from being left set, although the next
  // start clears the flag anyway.
  if (state.running()->load()) state.cancel()->store(true);
  return {};
}

}  // namespace korvanel::interface::mixdown_commands
