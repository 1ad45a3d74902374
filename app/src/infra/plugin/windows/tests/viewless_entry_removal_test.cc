// Forgetting a removed instance's window entry only once no editor view is left in it.

#include <gtest/gtest.h>

#include <stdexcept>

#include "korvanel/infra/plugin/plugin_window_registry.h"

namespace korvanel::infra::plugin {

// Reaches the registry's private entries_ and poisons its lock by throwing while holding it.
struct PluginWindowRegistryTestAccess {
  static void poison_registry(PluginWindowRegistry& registry) {
    try {
      auto held = registry.entries_.lock_ignoring_poison();
      throw std::runtime_error("fails while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

// A view that is open until the test takes it away; it draws nothing.
class OpenView final : public daw::plugin::PluginView {
 public:
  daw::plugin::PluginViewSize size() const override { return {320, 200}; }
  daw::Expected<void, daw::plugin::PluginError> resize(std::int32_t, std::int32_t) override {
    return {};
  }
  bool can_resize() const override { return false; }
  bool set_content_scale(float) override { return false; }
  std::shared_ptr<daw::plugin::PluginFrameHandle> frame_handle() const override { return {}; }
  void set_host_resizing(bool) override {}
  void close() override {}
};

// Builds a record from the label, a handle owning an OpenView, and a stop flag that is not set.
EditorViewRecord open_view(const std::string& label) {
  return {label, std::make_shared<PluginViewHandle>(std::make_unique<OpenView>()),
          std::make_shared<ViewStopFlag>(false)};
}

// Throwing while the slot's lock is held leaves that lock poisoned.
void poison(ViewRecordSlot& slot) {
  try {
    auto held = slot.lock_ignoring_poison();
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST(ViewlessEntryRemoval, AnEntryWithAViewStaysUntilTheViewIsGone) {
  struct Case {
    bool own_window;  // else inline
  };
  // Runs once for the own-window slot and once for the inline slot, since a view in either must
  // keep the entry.
  for (const Case c : {Case{true}, Case{false}}) {
    PluginWindowRegistry registry;
    registry.register_instance(4242, "inst-1", "track-1", nullptr);
    const auto entry = registry.get_entry(4242);
    ASSERT_NE(entry, nullptr);
    ViewRecordSlot& slot = c.own_window ? entry->opened : entry->inline_view;
    ASSERT_TRUE(replace_view_record(slot, open_view("plugin-4242")));

    // A view still in the slot keeps the entry registered.
    EXPECT_FALSE(registry.remove_viewless_entry(4242));
    EXPECT_EQ(registry.get_entry(4242), entry);  // the same shared entry for every caller

    slot.lock_ignoring_poison()->reset();  // the view was closed
    EXPECT_TRUE(registry.remove_viewless_entry(4242));
    EXPECT_EQ(registry.get_entry(4242), nullptr);
    // The entry is already gone, so a second removal reports false.
    EXPECT_FALSE(registry.remove_viewless_entry(4242));
  }
}

TEST(ViewlessEntryRemoval, UnknownIdsAndPoisonedLocksKeepEverything) {
  PluginWindowRegistry registry;
  // An unknown id is neither found nor removed.
  EXPECT_EQ(registry.get_entry(1), nullptr);
  EXPECT_FALSE(registry.remove_viewless_entry(1));

  registry.register_instance(2, "inst-2", "track-1", nullptr);
  poison(registry.get_entry(2)->inline_view);
  // A poisoned view slot refuses the removal, and the entry stays registered.
  EXPECT_FALSE(registry.remove_viewless_entry(2));
  EXPECT_NE(registry.get_entry(2), nullptr);

  registry.register_instance(3, "inst-3", "track-1", nullptr);
  PluginWindowRegistryTestAccess::poison_registry(registry);
  // With the registry's own lock poisoned, removal reports false and lookups find nothing, even
  // though id 3 was registered.
  EXPECT_FALSE(registry.remove_viewless_entry(3));
  EXPECT_EQ(registry.get_entry(3), nullptr);  // unreadable
}

}  // namespace
}  // namespace korvanel::infra::plugin
