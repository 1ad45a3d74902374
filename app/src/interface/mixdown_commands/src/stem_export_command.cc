/*
 * Runs the stem export: it takes the gate, renders the stems on a blocking worker that sends
 * progress to the page, then reopens the gate and answers with the stems list. It follows the
 * mixdown command step by step, except that the cancelled state is a field of the outcome.
 */
#include <filesystem>
#include <memory>
#include <utility>

#include "korvanel/interface/mixdown_commands/mixdown_commands.h"
#include "korvanel/interface/mixdown_commands/mixdown_job.h"
#include "korvanel/runtime/mixdown/stem_export.h"
#include "korvanel/runtime/stem_progress.h"

namespace korvanel::interface::mixdown_commands {

dispatch::Task<daw::Result<protocol::StemsExportResult>> export_track_stems_body(
    std::string dir, project::Project project,
    std::optional<protocol::MixdownExportOptions> options, MixdownState& state,
    runtime::AudioEngineState& engine, infra::plugin::PluginHostState& plugin_host,
    dispatch::AppHandle& app) {
  auto started = start_offline_render_job(app, state, engine, plugin_host, options);
  if (!started) co_return daw::fail(std::move(started).error());
  // Any early return below releases the gate when this guard is destroyed.
  MixdownGateRelease gate(started->running);
  const std::uint32_t sample_rate = started->sample_rate;

  // The application handle outlives every command; the reporter only borrows it.
  std::shared_ptr<daw::PageEventEmitter> emitter(std::shared_ptr<void>(), &app);
  // The job is named: GCC 12 mishandles temporaries inside a co_await expression.
  auto job = app.async_runtime().blocking(
      [job = std::move(*started), project = std::move(project), dir,
       emitter = std::move(emitter)]() -> daw::Result<runtime::mixdown::StemExportOutcome> {
        // The request refers to the worker's own copies of the project and job, which live until
        // render_stems returns.
        const runtime::mixdown::StemExportRequest request{
            project.model,       job.host,
            job.folders,         job.sample_rate,
            job.options,         std::filesystem::path(dir),
            *job.cancel,         runtime::StemProgressReporter(emitter),
            cached_clip_loader()};
        return runtime::mixdown::render_stems(request);
      });
  auto outcome = co_await job;
  // Reopens the gate as soon as the worker is done, before the reply is built.
  gate.release();
  // An error here means the blocking worker itself failed, not the stems render.
  if (!outcome) co_return daw::fail("stems worker failed: " + outcome.error());
  daw::Result<runtime::mixdown::StemExportOutcome> rendered = std::move(outcome).value();
  if (!rendered) co_return daw::fail(std::move(rendered).error());
  // Unlike the mixdown, a cancelled stem export still returns whatever stems the outcome lists.
  co_return protocol::StemsExportResult{
      rendered->cancelled ? protocol::MixdownStatus::cancelled : protocol::MixdownStatus::completed,
      std::move(dir), std::move(rendered->stems), sample_rate};
}

}  // namespace korvanel::interface::mixdown_commands
