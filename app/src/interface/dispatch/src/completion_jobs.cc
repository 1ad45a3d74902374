#include "korvanel/interface/dispatch/completion_jobs.h"

namespace korvanel::interface::dispatch {
namespace {

UniqueFunction<daw::Status()> in_turn(std::unique_ptr<ClipTurn> turn,
                                      UniqueFunction<daw::Status()> apply) {
  return [turn = std::move(turn), apply = std::move(apply)]() mutable {
    const std::unique_ptr<ClipTurn> held = std::move(turn);
    held->wait();
    return apply();
  };
}

}  // namespace

Task<daw::Status> await_clip_shape_job(AsyncRuntime& runtime, ClipTurnLock& turns,
                                       std::string_view clip_id,
                                       UniqueFunction<daw::Status()> apply) {
  return run_blocking_job(runtime, kClipShapeJobFailure,
                          in_turn(turns.take_turn(clip_id), std::move(apply)));
}

Task<daw::Status> await_clip_placement_job(AsyncRuntime& runtime, ClipTurnLock& turns,
                                           std::string_view clip_id,
                                           UniqueFunction<daw::Status()> apply) {
  return run_blocking_job(runtime, kClipPlacementJobFailure,
                          in_turn(turns.take_turn(clip_id), std::move(apply)));
}

}  // namespace korvanel::interface::dispatch
