#include "korvanel/runtime/engine/recording_control.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/runtime/engine/transport_path.h"

namespace korvanel::runtime {

namespace tc = transport_command;
using daw::transport::TransportStatus;

namespace {

routing::InputPortTable copy_input_ports(AudioEngineState& audio) {
  auto table = audio.input_port_table()->lock();
  if (!table) return {};
  return **table;
}

// Where a take is kept: a punch range when both ends make one, a punch in alone, or the
// position the pre-roll plays into; nothing otherwise.
recording::TakeCommitSettings commit_settings(const engine_command::RecordingStart& request,
                                              double pre_roll, double position_before,
                                              const daw::transport::TransportState& transport) {
  recording::TakeCommitSettings settings;
  const auto& in = request.punch_in_beats;
  const auto& out = request.punch_out_beats;
  if (in && out && *in < *out) {
    settings.punch_in = *in;
    settings.punch_out = *out;
  } else if (in && !out) {
    settings.punch_in = *in;
  } else if (pre_roll > 0.0) {
    settings.punch_in = position_before;
  }
  settings.split_loop = request.split_loop_takes && transport.loop_enabled &&
                        transport.loop_start < transport.loop_end;
  settings.loop_start = transport.loop_start;
  settings.loop_end = transport.loop_end;
  return settings;
}

}  // namespace

EngineReply start_recording(const engine_command::RecordingStart& request,
                            EngineDispatchContext& context) {
  EngineSession& session = context.state.session;
  const double pre_roll = std::isfinite(request.pre_roll_beats) && request.pre_roll_beats > 0.0
                              ? request.pre_roll_beats
                              : 0.0;
  double position_before = session.transport().position;
  // Asked once the captures are in place. The inner commands leave the capture and the write
  // pass alone; with a pre-roll the take starts earlier and the punch in at the position the
  // play reached cuts the lead-in away at the commit.
  const auto begin_takes = [&]() -> TakeStart {
    session.record_mode = true;
    if (session.transport().status != TransportStatus::Playing) {
      apply_transport_command(tc::Play{}, context);
      position_before = session.transport().position;
      if (pre_roll > 0.0) {
        apply_transport_command(tc::Seek{std::max(session.transport().position - pre_roll, 0.0)},
                                context);
      }
    }
    return {session.transport().position, session.clock_position_samples()};
  };

  std::vector<CaptureRequest> requests;
  if (context.state.installed && context.state.installed->project) {
    requests = capture_requests_for(*context.state.installed->project);
  }
  const routing::InputPortTable ports = copy_input_ports(context.audio);
  const RecordingStartReport report = context.capture.start_recording(
      requests, begin_takes, context.input_factory, &ports, &context.audio.runtime_slot(),
      context.latency_registry);
  if (report.refused()) {
    std::string reasons;
    for (const std::string& reason : report.skipped) {
      if (!reasons.empty()) reasons += "; ";
      reasons += reason;
    }
    return daw::fail("recording not started: " + reasons);
  }
  // Also when the start was ignored: a second start retunes the running takes.
  context.capture.settings() =
      commit_settings(request, pre_roll, position_before, session.transport());
  return {};
}

void stop_recording(EngineDispatchContext& context) {
  (void)context.capture.stop_and_finalize_takes(context.input_factory,
                                                &context.audio.runtime_slot());
}

}  // namespace korvanel::runtime
