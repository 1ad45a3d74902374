#include "korvanel/runtime/shared_event_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace korvanel::runtime {
namespace {

struct Event {
  std::optional<std::string> clip_id;
  int time = 0;
  int serial = 0;  // tells events at one time apart
  bool operator==(const Event&) const = default;
};

struct ByTime {
  bool operator()(const Event& a, const Event& b) const { return a.time < b.time; }
};

using List = SharedEventList<Event, ByTime>;

// The edit done on a plain list: the clip's events out, the new ones appended, a stable sort.
std::vector<Event> edited(std::vector<Event> list, const std::string& clip,
                          const std::vector<Event>& added) {
  std::erase_if(list, [&](const Event& e) { return e.clip_id == clip; });
  list.insert(list.end(), added.begin(), added.end());
  std::stable_sort(list.begin(), list.end(), ByTime{});
  return list;
}

std::vector<Event> clip_events(std::mt19937& random, const std::string& clip, int& serial) {
  std::vector<Event> events;
  const int count = static_cast<int>(random() % 5);
  for (int i = 0; i < count; ++i)
    events.push_back({clip, static_cast<int>(random() % 8), serial++});
  std::stable_sort(events.begin(), events.end(), ByTime{});
  return events;
}

TEST(SharedEventList, PatchesReadAsTheSameEditsOnAPlainList) {
  // Up to a dozen clips edited many times, also more clips at once than the short search
  // serves; reads now and then merge the list, which later patches start from.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    int serial = 0;
    std::vector<Event> plain;
    for (int clip = 0; clip < 12; ++clip) {
      const auto events = clip_events(random, "c" + std::to_string(clip), serial);
      plain.insert(plain.end(), events.begin(), events.end());
    }
    plain.push_back({std::nullopt, 3, serial++});
    std::stable_sort(plain.begin(), plain.end(), ByTime{});

    List list(plain);
    for (int step = 0; step < 30; ++step) {
      const std::string clip = "c" + std::to_string(random() % 14);
      const auto events = clip_events(random, clip, serial);
      const List before = list;
      const std::vector<Event> before_plain = plain;
      list = list.with_clip(clip, events);
      plain = edited(plain, clip, events);
      if (random() % 4 == 0) {
        ASSERT_EQ(list, plain);  // walked in merged order, not merged
        ASSERT_EQ(list.events(), plain);
      }
      EXPECT_EQ(list.clip_events(clip), events);
      EXPECT_EQ(before, before_plain);  // the list patched is unchanged
    }
    EXPECT_EQ(list, plain);
    EXPECT_EQ(list.size(), plain.size());
  }
}

TEST(SharedEventList, CopiesShareAndAnEmptyListTakesPatches) {
  const List empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
  const List one = empty.with_clip("c", {{"c", 1, 0}});
  EXPECT_EQ(one, (std::vector<Event>{{"c", 1, 0}}));
  const List none = one.with_clip("c", {});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(one.size(), 1u);

  const List base(std::vector<Event>{{"a", 1, 0}, {"b", 2, 1}});
  const List copy = base;
  EXPECT_EQ(copy.data(), base.data());
  const List patched = base.with_clip("a", {{"a", 5, 2}});
  EXPECT_EQ(patched.pending_patches(), 1u);
  EXPECT_EQ(patched.clip_events("a"), (std::vector<Event>{{"a", 5, 2}}));
  EXPECT_EQ(patched.pending_patches(), 1u);
  // Comparing walks the patched list without merging it; reading it whole merges it.
  EXPECT_EQ(patched, (std::vector<Event>{{"b", 2, 1}, {"a", 5, 2}}));
  EXPECT_NE(patched, (std::vector<Event>{{"b", 2, 1}}));
  EXPECT_NE(patched, (std::vector<Event>{{"b", 2, 1}, {"a", 5, 2}, {"c", 6, 3}}));
  EXPECT_EQ(patched, List(std::vector<Event>{{"b", 2, 1}, {"a", 5, 2}}));
  EXPECT_EQ(List(std::vector<Event>{{"b", 2, 1}, {"a", 5, 2}}), patched);
  EXPECT_EQ(patched.pending_patches(), 1u);
  EXPECT_EQ(patched.size(), 2u);
  EXPECT_EQ(patched.pending_patches(), 0u);
  EXPECT_EQ(patched, (std::vector<Event>{{"b", 2, 1}, {"a", 5, 2}}));
}

TEST(SharedEventList, AMergeTakesOverABaseNoOtherListHolds) {
  const std::vector<Event> plain = {{"a", 1, 0}, {"b", 2, 1}, {std::nullopt, 2, 2}, {"c", 3, 3}};
  std::optional<List> installed(plain);
  const List left = installed->with_clip("a", {{"a", 2, 4}});
  const List right = installed->with_clip("c", {});
  installed.reset();
  // The two patches share the base: the first merge copies it, the second takes it over.
  EXPECT_EQ(left.events(), edited(plain, "a", {{"a", 2, 4}}));
  EXPECT_EQ(right.events(), edited(plain, "c", {}));
  EXPECT_EQ(left.events(), edited(plain, "a", {{"a", 2, 4}}));
  // Patches made from a merged list start from it.
  const List next = right.with_clip("b", {{"b", 0, 5}});
  EXPECT_EQ(next, edited(edited(plain, "c", {}), "b", {{"b", 0, 5}}));
  EXPECT_EQ(right, edited(plain, "c", {}));
}

}  // namespace
}  // namespace korvanel::runtime
