#pragma once

// What the stretchers over a library share. The libraries take any amount of input and hand
// out output in bursts (an analysis hop or a spliced sequence at a time), while the caller
// asks for exact frame counts; StretchOutputFifo sits between the two:
//   - a new stream (reset or seek) starts empty; once the seek's pre-roll has gone through,
//     the FIFO keeps a cushion of its newest frames, silence in front if fewer came;
//   - every call takes exactly the requested frames. Until the library's first output of a
//     stream, calls are answered with silence and the cushion is kept; the first output gets
//     more silence in front, so that its call and the cushion are both covered. A later call
//     that finds fewer frames than it asks for gets silence for the rest, counted as an
//     underrun;
//   - when full, the oldest frames give way.
// The FIFO's smoothed distance from its cushion tells the stretcher how much to correct the
// library's speed so that the FIFO neither runs dry nor grows.
//
// Allocated at construction; nothing else allocates.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/audio_graph/time_stretcher.h"

namespace daw::audio_graph {

class StretchOutputFifo {
 public:
  // The most fill_correction() asks for: the libraries run within the caller's speeds
  // widened by this share.
  static constexpr double kMaxCorrection = 0.05;

  // A capacity not above the cushion is a broken invariant. The capacity should hold the
  // cushion, the largest call and the library's largest burst.
  StretchOutputFifo(std::uint64_t cushion_frames, std::uint64_t capacity_frames);

  // Forgets every frame; the library's first output is awaited again.
  void restart();
  // Ends a reset or a seek's pre-roll: keeps the newest cushion of frames, silence in front
  // of them if fewer came. Output that came since the restart ends the wait for it.
  void keep_cushion();

  // One contiguous run of room at the write end for up to `frames` frames (shorter where the
  // ring wraps), made by dropping the oldest frames when needed. Frames written to it count
  // once committed.
  std::span<float> write_run(std::uint64_t frames);
  void commit(std::uint64_t frames);
  // Interleaves two planes into the FIFO.
  void push(const float* left, const float* right, std::uint64_t frames);

  // Overwrites every whole frame of `output` (see above).
  void serve(std::span<float> output);

  // The share by which the library should cut its output, from −kMaxCorrection to
  // kMaxCorrection: positive when the FIFO has stayed more than `slack_above` cushions above
  // its cushion, negative when more than `slack_below` cushions below, else 0.
  double fill_correction(double slack_below, double slack_above) const;

  bool awaiting_output() const { return awaiting_output_; }
  std::uint64_t cushion_frames() const { return cushion_; }
  std::uint64_t level() const { return level_; }
  // Calls after the library's first output that found fewer frames than asked. Zero in
  // normal use.
  std::uint64_t underruns() const { return underruns_; }

 private:
  static constexpr std::uint64_t kChannels = TimeStretcher::kChannels;

  void drop_oldest(std::uint64_t frames);
  void pop(float* destination, std::uint64_t frames);
  // Keeps the newest `frames` frames, padding with silence in front when there are fewer.
  void keep_last(std::uint64_t frames);

  std::uint64_t cushion_ = 0;
  std::uint64_t capacity_ = 0;
  std::vector<float> frames_;  // interleaved ring
  std::uint64_t read_ = 0;
  std::uint64_t level_ = 0;
  bool received_ = false;  // output came since the restart
  bool awaiting_output_ = true;
  // Smoothed distance of the level from the cushion, in frames.
  double fill_error_ = 0.0;
  std::uint64_t underruns_ = 0;
};

// Hands a process call to `piece` in pieces of at most `max_output_frames` output frames
// (at least one piece, so that input with no output still goes through). Piece k ends at
// output frame e_k and takes the input up to floor(e_k × n / m), the last piece the rest.
// Pieces hold whole frames; a trailing odd float of either buffer is left alone.
template <typename Piece>
void split_stretch_call(std::span<const float> input, std::span<float> output,
                        std::uint64_t max_output_frames, Piece&& piece) {
  constexpr std::uint64_t kChannels = TimeStretcher::kChannels;
  const std::uint64_t in_frames = input.size() / kChannels;
  const std::uint64_t out_frames = output.size() / kChannels;
  const std::uint64_t step = std::max<std::uint64_t>(max_output_frames, 1);
  std::uint64_t in_done = 0;
  std::uint64_t out_done = 0;
  do {
    const std::uint64_t out_end = std::min(out_frames, out_done + step);
    std::uint64_t in_end = in_frames;
    if (out_end < out_frames) {
      in_end = std::min(in_frames, static_cast<std::uint64_t>(static_cast<long double>(out_end) *
                                                              in_frames / out_frames));
    }
    piece(input.subspan(in_done * kChannels, (in_end - in_done) * kChannels),
          output.subspan(out_done * kChannels, (out_end - out_done) * kChannels));
    in_done = in_end;
    out_done = out_end;
  } while (out_done < out_frames);
}

}  // namespace daw::audio_graph
