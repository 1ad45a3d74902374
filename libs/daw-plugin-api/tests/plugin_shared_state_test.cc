/*
 * Tests ParamValueBuffer, a fixed-size array of parameter values, each with a changed flag, plus a
 * total write count, and ParamGestureQueue, a bounded queue of marks that pair a parameter id with
 * a flag. A host write sets a slot's changed flag and a UI write clears it, yet both count toward
 * change_count; take_changed reads the flag and clears it. Indices past the end read as zero and
 * are refused without counting. The queue refuses pushes once full until drain empties it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "daw/plugin_api/param_gesture_queue.h"
#include "daw/plugin_api/param_value_buffer.h"

namespace daw::plugin {
namespace {

TEST(ParamValueBuffer, HostAndUiWritesSetAndClearTheChangedFlag) {
  ParamValueBuffer buffer(3);
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_EQ(buffer.get(1), 0.0f);
  EXPECT_EQ(buffer.change_count(), 0u);

  EXPECT_TRUE(buffer.set_from_host(1, 0.25f));
  EXPECT_EQ(buffer.get(1), 0.25f);
  EXPECT_TRUE(buffer.is_changed(1));
  EXPECT_EQ(buffer.change_count(), 1u);

  EXPECT_TRUE(buffer.set_from_ui(1, 0.75f));
  EXPECT_EQ(buffer.get(1), 0.75f);
  // The UI write clears the flag that the host write set, yet still counts as a change.
  EXPECT_FALSE(buffer.is_changed(1));
  EXPECT_EQ(buffer.change_count(), 2u);

  EXPECT_TRUE(buffer.set_from_host(2, 1.0f));
  // take_changed returns the flag and clears it, so a second take is false.
  EXPECT_TRUE(buffer.take_changed(2));
  EXPECT_FALSE(buffer.take_changed(2));
  EXPECT_FALSE(buffer.is_changed(2));
}

TEST(ParamValueBuffer, PastTheEndReadsZeroAndWritesNothing) {
  ParamValueBuffer buffer(2);
  EXPECT_EQ(buffer.get(2), 0.0f);
  EXPECT_FALSE(buffer.set_from_host(2, 0.5f));
  EXPECT_FALSE(buffer.set_from_ui(7, 0.5f));
  EXPECT_FALSE(buffer.is_changed(2));
  EXPECT_FALSE(buffer.take_changed(2));
  EXPECT_EQ(buffer.change_count(), 0u);

  // A zero-sized buffer has no valid index at all, not even 0.
  ParamValueBuffer empty(0);
  EXPECT_EQ(empty.get(0), 0.0f);
  EXPECT_FALSE(empty.set_from_host(0, 1.0f));
}

TEST(ParamValueBuffer, ReaderOnAnotherThreadSeesEveryWriteCounted) {
  ParamValueBuffer buffer(4);
  // The writer is joined before the read, so this checks the count after 1000 host writes over
  // four slots, not a read made while they run.
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i)
      (void)buffer.set_from_host(static_cast<std::size_t>(i % 4), 0.5f);
  });
  writer.join();
  EXPECT_EQ(buffer.change_count(), 1000u);
}

TEST(ParamGestureQueue, RefusesThe1025thMarkUntilDrained) {
  ParamGestureQueue queue;
  EXPECT_TRUE(queue.drain().empty());
  // The loop fills the queue exactly; one more push fails until drain, which returns the marks in
  // push order.
  for (std::uint32_t i = 0; i < kParamGestureRoom; ++i) {
    ASSERT_TRUE(queue.push(i, (i % 2) == 1));
  }
  EXPECT_FALSE(queue.push(5000, false));
  const std::vector<ParamGestureMark> marks = queue.drain();
  ASSERT_EQ(marks.size(), kParamGestureRoom);
  EXPECT_EQ(marks.front(), (ParamGestureMark{0, false}));
  EXPECT_EQ(marks[1], (ParamGestureMark{1, true}));
  EXPECT_EQ(marks.back().param_id, kParamGestureRoom - 1);
  // After a drain, pushes work again and the next drain holds only that mark.
  EXPECT_TRUE(queue.push(5000, true));
  EXPECT_EQ(queue.drain(), (std::vector<ParamGestureMark>{{5000, true}}));
}

}  // namespace
}  // namespace daw::plugin
