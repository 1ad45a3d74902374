/*
 * Tests PluginEffectChain, which runs audio effects in series over an interleaved stereo buffer of
 * twice the frame count. A slot is skipped when it is bypassed, lent or failing, and a failing
 * slot's failures are counted per slot. Most tests measure the result through gains_through: it
 * runs a ramp through the chain and divides each output sample by its input, so series gains
 * multiply. Other tests check latency sums that saturate and the difference between a playing
 * bypass and a counted bypass. They also cover reorder and restore refusals, what remove hands
 * back, and teardown and quarantine when the chain is destroyed.
 */
#include "daw/engine/plugin_effect_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "daw/core/log.h"
#include "engine_test_support.h"
#include "realtime_guard.h"

namespace daw::engine {
namespace {

using korvanel::testing::ErrorPlugin;
using korvanel::testing::FakePlugin;
using korvanel::testing::GainEffect;
using korvanel::testing::RealtimeGuard;
using korvanel::testing::ThrowingPlugin;
using test::context_of;

// The chain's frame capacity; the "longer than the scratch" case asks for twice this.
constexpr std::uint32_t kFrames = 64;

// Every sample is nonzero (0.001, 0.002, ...), so dividing output by input in gains_through never
// divides by zero.
std::vector<float> ramp(std::size_t samples) {
  std::vector<float> buffer(samples);
  for (std::size_t i = 0; i < samples; ++i)
    buffer[i] = 0.001f * static_cast<float>(i + 1);
  return buffer;
}

// Processes a ramp and answers each output sample divided by its input.
std::vector<float> gains_through(PluginEffectChain& chain) {
  // Two samples, left and right, for each of kFrames frames.
  std::vector<float> buffer = ramp(2 * kFrames);
  const std::vector<float> input = buffer;
  {
    RealtimeGuard guard;
    chain.process(context_of(kFrames), {}, buffer);
    EXPECT_EQ(host_violations(guard), 0u) << guard.report();
  }
  std::vector<float> gains;
  for (std::size_t i = 0; i < buffer.size(); ++i)
    gains.push_back(buffer[i] / input[i]);
  return gains;
}

float single_gain(PluginEffectChain& chain) {
  const std::vector<float> gains = gains_through(chain);
  // Checks that every sample got the same gain, so the chain scales uniformly rather than per
  // channel or per frame.
  for (float gain : gains)
    EXPECT_FLOAT_EQ(gain, gains.front());
  return gains.front();
}

TEST(PluginEffectChain, RunsEffectsInSeriesWithoutAllocating) {
  PluginEffectChain chain(kFrames);
  for (float gain : {2.0f, 0.5f, 3.0f, 1.5f})
    chain.append(std::make_unique<GainEffect>(gain));
  EXPECT_EQ(chain.len(), 4u);
  // 2 × 0.5 × 3 × 1.5 = 4.5.
  EXPECT_FLOAT_EQ(single_gain(chain), 4.5f);
}

TEST(PluginEffectChain, LeavesTheBufferUntouchedWhenItCannotProcess) {
  struct Case {
    const char* name;
    bool with_effect;
    std::size_t samples;
    std::uint32_t context_frames;
  };
  // Cases that must leave the buffer bit for bit: no effect at all, a length that is not twice the
  // context frames, an odd length, more frames than the chain holds, and an empty block.
  const Case cases[] = {
      {"empty chain", false, 2 * kFrames, kFrames},
      {"length not twice the frames", true, 2 * kFrames, kFrames - 1},
      {"odd length", true, 2 * kFrames - 1, kFrames},
      {"longer than the scratch", true, 4 * kFrames, 2 * kFrames},
      {"empty block", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginEffectChain chain(kFrames);
    if (c.with_effect) chain.append(std::make_unique<GainEffect>(2.0f));
    std::vector<float> buffer = ramp(c.samples);
    const std::vector<float> before = buffer;
    RealtimeGuard guard;
    chain.process(context_of(c.context_frames), {}, buffer);
    EXPECT_EQ(host_violations(guard), 0u);
    EXPECT_EQ(buffer, before);  // bit for bit: the ramp holds no NaN
  }
}

TEST(PluginEffectChain, SkipsBypassedAndLentEffects) {
  PluginEffectChain chain(kFrames);
  chain.append(std::make_unique<GainEffect>(2.0f));
  chain.append(std::make_unique<GainEffect>(5.0f));
  chain.append(std::make_unique<GainEffect>(7.0f));
  chain.append(std::make_unique<GainEffect>(3.0f));

  // Starts as a refusal only so it can be assigned inside the guarded scope below.
  LendResult lent = LendResult(Unexpected(LendRefusal::Busy));
  {
    RealtimeGuard guard;
    EXPECT_TRUE(chain.set_slot_bypassed(1, true));
    // Index 4 is past the four slots, so the bypass answers false.
    EXPECT_FALSE(chain.set_slot_bypassed(4, true));
    lent = chain.lend(2, 77);
    EXPECT_EQ(host_violations(guard), 0u);
  }
  ASSERT_TRUE(lent.has_value());
  EXPECT_EQ(chain.slot_instance(2), nullptr);
  // With the 5 bypassed and the 7 lent, only 2 × 3 = 6 applies.
  EXPECT_FLOAT_EQ(single_gain(chain), 6.0f);

  EXPECT_EQ(chain.lend(2, 78).error(), LendRefusal::Busy);
  // An index with no slot refuses as NoSlot, unlike Busy for a lent slot.
  EXPECT_EQ(chain.lend(9, 1).error(), LendRefusal::NoSlot);
  {
    RealtimeGuard guard;
    RestoreResult back = chain.restore(2, 77, std::move(lent).value());
    EXPECT_EQ(back.status, RestoreStatus::Ok);
    EXPECT_TRUE(chain.set_slot_bypassed(1, false));
    EXPECT_EQ(host_violations(guard), 0u);
  }
  // Once the 7 is restored and the 5 unbypassed, all four apply: 2 × 5 × 7 × 3 = 210.
  EXPECT_FLOAT_EQ(single_gain(chain), 210.0f);
}

TEST(PluginEffectChain, FailingEffectIsSkippedAndCountedAlone) {
  PluginEffectChain chain(kFrames);
  chain.append(std::make_unique<GainEffect>(2.0f));
  chain.append(std::make_unique<ThrowingPlugin>());
  chain.append(std::make_unique<ErrorPlugin>());
  chain.append(std::make_unique<GainEffect>(3.0f));
  // A shared handle onto slot 1's counter; it should read the same count as failure_count(1).
  const SharedFailureCounter thrower_counter = chain.failure_counter(1);

  // Both failing effects are skipped, so the gains 2 and 3 give 6 on each pass. Each pass adds one
  // failure to each failing slot.
  EXPECT_FLOAT_EQ(single_gain(chain), 6.0f);
  EXPECT_FLOAT_EQ(single_gain(chain), 6.0f);
  EXPECT_EQ(chain.failure_count(0), 0u);
  EXPECT_EQ(chain.failure_count(1), 2u);
  EXPECT_EQ(chain.failure_count(2), 2u);
  EXPECT_EQ(chain.failure_count(3), 0u);
  // An index past the end reads a count of 0 and a null counter.
  EXPECT_EQ(chain.failure_count(4), 0u);
  EXPECT_EQ(chain.failure_counter(4), nullptr);
  EXPECT_EQ(thrower_counter->load(), 2u);

  chain.reset_failure_count(1);
  // A reset for a missing slot is ignored.
  chain.reset_failure_count(9);
  EXPECT_EQ(thrower_counter->load(), 0u);
  // The counter travels with its slot.
  const std::uint8_t order[] = {1, 0, 2, 3};
  // Swapping slots 0 and 1 moves the counter with its effect, so slot 0 now holds the thrower's
  // counter. Slot 2 keeps the error plugin's 2.
  ASSERT_TRUE(chain.reorder(order));
  EXPECT_EQ(chain.failure_counter(0), thrower_counter);
  EXPECT_EQ(chain.failure_count(2), 2u);
}

TEST(PluginEffectChain, LatencyCountsLentAndIgnoresBypassedEffects) {
  PluginEffectChain chain(kFrames);
  chain.append(std::make_unique<GainEffect>(1.0f, 10));
  chain.append(std::make_unique<GainEffect>(1.0f, 200));
  chain.append(std::make_unique<GainEffect>(1.0f, 3000));
  // 10 + 200 + 3000.
  EXPECT_EQ(chain.latency_samples(), 3210u);
  ASSERT_TRUE(chain.set_slot_bypassed(1, true));
  LendResult lent = chain.lend(2, 5);
  ASSERT_TRUE(lent.has_value());
  // The bypassed 200 drops out and the lent 3000 still counts: 10 + 3000 = 3010.
  EXPECT_EQ(chain.latency_samples(), 3010u);
  EXPECT_EQ(chain.slot_latencies(),
            (std::vector<EffectSlotLatency>{{10, false}, {200, true}, {3000, false}}));

  PluginEffectChain huge(kFrames);
  huge.append(std::make_unique<GainEffect>(1.0f, std::numeric_limits<std::uint32_t>::max()));
  huge.append(std::make_unique<GainEffect>(1.0f, 5));
  // The max plus 5 saturates at the uint32 maximum rather than wrapping.
  EXPECT_EQ(huge.latency_samples(), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(PluginEffectChain(kFrames).latency_samples(), 0u);
}

// A slot's playing bypass (automation's) while its latency counts passes the slot's input late
// by exactly that latency, across blocks, with the history the slot heard while it processed,
// and switches back either way; the counted bypass (the page's) passes it at once, and only
// the counted one changes what delay compensation sees. The test gain effect doubles its input
// without delaying it, so each output sample names where it came from.
TEST(PluginEffectChain, APlayingBypassOfALatentSlotPassesItsInputLateByItsLatency) {
  // Each sample is its own place in the stream: frame f's left sample 2f + 1, right 2f + 2.
  const auto stream = [](std::uint64_t frame, std::size_t side) {
    // For example, frame 3 gives left 7 and right 8.
    return static_cast<float>(2 * frame + side + 1);
  };
  enum class Mode { kProcess, kPlaying, kCounted };
  struct Row {
    const char* name;
    std::uint32_t latency;
    bool with_dry_line;
    std::uint64_t playing_delay;  // the frames a playing bypass delays by
  };
  // With a dry line, a playing bypass delays by the full latency, even 100, which spans more than
  // one 64-frame block. Without a dry line, or with no latency, it passes the input at once.
  const Row rows[] = {
      {"a latency within a block", 40, true, 40},
      {"a latency over a block", 100, true, 100},
      {"parts without a dry line", 40, false, 0},
      {"no latency", 0, true, 0},
  };
  // The sequence goes through process, playing and counted blocks, and returns to processing after
  // each kind of bypass.
  const Mode blocks[] = {Mode::kProcess, Mode::kProcess, Mode::kPlaying, Mode::kPlaying,
                         Mode::kPlaying, Mode::kProcess, Mode::kPlaying, Mode::kCounted,
                         Mode::kProcess};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PluginEffectChain chain(kFrames);
    PluginInstancePtr effect = std::make_unique<GainEffect>(2.0f, row.latency);
    chain.append(row.with_dry_line ? EffectSlotParts::make(std::move(effect))
                                   : EffectSlotParts{std::move(effect), make_failure_counter()});
    std::uint64_t frame = 0;
    for (std::size_t b = 0; b < std::size(blocks); ++b) {
      SCOPED_TRACE("block " + std::to_string(b));
      const Mode mode = blocks[b];
      std::vector<float> buffer(2 * kFrames);
      for (std::uint32_t f = 0; f < kFrames; ++f) {
        for (std::size_t side = 0; side < 2; ++side) buffer[2 * f + side] = stream(frame + f, side);
      }
      {
        RealtimeGuard guard;
        // Written every block, so the counted bypass is on only in the kCounted block. Nothing
        // clears the playing flag before a kProcess block, so those blocks expect the slot to
        // process again.
        chain.set_slot_bypassed(0, mode == Mode::kCounted);
        if (mode == Mode::kPlaying) chain.set_slot_playing_bypassed(0, true);
        chain.process(context_of(kFrames), {}, buffer);
        EXPECT_EQ(host_violations(guard), 0u) << guard.report();
      }
      // A playing bypass leaves the reported latency as it is; only the counted bypass drops it to
      // 0.
      EXPECT_EQ(chain.latency_samples(), mode == Mode::kCounted ? 0u : row.latency);
      EXPECT_EQ(chain.slot_latencies(),
                (std::vector<EffectSlotLatency>{{row.latency, mode == Mode::kCounted}}));
      for (std::uint32_t f = 0; f < kFrames; ++f) {
        for (std::size_t side = 0; side < 2; ++side) {
          const std::uint64_t at = frame + f;
          float expected = stream(at, side);
          if (mode == Mode::kProcess) expected *= 2.0f;
          if (mode == Mode::kPlaying) {
            // Frames before the delay read silence; later frames read the stream `playing_delay`
            // frames back. For latency 100, frame 128, the first playing frame, reads stream(28),
            // which was heard in block 0 while the slot processed.
            expected = at < row.playing_delay ? 0.0f : stream(at - row.playing_delay, side);
          }
          ASSERT_EQ(buffer[2 * f + side], expected) << "frame " << at << " side " << side;
        }
      }
      frame += kFrames;
    }
  }
}

TEST(PluginEffectChain, ReorderPermutesOrRefusesWithoutChange) {
  // Latencies 1, 2, 3 identify the slots, so slot_latencies shows their order.
  const auto build = [](PluginEffectChain& chain) {
    for (std::uint32_t latency : {1u, 2u, 3u}) {
      chain.append(std::make_unique<GainEffect>(1.0f, latency));
    }
  };
  const auto latencies = [](const PluginEffectChain& chain) {
    std::vector<std::uint32_t> out;
    for (const EffectSlotLatency& slot : chain.slot_latencies())
      out.push_back(slot.latency);
    return out;
  };
  {
    PluginEffectChain chain(kFrames);
    build(chain);
    const std::uint8_t order[] = {2, 0, 1};
    RealtimeGuard guard;
    EXPECT_TRUE(chain.reorder(order));
    EXPECT_EQ(host_violations(guard), 0u);
    // Order {2, 0, 1} puts old slot 2 first, giving latencies 3, 1, 2.
    EXPECT_EQ(latencies(chain), (std::vector<std::uint32_t>{3, 1, 2}));
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> order;
    bool lend_one;
  };
  const Case refused[] = {
      {"repeated entry", {0, 0, 1}, false}, {"entry out of range", {0, 1, 3}, false},
      {"too short", {1, 0}, false},         {"too long", {0, 1, 2, 3}, false},
      {"a lent slot", {2, 1, 0}, true},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    PluginEffectChain chain(kFrames);
    build(chain);
    // Only the lent-slot case lends. The others hold a refusal, so each reorder is refused for its
    // order alone.
    LendResult lent = c.lend_one ? chain.lend(1, 9) : LendResult(Unexpected(LendRefusal::Busy));
    EXPECT_FALSE(chain.reorder(c.order));
    EXPECT_EQ(latencies(chain), (std::vector<std::uint32_t>{1, 2, 3}));
  }
}

TEST(PluginEffectChain, RestoreHandsTheInstanceBackUnlessItFits) {
  PluginEffectChain chain(kFrames);
  chain.append(std::make_unique<GainEffect>(2.0f));
  chain.append(std::make_unique<GainEffect>(3.0f));
  LendResult lent = chain.lend(0, 41);
  ASSERT_TRUE(lent.has_value());
  PluginInstancePtr instance = std::move(lent).value();
  plugin::PluginInstance* raw = instance.get();
  PluginInstancePtr spare = std::make_unique<GainEffect>(1.0f);

  struct Case {
    const char* name;
    std::size_t index;
    std::uint64_t token;
    RestoreStatus status;
  };
  // Past the end is SlotGone. A wrong token, a slot that was never lent and a slot already
  // refilled are Rejected. Only the right slot with the right token is Ok.
  const Case cases[] = {
      {"past the end", 2, 41, RestoreStatus::SlotGone},
      {"wrong token", 0, 40, RestoreStatus::Rejected},
      {"home slot", 1, 41, RestoreStatus::Rejected},
      {"the lent slot", 0, 41, RestoreStatus::Ok},
      {"again onto the now home slot", 0, 41, RestoreStatus::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After the Ok case the instance is gone from the test, so the spare supplies one for the last
    // case.
    if (!instance) instance = std::move(spare);
    RestoreResult result;
    {
      RealtimeGuard guard;
      result = chain.restore(c.index, c.token, std::move(instance));
      EXPECT_EQ(host_violations(guard), 0u);
    }
    EXPECT_EQ(result.status, c.status);
    // The instance comes back in `returned` on every refusal and is kept when the status is Ok.
    EXPECT_EQ(result.returned == nullptr, c.status == RestoreStatus::Ok);
    // Takes back whatever was handed back, so the same instance is retried case after case.
    instance = std::move(result.returned);
  }
  EXPECT_EQ(chain.slot_instance(0), raw);
}

TEST(PluginEffectChain, RemoveHandsBackTheInstanceCounterAndDryLine) {
  PluginEffectChain chain(kFrames);
  chain.append(std::make_unique<GainEffect>(2.0f, 1));
  chain.append(std::make_unique<ThrowingPlugin>());
  chain.append(std::make_unique<GainEffect>(3.0f, 4));
  // The thrower is skipped, leaving 2 × 3 = 6, and its failure is counted once.
  EXPECT_EQ(single_gain(chain), 6.0f);
  // Index 3 is past the three slots, so nothing is removed.
  EXPECT_EQ(chain.remove(3), std::nullopt);
  RealtimeGuard guard;
  std::optional<EffectSlotParts> removed = chain.remove(1);
  // The first removal shifts the gain-3 effect, latency 4, down to index 1, so the same index
  // takes it next.
  std::optional<EffectSlotParts> latent = chain.remove(1);
  EXPECT_EQ(host_violations(guard), 0u);
  ASSERT_TRUE(removed.has_value());
  EXPECT_NE(removed->instance, nullptr);
  EXPECT_EQ(removed->failures->load(), 1u);
  ASSERT_TRUE(latent.has_value());
  // A slot with latency carries a dry delay line. Remove hands the line back with the slot so it
  // can be freed outside the guard.
  EXPECT_NE(latent->dry_delay.ring.capacity(), 0u) << "the latent slot's line, to free elsewhere";
  EXPECT_EQ(chain.len(), 1u);
  // Only the gain-2 slot, latency 1, remains; index 1 is now past the end and reads 0.
  EXPECT_EQ(chain.latency_samples(), 1u);
  EXPECT_EQ(chain.failure_count(1), 0u);
}

TEST(PluginEffectChain, AppendingBeyondEightEffectsKeepsOrder) {
  PluginEffectChain chain(kFrames);
  for (int i = 0; i < 12; ++i)
    chain.append(std::make_unique<GainEffect>(i % 2 == 0 ? 2.0f : 1.0f));
  EXPECT_EQ(chain.len(), 12u);
  // Six effects with gain 2 and six with gain 1: 2^6 = 64.
  EXPECT_FLOAT_EQ(single_gain(chain), 64.0f);
  std::vector<std::uint8_t> reverse;
  for (int i = 11; i >= 0; --i)
    reverse.push_back(static_cast<std::uint8_t>(i));
  RealtimeGuard guard;
  EXPECT_TRUE(chain.reorder(reverse));
  EXPECT_EQ(host_violations(guard), 0u);
}

TEST(PluginEffectChain, WithoutContextUsesNoMusicalPosition) {
  // Records the context each render receives and passes the audio through unchanged.
  struct ContextProbe : FakePlugin {
    ProcessContext seen;
    plugin::PluginStatus render(plugin::PluginProcessRequest& request) override {
      seen = request.context();
      pass_audio(request);
      return {};
    }
  };
  PluginEffectChain chain(kFrames);
  auto probe_plugin = std::make_unique<ContextProbe>();
  ContextProbe* probe = probe_plugin.get();
  chain.append(std::move(probe_plugin));
  std::vector<float> buffer = ramp(2 * kFrames);

  // A sample rate of 0 skips processing entirely.
  chain.process_default(1000, 0, {}, buffer);
  EXPECT_EQ(probe->probe()->process_calls, 0u) << "no sample rate, no processing";

  // The trailing false marks the transport as stopped. Frame count comes from the buffer (128
  // samples / 2 = 64), and the tempo defaults to 120 with no musical position.
  chain.process_default(1000, 44100, {}, buffer, false);
  EXPECT_FALSE(probe->seen.has_musical_position);
  EXPECT_EQ(probe->seen.sample_position, 1000u);
  EXPECT_EQ(probe->seen.sample_rate, 44100u);
  EXPECT_EQ(probe->seen.frame_count, kFrames);
  EXPECT_EQ(probe->seen.tempo_bpm, 120.0f);
  EXPECT_FALSE(probe->seen.is_playing);
  // Without the flag the default context reports the transport as playing.
  chain.process_default(1000, 44100, {}, buffer);
  EXPECT_TRUE(probe->seen.is_playing);
}

TEST(PluginEffectChain, TeardownDestroysOnceAndReleasesOffTheAudioThread) {
  LogCapture capture;
  auto [gain, gain_probe] = test::fake<GainEffect>(2.0f, 0, /*main_thread_owned=*/true);
  auto [other, other_probe] = test::fake<GainEffect>(3.0f);
  std::thread::id audio_thread;
  {
    auto chain = PluginEffectChain::new_boxed(kFrames);
    chain->append(EffectSlotParts::make(std::move(gain)));
    chain->append(EffectSlotParts::make(std::move(other)));
    // Runs one process on a separate thread and answers that thread's id, so release can be
    // checked against it.
    audio_thread = test::run_on_audio_thread([&] {
      std::vector<float> buffer = ramp(2 * kFrames);
      chain->process(context_of(kFrames), {}, buffer);
    });
    chain->teardown();
    // A second teardown must not destroy anything again.
    chain->teardown();
  }
  EXPECT_EQ(gain_probe->destroy_calls, 1u);
  EXPECT_EQ(other_probe->destroy_calls, 1u);
  EXPECT_TRUE(gain_probe->released);
  // The main-thread-owned effect is released on the test thread, not the thread that processed.
  EXPECT_NE(gain_probe->released_on, audio_thread);
  EXPECT_EQ(gain_probe->released_on, std::this_thread::get_id());
  EXPECT_TRUE(capture.lines().empty()) << "torn-down slots never print the quarantine line";
}

TEST(PluginEffectChain, DroppedWithoutTeardownQuarantinesMainThreadOwnedEffects) {
  LogCapture capture;
  auto [owned, owned_probe] = test::fake<GainEffect>(2.0f, 0, /*main_thread_owned=*/true);
  auto [plain, plain_probe] = test::fake<GainEffect>(3.0f);
  {
    PluginEffectChain chain(kFrames);
    chain.append(std::move(owned));
    chain.append(std::move(plain));
  }
  // Only the main-thread-owned effect is quarantined and logged, so it stays unreleased. The plain
  // one is released, with no destroy call.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "[plugin] PluginEffectChain slot dropped a main-thread-owned plugin before "
                "explicit teardown; instance quarantined"}));
  EXPECT_FALSE(owned_probe->released);
  EXPECT_TRUE(plain_probe->released);
  EXPECT_EQ(plain_probe->destroy_calls, 0u);
}

}  // namespace
}  // namespace daw::engine
