/*
 * Tests TransportRequestQueue, which turns queued transport notices and raw audio commands into
 * AudioCommands and submits them in order to a TransportCommandTarget. It also covers the
 * seconds-to-samples conversion and the MIDI sync items for starting and stopping. FakeTarget
 * accepts up to room_ commands and records their kinds. It stores a new position only if the
 * caller's seen value still matches, like a compare-and-set racing the audio callback. Refused
 * commands stay queued for a later flush, and a held burst is logged once.
 */
#include "korvanel/runtime/session/transport_requests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daw/core/log.h"

namespace korvanel::runtime {
namespace {

using daw::transport::TransportStatus;
namespace midi_out = daw::midi::midi_out;
using daw::midi::ClockTransport;

// An audio runtime whose ring takes `room` commands per turn.
class FakeTarget final : public TransportCommandTarget {
 public:
  bool running() const override { return running_; }
  std::uint32_t sample_rate() const override { return rate_; }
  // Reports Full without consuming the command once room_ is spent. Otherwise it advances
  // position_ by played_on_submit_, which models the callback rendering frames before the queue
  // stores its position.
  Outcome submit(AudioCommand& command) override {
    if (room_ == 0) return Outcome::Full;
    --room_;
    kinds_.push_back(command.kind());
    accepted_.push_back(std::move(command));
    position_ += played_on_submit_;
    return Outcome::Taken;
  }
  std::uint64_t transport_position() const override { return position_; }
  // If the position moved after the queue read `seen`, the store is dropped. Each successful store
  // is recorded with the count of commands accepted so far, which shows which command it followed.
  void store_transport_position(std::uint64_t samples, std::uint64_t seen) override {
    if (position_ != seen) return;
    position_ = samples;
    positions_.push_back({samples, accepted_.size()});
  }

  bool running_ = true;
  std::uint32_t rate_ = 48000;
  std::size_t room_ = 64;
  std::uint64_t position_ = 0;
  // Frames the callback plays between taking a command and the store after it.
  std::uint64_t played_on_submit_ = 0;
  std::vector<std::uint8_t> kinds_;
  std::vector<AudioCommand> accepted_;
  // Each stored position with the number of commands accepted when it was stored.
  std::vector<std::pair<std::uint64_t, std::size_t>> positions_;
};

// Values of AudioCommand::kind() for the commands these tests check.
constexpr std::uint8_t kPlayFrom = 1, kStop = 3, kSeek = 4, kReplaceBlock = 20, kEpoch = 22,
                       kTimeline = 23;

// Negative, NaN and infinite inputs give 0, and 1e300 saturates to the largest uint64. At 1 Hz,
// 2.5 s yields 3, so a half sample rounds up.
TEST(TransportRequests, SecondsBecomeSamples) {
  const struct {
    double seconds;
    std::uint32_t rate;
    std::uint64_t samples;
  } cases[] = {
      {1.5, 48000, 72000},
      {2.5, 1, 3},
      {-0.0, 48000, 0},
      {-1.0, 48000, 0},
      {std::nan(""), 48000, 0},
      {std::numeric_limits<double>::infinity(), 48000, 0},
      {1e300, 48000, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport_seconds_to_samples(c.seconds, c.rate), c.samples) << c.seconds;
  }
}

TEST(TransportRequests, NoticesBecomeTheirCommandsInOrder) {
  TransportRequestQueue queue;
  queue.push(TransportNotice::plain(TransportNoticeKind::Stop));
  queue.push(TransportNotice::play(4.0, 2.0));
  queue.push(TransportNotice::project_revision(9));
  queue.push(TransportNotice::process_timeline(daw::ProcessTimeline()));
  FakeTarget target;
  // Each notice becomes one command in push order. Only the play stores a position: its second
  // argument is seconds, 2.0 × 48000 = 96000, stored after 2 commands.
  EXPECT_EQ(queue.flush(target), 4u);
  EXPECT_EQ(target.kinds_, (std::vector<std::uint8_t>{kStop, kPlayFrom, kEpoch, kTimeline}));
  EXPECT_EQ(std::get<cmd::PlayFrom>(target.accepted_[1].payload).position, 96000u);
  EXPECT_EQ(std::get<cmd::SetMidiBlockEpoch>(target.accepted_[2].payload).epoch, 9u);
  EXPECT_NE(std::get<cmd::SetProcessTimeline>(target.accepted_[3].payload).timeline, nullptr);
  EXPECT_EQ(target.positions_, (std::vector<std::pair<std::uint64_t, std::size_t>>{{96000, 2}}));
}

// A callback that took the play and rendered a block before the store keeps its position:
// storing the play's own again would render that block twice.
TEST(TransportRequests, APositionTheCallbackPlayedOnFromIsNotStoredBack) {
  // The callback advanced to 256 after the play, so the store's seen value 0 no longer matches and
  // 256 is kept.
  TransportRequestQueue queue;
  queue.push(TransportNotice::play(4.0, 2.0));
  FakeTarget target;
  target.played_on_submit_ = 256;
  EXPECT_EQ(queue.flush(target), 1u);
  EXPECT_TRUE(target.positions_.empty());
  EXPECT_EQ(target.position_, 256u);
}

TEST(TransportRequests, AFullRingHoldsTheRestForTheNextTurnInOrder) {
  daw::LogCapture log;
  TransportRequestQueue queue;
  FakeTarget target;
  // With room for one command, only the first seek goes through. It stores 4.0 s × 48000 = 192000
  // after 1 command.
  target.room_ = 1;
  queue.push(TransportNotice::seek(8.0, 4.0));
  queue.push(TransportNotice::seek(2.0, 1.0));
  queue.push(TransportNotice::plain(TransportNoticeKind::Stop));
  queue.push_command(cmd::ReplaceMidiBlock{7, {}});
  const auto now = TransportRequestQueue::Clock::now();
  EXPECT_EQ(queue.flush(target, now), 1u);
  EXPECT_EQ(queue.waiting(), 3u);
  // The refused seek did not move the audio position.
  EXPECT_EQ(target.positions_, (std::vector<std::pair<std::uint64_t, std::size_t>>{{192000, 1}}));
  // A burst reports once.
  EXPECT_EQ(queue.flush(target, now), 0u);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("[engine] 3 transport commands held for the next turn"));

  target.room_ = 64;
  queue.push(TransportNotice::plain(TransportNoticeKind::Stop));
  // The three held commands and the new stop go in order. The second seek stores 1.0 s = 48000
  // when 2 commands have been accepted in total.
  EXPECT_EQ(queue.flush(target, now), 4u);
  EXPECT_EQ(target.kinds_, (std::vector<std::uint8_t>{kSeek, kSeek, kStop, kReplaceBlock, kStop}));
  EXPECT_EQ(target.positions_.back(), (std::pair<std::uint64_t, std::size_t>{48000, 2}));
  EXPECT_EQ(queue.waiting(), 0u);
}

// While the target is not running, nothing is submitted and the stop stays queued. It is sent on
// the first flush after the target runs again.
TEST(TransportRequests, AnAbsentRuntimeKeepsThemQueued) {
  daw::LogCapture log;
  TransportRequestQueue queue;
  FakeTarget target;
  target.running_ = false;
  queue.push(TransportNotice::plain(TransportNoticeKind::Stop));
  EXPECT_EQ(queue.flush(target), 0u);
  EXPECT_EQ(queue.waiting(), 1u);
  EXPECT_TRUE(log.contains("not running"));
  target.running_ = true;
  EXPECT_EQ(queue.flush(target), 1u);
  EXPECT_EQ(target.kinds_, std::vector<std::uint8_t>{kStop});
}

// A start from Stopped always sends the song position, then Start or Continue depending on the
// flag. From Paused, the position is sent only when the flag is set, followed by Continue. From
// Playing, nothing is sent. A stop always sends ResetClock, preceded by a transport Stop only when
// its flag is set.
TEST(TransportRequests, SyncItems) {
  using Items = std::vector<daw::midi::MidiOutCommand>;
  EXPECT_EQ(transport_sync_items_start(TransportStatus::Stopped, 0.0, false),
            (Items{midi_out::SongPosition{0.0}, midi_out::Transport{ClockTransport::Start}}));
  EXPECT_EQ(transport_sync_items_start(TransportStatus::Stopped, 4.0, true),
            (Items{midi_out::SongPosition{4.0}, midi_out::Transport{ClockTransport::Continue}}));
  EXPECT_EQ(transport_sync_items_start(TransportStatus::Paused, 4.0, false),
            (Items{midi_out::Transport{ClockTransport::Continue}}));
  EXPECT_EQ(transport_sync_items_start(TransportStatus::Paused, 2.0, true),
            (Items{midi_out::SongPosition{2.0}, midi_out::Transport{ClockTransport::Continue}}));
  EXPECT_TRUE(transport_sync_items_start(TransportStatus::Playing, 2.0, true).empty());
  EXPECT_EQ(transport_sync_items_stop(true),
            (Items{midi_out::Transport{ClockTransport::Stop}, midi_out::ResetClock{}}));
  EXPECT_EQ(transport_sync_items_stop(false), (Items{midi_out::ResetClock{}}));
}

}  // namespace
}  // namespace korvanel::runtime
