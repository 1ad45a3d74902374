#pragma once

// A compiled event list that states share and that a clip edit changes without copying it.
//
// A project of a million notes compiles to a few million events, each carrying its clip's id
// (and often a target's) as text: copying the list for a one-clip edit costs hundreds of
// milliseconds, far beyond one engine turn. So the list is immutable and shared: a full
// compile is the base, and each clip edit adds the clip's new events as a patch that also hides
// the clip's events in the base. The whole list is merged once, the first time a caller reads
// it, and later edits start from that merged list.
//
// The merge order is the one of editing the list itself: the clip's old events leave, its new
// ones go in after the events they tie with (a stable sort of the list with them appended), and
// patches tie in the order they were made. Events without a clip id are never hidden.
//
// When no other list holds the base any more (the state patched was replaced, as an install
// does), the merge moves the base's events instead of copying them.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace korvanel::runtime {

template <typename Event, typename Before>
class SharedEventList {
 public:
  using value_type = Event;
  using size_type = std::size_t;
  using const_iterator = const Event*;
  using iterator = const Event*;

  SharedEventList() = default;
  // The list as compiled, in order.
  SharedEventList(std::vector<Event> events)  // NOLINT(google-explicit-constructor)
      : body_(std::make_shared<Body>(std::make_shared<std::vector<Event>>(std::move(events)))) {}

  // The whole list; merged on the first read after an edit.
  const std::vector<Event>& events() const {
    if (!body_) return empty_list();
    if (body_->patches.empty()) return *body_->base;
    return *body_->merged_list();
  }
  operator const std::vector<Event>&() const { return events(); }  // NOLINT

  const Event* begin() const { return events().data(); }
  const Event* end() const { return begin() + size(); }
  const Event* data() const { return begin(); }
  std::size_t size() const { return events().size(); }
  bool empty() const { return events().empty(); }
  const Event& operator[](std::size_t index) const { return events()[index]; }

  // The events of one clip, in order. Reads a patched clip without merging the list.
  std::vector<Event> clip_events(std::string_view clip_id) const {
    if (body_ && !body_->merged_ready()) {
      for (auto patch = body_->patches.rbegin(); patch != body_->patches.rend(); ++patch) {
        if ((*patch)->clip_id == clip_id) return (*patch)->events;
      }
    }
    std::vector<Event> found;
    for (const Event& event : events()) {
      if (event.clip_id && *event.clip_id == clip_id) found.push_back(event);
    }
    return found;
  }

  // The list with the events of `clip_id` replaced by `events` (that clip's, in order). Costs
  // the new events and one pointer per clip edited since the last merge.
  SharedEventList with_clip(std::string clip_id, std::vector<Event> events) const {
    auto body = std::make_shared<Body>(empty_base());
    if (body_) {
      // A merge taking the base over waits until the new patch holds it too, and the other
      // way round.
      const std::lock_guard lock(body_->mutex);
      if (body_->patches.empty()) {
        body->base = body_->base;
      } else if (body_->merged_ready()) {
        body->base = body_->merged;
      } else {
        body->base = body_->base;
        body->patches.reserve(body_->patches.size() + 1);
        for (const auto& patch : body_->patches) {
          if (patch->clip_id != clip_id) body->patches.push_back(patch);
        }
      }
    }
    body->patches.push_back(
        std::make_shared<const ClipPatch>(ClipPatch{std::move(clip_id), std::move(events)}));
    SharedEventList next;
    next.body_ = std::move(body);
    return next;
  }

  // Clip edits not yet merged into the whole list.
  std::size_t pending_patches() const {
    return body_ && !body_->merged_ready() ? body_->patches.size() : 0;
  }

  // Comparing does not merge: a list with patches pending is walked in its merged order, so an
  // install comparing the playing state with a new one never pays for that state's merge.
  friend bool operator==(const SharedEventList& a, const SharedEventList& b) {
    if (a.body_ == b.body_) return true;
    if (a.merge_pending()) return a.equals_unmerged(b.events());
    if (b.merge_pending()) return b.equals_unmerged(a.events());
    return a.events() == b.events();
  }
  friend bool operator==(const SharedEventList& a, const std::vector<Event>& b) {
    return a.merge_pending() ? a.equals_unmerged(b) : a.events() == b;
  }

 private:
  bool merge_pending() const {
    return body_ && !body_->patches.empty() && !body_->merged_ready();
  }

  bool equals_unmerged(const std::vector<Event>& other) const {
    std::size_t at = 0;
    const bool whole =
        body_->visit([&](const Event& event) { return at < other.size() && event == other[at++]; });
    return whole && at == other.size();
  }

  struct ClipPatch {
    std::string clip_id;
    std::vector<Event> events;
  };

  struct Body {
    explicit Body(std::shared_ptr<std::vector<Event>> list) : base(std::move(list)) {}

    bool merged_ready() const { return ready.load(std::memory_order_acquire); }

    const std::shared_ptr<std::vector<Event>>& merged_list() const {
      std::call_once(once, [this] {
        const std::lock_guard lock(mutex);
        merged = std::make_shared<std::vector<Event>>(merge(base.use_count() == 1));
        base = empty_base();
        ready.store(true, std::memory_order_release);
      });
      return merged;
    }

    bool hidden(const std::optional<std::string>& clip_id,
                const std::unordered_set<std::string_view>& ids) const {
      if (!clip_id) return false;
      if (patches.size() <= 8) {
        return std::any_of(patches.begin(), patches.end(),
                           [&](const auto& patch) { return patch->clip_id == *clip_id; });
      }
      return ids.contains(*clip_id);
    }

    // The patched clips' ids (for more clips than the short search serves) and their new events
    // in merge order.
    struct Added {
      std::unordered_set<std::string_view> ids;
      std::vector<const Event*> events;
    };
    Added added_events() const {
      Added added;
      for (const auto& patch : patches) {
        if (patches.size() > 8) added.ids.insert(patch->clip_id);
        for (const Event& event : patch->events)
          added.events.push_back(&event);
      }
      // Patches in the order they were made, each already in order: a stable sort keeps the
      // later patch after the earlier at ties.
      std::stable_sort(added.events.begin(), added.events.end(),
                       [](const Event* a, const Event* b) { return Before{}(*a, *b); });
      return added;
    }

    // Calls `fn` with each event of the whole list in merged order, without building it, until
    // `fn` answers false; answers whether it went through.
    template <typename Fn>
    bool visit(Fn&& fn) const {
      const std::lock_guard lock(mutex);  // a merge taking the base over waits
      if (merged_ready()) {
        return std::all_of(merged->begin(), merged->end(), fn);
      }
      const Added added = added_events();
      auto next = added.events.begin();
      for (const Event& event : *base) {
        if (hidden(event.clip_id, added.ids)) continue;
        while (next != added.events.end() && Before{}(**next, event)) {
          if (!fn(**next++)) return false;
        }
        if (!fn(event)) return false;
      }
      return std::all_of(next, added.events.end(), [&](const Event* event) { return fn(*event); });
    }

    std::vector<Event> merge(bool take_base) const {
      const Added prepared = added_events();
      const auto& ids = prepared.ids;
      const auto& added = prepared.events;
      std::vector<Event> out;
      out.reserve(base->size() + added.size());
      auto next = added.begin();
      for (Event& event : *base) {
        if (hidden(event.clip_id, ids)) continue;
        while (next != added.end() && Before{}(**next, event))
          out.push_back(**next++);
        if (take_base) {
          out.push_back(std::move(event));
        } else {
          out.push_back(event);
        }
      }
      for (; next != added.end(); ++next)
        out.push_back(**next);
      return out;
    }

    // Read only, but taken over by the merge when this body is its last holder.
    mutable std::shared_ptr<std::vector<Event>> base;
    // In the order they were made; at most one per clip.
    std::vector<std::shared_ptr<const ClipPatch>> patches;
    mutable std::mutex mutex;
    mutable std::once_flag once;
    mutable std::atomic<bool> ready{false};
    mutable std::shared_ptr<std::vector<Event>> merged;
  };

  static const std::vector<Event>& empty_list() {
    static const std::vector<Event> empty;
    return empty;
  }
  // Never taken over: the static holds it too.
  static std::shared_ptr<std::vector<Event>> empty_base() {
    static const auto empty = std::make_shared<std::vector<Event>>();
    return empty;
  }

  std::shared_ptr<const Body> body_;
};

}  // namespace korvanel::runtime
