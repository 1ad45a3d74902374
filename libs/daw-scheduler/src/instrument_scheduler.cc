#include "daw/scheduler/instrument_scheduler.h"

#include <algorithm>
#include <limits>

#include "daw/core/saturating.h"

namespace daw::scheduler {
namespace {

constexpr std::uint64_t kMaxFrames = std::numeric_limits<std::uint32_t>::max();
// Up to this many runs a window's merge scans the run heads instead of keeping a heap.
constexpr std::size_t kLinearMergeRuns = 6;

// Index of the first entry at or after `end`, searched from `from` outward: a window takes
// few entries of a long list, so this stays near the read position.
std::size_t first_at_or_after(std::span<const ScheduleEntry> entries, std::size_t from,
                              std::uint64_t end) {
  std::size_t low = from;
  std::size_t step = 1;
  while (low + step < entries.size() && entries[low + step].time < end) {
    low += step;
    step *= 2;
  }
  const std::size_t high = std::min(entries.size(), low + step);
  return low + 1 + entries_before(entries.subspan(low + 1, high - low - 1), end);
}

// Queues a note-on for every note the list prefix leaves sounding, at the seek position.
void chase(std::span<const ScheduleEntry> prefix, std::uint64_t position,
           std::vector<ScheduleEntry>& pending) {
  for (const SoundingNote& note : sounding_notes(prefix)) {
    pending.push_back(
        {position, 0, midi::MidiMessage::note_on(note.channel, note.key, note.velocity)});
  }
}

// Writes one message into an instrument's block: sent earlier by delay and latency, late ones
// at the block's first frame.
class BlockWriter {
 public:
  BlockWriter(midi::MidiEventBlock& block, HeldNoteTable& held, std::uint64_t window_start,
              std::uint64_t window_end, std::uint64_t latency)
      : block_(block),
        held_(held),
        window_start_(window_start),
        window_end_(window_end),
        last_offset_(std::min(window_end - window_start, kMaxFrames) - 1),
        latency_(latency) {}

  // False, with nothing counted, when the message is due only after the window.
  bool write(const ScheduleEntry& entry) {
    const std::uint64_t shifted =
        saturating_sub(entry.time, saturating_add(std::uint64_t{entry.delay}, latency_));
    if (shifted >= window_end_) return false;
    held_.apply(entry.message);
    const std::uint64_t offset = shifted > window_start_ ? shifted - window_start_ : 0;
    const midi::MidiEvent event{entry.message,
                                static_cast<std::uint32_t>(std::min(offset, last_offset_))};
    if (block_.size() < block_.capacity() &&
        (block_.empty() || block_.events().back().frame_offset <= event.frame_offset)) {
      block_.push_in_order(event);  // in order and within the room: where insert_sorted puts it
    } else {
      // A full block keeps what its overflow policy chooses; the count above stays either way.
      (void)block_.insert_sorted(event);
    }
    return true;
  }

 private:
  midi::MidiEventBlock& block_;
  HeldNoteTable& held_;
  std::uint64_t window_start_;
  std::uint64_t window_end_;
  std::uint64_t last_offset_;
  std::uint64_t latency_;
};

}  // namespace

std::size_t InstrumentScheduler::InstrumentState::entry_count() const {
  std::size_t count = unclipped.entries.size();
  for (const ClipList& clip : clips)
    count += clip.entries.size();
  return count;
}

void InstrumentScheduler::InstrumentState::add(const ScheduledEvent& event) {
  const std::optional<ScheduleEntry> entry = schedule_entry_of(event);
  if (!entry) return;
  if (!event.clip_id) {
    unclipped.entries.push_back(*entry);
    return;
  }
  auto [found, inserted] = clip_index.try_emplace(*event.clip_id, clips.size());
  if (inserted) {
    clips.emplace_back();
    clips.back().clip_id = *event.clip_id;
  }
  clips[found->second].entries.push_back(*entry);
}

std::vector<ScheduleEntry> InstrumentScheduler::InstrumentState::merged() const {
  std::vector<ScheduleEntry> entries;
  entries.reserve(entry_count());
  entries.insert(entries.end(), unclipped.entries.begin(), unclipped.entries.end());
  for (const ClipList& clip : clips)
    entries.insert(entries.end(), clip.entries.begin(), clip.entries.end());
  // Stable: at equal keys the earlier list goes first, as when a window merges them.
  std::stable_sort(entries.begin(), entries.end(), entry_before);
  return entries;
}

void InstrumentScheduler::InstrumentState::settle() {
  settle_schedule_list(unclipped.entries);
  for (ClipList& clip : clips)
    settle_schedule_list(clip.entries);
}

InstrumentScheduler::InstrumentScheduler() : tempo_map_(TempoMap::constant(120.0)) {}

const InstrumentScheduler::InstrumentState* InstrumentScheduler::find(
    std::string_view instrument_track_id) const {
  const auto found = instruments_.find(instrument_track_id);
  return found == instruments_.end() ? nullptr : &found->second;
}

InstrumentScheduler::InstrumentState* InstrumentScheduler::find(
    std::string_view instrument_track_id) {
  const auto found = instruments_.find(instrument_track_id);
  return found == instruments_.end() ? nullptr : &found->second;
}

InstrumentScheduler::InstrumentState& InstrumentScheduler::state_for(
    std::string_view instrument_track_id) {
  if (InstrumentState* state = find(instrument_track_id)) return *state;
  return instruments_.try_emplace(std::string(instrument_track_id)).first->second;
}

void InstrumentScheduler::size_render_room(const InstrumentState& state) {
  runs_.reserve(std::max(runs_.capacity(), state.clips.size() + 1));
}

void InstrumentScheduler::load_schedule(std::span<const ScheduledEvent> events, double position,
                                        const TempoMap& tempo_map, std::uint32_t sample_rate) {
  // Held counts stay: they are what the instruments really hold, whatever the new schedule.
  for (auto& [id, state] : instruments_) {
    state.unclipped = {};
    state.clips.clear();
    state.clip_index.clear();
    state.pending.clear();
  }
  tempo_map_ = tempo_map;
  sample_rate_ = sample_rate;

  for (const ScheduledEvent& event : events) {
    if (const EventTarget::Instrument* instrument = event.instrument()) {
      state_for(instrument->track_id).add(event);
    }
  }
  for (auto& [id, state] : instruments_) {
    state.settle();
    size_render_room(state);
  }
  reset_positions(tempo_map_.quarters_to_samples(position, sample_rate_), false);
}

void InstrumentScheduler::seek_quarters(double position) {
  seek_samples(tempo_map_.quarters_to_samples(position, sample_rate_), false);
}

void InstrumentScheduler::seek_samples(std::uint64_t position, bool reset_only) {
  for (auto& [id, state] : instruments_)
    state.held.clear();
  reset_positions(position, !reset_only);
}

void InstrumentScheduler::reset_positions(std::uint64_t position, bool chase_notes) {
  for (auto& [id, state] : instruments_) {
    state.pending.clear();
    ScheduleList& unclipped = state.unclipped;
    unclipped.cursor = entries_before(unclipped.entries, position);
    if (chase_notes) {
      chase(std::span(unclipped.entries).first(unclipped.cursor), position, state.pending);
    }
    // Chasing works per list: a note-off of one clip does not end a note of another.
    for (ClipList& clip : state.clips) {
      clip.cursor = entries_before(clip.entries, position);
      if (chase_notes) chase(std::span(clip.entries).first(clip.cursor), position, state.pending);
    }
  }
}

void InstrumentScheduler::render_window(std::uint64_t window_start, std::uint32_t frames,
                                        std::span<const InstrumentBinding> instruments,
                                        std::uint64_t block_tag, LatencyLookupRef latency_of,
                                        bool clamp, std::uint64_t clamp_end,
                                        InstrumentBlockList& out) {
  const std::uint64_t window_end = saturating_add(window_start, std::uint64_t{frames});
  if (window_end <= window_start || instruments.empty()) return;
  const std::size_t count = instruments.size();
  const std::size_t first = next_instrument_ % count;
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t index = (first + step) % count;
    if (out.full()) {
      // Those left out go first next time; their messages wait, and arrive late.
      next_instrument_ = index;
      return;
    }
    const InstrumentBinding& instrument = instruments[index];
    const std::uint64_t latency = latency_of(instrument.runtime_id);
    InstrumentBlock& slot = out.prepare_next();
    if (render_instrument(instrument.track_id, window_start, window_end, latency, block_tag, clamp,
                          clamp_end, slot.block)) {
      slot.window_start = window_start;
      slot.runtime_id = instrument.runtime_id;
      slot.kind = InstrumentBlockKind::Rendered;
      out.commit_next();
    }
  }
  next_instrument_ = first;
}

bool InstrumentScheduler::render_instrument(std::string_view instrument_track_id,
                                            std::uint64_t window_start, std::uint64_t window_end,
                                            std::uint64_t latency, std::uint64_t block_tag,
                                            bool clamp, std::uint64_t clamp_end,
                                            midi::MidiEventBlock& block) {
  InstrumentState* state = find(instrument_track_id);
  if (state == nullptr || !state->has_lists() || window_end <= window_start) return false;

  std::uint64_t collect_end = saturating_add(window_end, latency);
  if (clamp) collect_end = std::min(collect_end, clamp_end);

  ensure_block_room(block);
  block.clear();
  block.set_window(window_start,
                   static_cast<std::uint32_t>(std::min(window_end - window_start, kMaxFrames)));
  block.set_generation(block_tag);
  BlockWriter writer(block, state->held, window_start, window_end, latency);

  // Queued messages first; one due only after this window waits for the next.
  std::size_t kept = 0;
  for (const ScheduleEntry& entry : state->pending) {
    if (!writer.write(entry)) state->pending[kept++] = entry;
  }
  state->pending.resize(kept);

  // Each list's due entries form a run in event order; merging the runs (ties to the earlier
  // list) gives the event order of all of them without sorting.
  runs_.clear();
  auto take_run = [&](ScheduleList& list, std::size_t order) {
    const std::span<const ScheduleEntry> entries = list.entries;
    if (list.cursor >= entries.size() || entries[list.cursor].time >= collect_end) return;
    const std::size_t stop = first_at_or_after(entries, list.cursor, collect_end);
    runs_.push_back({entries.data() + list.cursor, entries.data() + stop, order});
    list.cursor = stop;
  };
  take_run(state->unclipped, 0);
  for (std::size_t i = 0; i < state->clips.size(); ++i)
    take_run(state->clips[i], i + 1);

  if (runs_.size() <= kLinearMergeRuns) {
    // Few runs (the usual case: a clip or two and the controllers): pick the earliest head
    // directly; a tie goes to the first run, which is the earlier list.
    while (!runs_.empty()) {
      std::size_t first = 0;
      for (std::size_t r = 1; r < runs_.size(); ++r) {
        if (entry_before(*runs_[r].next, *runs_[first].next)) first = r;
      }
      Run& run = runs_[first];
      writer.write(*run.next++);
      if (run.next == run.end) runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first));
    }
  } else {
    // A min-heap on the runs' next entries.
    const auto after = [](const Run& a, const Run& b) {
      if (entry_before(*b.next, *a.next)) return true;
      if (entry_before(*a.next, *b.next)) return false;
      return a.order > b.order;
    };
    std::make_heap(runs_.begin(), runs_.end(), after);
    while (!runs_.empty()) {
      std::pop_heap(runs_.begin(), runs_.end(), after);
      Run& run = runs_.back();
      writer.write(*run.next++);
      if (run.next == run.end) {
        runs_.pop_back();
      } else {
        std::push_heap(runs_.begin(), runs_.end(), after);
      }
    }
  }
  return !block.empty();
}

bool InstrumentScheduler::has_schedule(std::string_view instrument_track_id) const {
  const InstrumentState* state = find(instrument_track_id);
  return state != nullptr && state->has_lists();
}

const HeldNoteTable* InstrumentScheduler::held_notes(std::string_view instrument_track_id) const {
  const InstrumentState* state = find(instrument_track_id);
  return state == nullptr ? nullptr : &state->held;
}

std::span<const ScheduleEntry> InstrumentScheduler::pending(
    std::string_view instrument_track_id) const {
  const InstrumentState* state = find(instrument_track_id);
  return state == nullptr ? std::span<const ScheduleEntry>() : state->pending;
}

}  // namespace daw::scheduler
