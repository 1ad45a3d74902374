#include "korvanel/project/shared_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::project {
namespace {

struct Note {
  std::string id;
  double beat = 0.0;
  bool operator==(const Note&) const = default;
};

TEST(SharedRecord, CopiesShareUntilOneIsChanged) {
  SharedRecord<Note> original(Note{"a", 1.0});
  SharedRecord<Note> copy = original;
  EXPECT_TRUE(copy.same_record(original));
  EXPECT_FALSE(original.is_unique());

  copy.mutate().beat = 2.0;

  EXPECT_FALSE(copy.same_record(original));
  EXPECT_TRUE(original.is_unique());
  EXPECT_TRUE(copy.is_unique());
  EXPECT_EQ(original->beat, 1.0);
  EXPECT_EQ(copy->beat, 2.0);
}

TEST(SharedRecord, TheOnlyHolderChangesInPlace) {
  SharedRecord<Note> record(Note{"a", 1.0});
  const Note* before = &record.get();
  record.mutate().beat = 3.0;
  EXPECT_EQ(&record.get(), before);
}

TEST(SharedRecord, AnEmptyHandleReadsAsTheDefaultRecord) {
  SharedRecord<Note> empty;
  EXPECT_EQ(empty.get(), Note{});
  EXPECT_TRUE(empty.is_unique());
  empty.mutate().id = "made";
  EXPECT_EQ(empty->id, "made");

  SharedRecord<Note> moved_from(Note{"x", 0.0});
  SharedRecord<Note> taker = std::move(moved_from);
  EXPECT_EQ(taker->id, "x");
}

TEST(SharedRecord, EqualityComparesContentsNotHolders) {
  SharedRecord<Note> a(Note{"n", 1.0});
  SharedRecord<Note> b(Note{"n", 1.0});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, SharedRecord<Note>(Note{"n", 2.0}));
  // A NaN is unequal even to the record that holds it.
  SharedRecord<Note> nan(Note{"n", std::nan("")});
  SharedRecord<Note> same = nan;
  EXPECT_NE(nan, same);
}

// Many threads copy and drop handles of one record while one of them edits its own copy; the
// count must come back to exactly one holder, and the edits of other threads' copies must
// never reach the shared record.
TEST(SharedRecord, HolderCountStaysExactAcrossThreads) {
  SharedRecord<Note> shared(Note{"shared", 1.0});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 20000; ++i) {
        SharedRecord<Note> copy = shared;
        if (i % 100 == t) copy.mutate().beat = i;
        SharedRecord<Note> again = copy;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_TRUE(shared.is_unique());
  EXPECT_EQ(shared->beat, 1.0);
}

}  // namespace
}  // namespace korvanel::project
