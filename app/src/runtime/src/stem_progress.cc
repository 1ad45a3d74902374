/*
 * Forwards each stem render progress report as a mixdown progress event. The fields are copied
 * into a protocol payload, built into a named event and emitted. With no emitter, or when the
 * event fails to build, the report is dropped, and the emit result is ignored.
 */
#include "korvanel/runtime/stem_progress.h"

#include "korvanel/protocol/mixdown_records.h"

namespace korvanel::runtime {

void StemProgressReporter::operator()(const StemProgress& progress) const {
  if (!emitter_) return;
  protocol::MixdownProgressPayload payload;
  payload.rendered_frames = progress.rendered_frames;
  payload.total_frames = progress.total_frames;
  payload.stem_index = progress.stem_index;
  payload.stem_count = progress.stem_count;
  payload.stem_name = progress.stem_name;
  auto event = protocol::mixdown_progress_event(payload);
  if (!event) return;
  (void)emitter_->emit(event->name, event->payload);
}

}  // namespace korvanel::runtime
