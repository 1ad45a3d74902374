/*
 * Reads a Standard MIDI File from disk under a size cap and turns it into notes, a stepped tempo
 * map, time signatures by bar and a length in quarters. read_midi_file_body reads the bytes, and
 * parse_standard_midi_file walks them with ImportVisitor. The visitor sums delta ticks per track,
 * pairs note ons with offs through OpenNoteTable, and collects tempo and meter events. The
 * division is checked only after the walk succeeds. finish then closes notes still open, sorts
 * everything and converts ticks to quarters by the division.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>

#include "daw/core/os_error.h"
#include "daw/core/saturating.h"
#include "daw/midi/smf_reader.h"
#include "korvanel/audio/midi_files/midi_file_commands.h"

namespace korvanel::audio::midi_files {
namespace {

using daw::midi::SmfEventKind;

// A struck note waiting for its release: the tick where it began and its velocity.
struct OpenNote {
  std::uint64_t start = 0;
  std::uint8_t velocity = 0;
};

// The notes open on each (channel, key), last opened at the back. Flat, and kept across
// tracks so that its lists keep their room.
class OpenNoteTable {
 public:
  // One list per channel and key, 16 by 128. open_slots_ counts the lists that are not empty, so
  // close_all can stop once all are drained.
  OpenNoteTable() : slots_(16 * 128) {}

  void open(std::uint8_t channel, std::uint8_t key, OpenNote note) {
    auto& slot = slots_[index(channel, key)];
    if (slot.empty()) ++open_slots_;
    slot.push_back(note);
  }

  // Closes the last note opened on (channel, key), if any.
  void close(std::uint8_t channel, std::uint8_t key, std::uint64_t tick, double d,
             std::vector<MidiExportNote>& notes) {
    auto& slot = slots_[index(channel, key)];
    if (slot.empty()) return;
    // The latest note opened on the key is released first, so overlapping strikes of one key close
    // in reverse order.
    append(slot.back(), key, tick, d, notes);
    slot.pop_back();
    if (slot.empty()) --open_slots_;
  }

  // Closes everything at `tick`, by channel, then key, then the order of opening.
  void close_all(std::uint64_t tick, double d, std::vector<MidiExportNote>& notes) {
    // The loop ends as soon as open_slots_ reaches zero, so a table with nothing open is not
    // scanned.
    for (std::size_t i = 0; open_slots_ > 0 && i < slots_.size(); ++i) {
      if (slots_[i].empty()) continue;
      for (const OpenNote& note : slots_[i]) {
        // Slot i holds channel i / 128 and key i % 128.
        append(note, static_cast<std::uint8_t>(i % 128), tick, d, notes);
      }
      slots_[i].clear();
      --open_slots_;
    }
  }

 private:
  static std::size_t index(std::uint8_t channel, std::uint8_t key) {
    // Masking keeps any channel and key byte inside the table.
    return std::size_t{channel & 0x0Fu} * 128 + (key & 0x7Fu);
  }

  static void append(const OpenNote& open, std::uint8_t key, std::uint64_t tick, double d,
                     std::vector<MidiExportNote>& notes) {
    // A note released at or before its start still lasts one tick. With division 480, a note from
    // tick 960 to tick 1440 starts at quarter 2.0 and lasts 1.0.
    const std::uint64_t length =
        std::max<std::uint64_t>(tick > open.start ? tick - open.start : 0, 1);
    notes.push_back(
        {key, open.velocity, static_cast<double>(open.start) / d, static_cast<double>(length) / d});
  }

  std::vector<std::vector<OpenNote>> slots_;
  std::size_t open_slots_ = 0;
};

struct TickedTempo {
  std::uint64_t tick;
  double bpm;
};
struct TickedSignature {
  std::uint64_t tick;
  std::uint32_t numerator;
  std::uint32_t denominator;
};

// Signatures to bars, each moved to the nearest bar line of the one before it.
std::vector<daw::TimeSignaturePoint> signatures_to_bars(std::vector<TickedSignature> list,
                                                        double d) {
  // The sort is stable, so signatures at one tick keep file order and the last of them wins below.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.tick < b.tick; });
  std::vector<daw::TimeSignaturePoint> points;
  std::uint32_t bar = 0;
  double quarters = 0.0;
  // Bars before the first signature are measured as 4/4.
  std::uint32_t previous_numerator = 4;
  std::uint32_t previous_denominator = 4;
  for (const TickedSignature& entry : list) {
    const double per_bar = previous_numerator == 0 || previous_denominator == 0
                               ? 4.0
                               : previous_numerator * 4.0 / previous_denominator;
    // Counts bars since the previous signature and rounds to the nearest whole bar. With division
    // 480, take 4/4 at tick 0, then 3/4 at tick 7680 (16 quarters): the 3/4 lands on bar 4. A 6/8
    // at tick 8400 (17.5 quarters) is 0.5 of a 3-quarter bar later, rounds to 1 and lands on bar
    // 5.
    const double rounded = std::round((static_cast<double>(entry.tick) / d - quarters) / per_bar);
    // A signature earlier than the running bar line counts zero bars instead of going back.
    const double bars = std::clamp(rounded, 0.0, double{std::numeric_limits<std::uint32_t>::max()});
    bar += daw::saturating_cast<std::uint32_t>(bars);
    // Two signatures on one bar keep a single point with the later values.
    if (!points.empty() && points.back().bar == bar) {
      points.back().numerator = entry.numerator;
      points.back().denominator = entry.denominator;
    } else {
      points.push_back({std::string(), bar, entry.numerator, entry.denominator});
    }
    // The reference moves to the rounded bar line, not to the signature's own tick, so later bars
    // count from where this signature was placed.
    quarters += per_bar * bars;
    previous_numerator = entry.numerator;
    previous_denominator = entry.denominator;
  }
  return points;
}

}  // namespace

daw::Result<std::vector<std::uint8_t>> read_file_capped(const std::filesystem::path& path,
                                                        std::uint64_t cap) {
  // The size comes from fstat on the open descriptor, so the file checked against the cap is the
  // file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return daw::fail(daw::os_error_text(errno));
  struct ::stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return daw::fail(daw::os_error_text(error));
  }
  // A negative size from fstat is read as zero.
  const auto size = static_cast<std::uint64_t>(std::max<::off_t>(info.st_size, 0));
  if (size > cap) {
    ::close(fd);
    return daw::fail("MIDI file too large (" + std::to_string(size) + " bytes; max " +
                     std::to_string(cap) + ")");
  }
  // Reading stops at the size fstat gave, so a file that grows meanwhile cannot get past the cap.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ::ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      // An interrupted read is retried; any other error closes the file and returns the system's
      // text.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return daw::fail(daw::os_error_text(error));
    }
    if (got == 0) break;  // the file shrank while read: what is there is parsed
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

namespace {

// Notes, tempos and meters with their ticks, gathered while the file is walked.
class ImportVisitor final : public daw::midi::SmfVisitor {
 public:
  // Reserves room for an estimated note count based on the file size, to spare regrowth; it limits
  // nothing.
  explicit ImportVisitor(std::size_t byte_count) { notes_.reserve(byte_count / 8); }

  void header(std::uint16_t, std::uint16_t division) override {
    division_ = division;
    // Only the low 15 bits count as ticks per quarter, with a floor of 1 so that tick conversion
    // never divides by zero. This holds even for a timecode division, which
    // parse_standard_midi_file rejects later.
    d_ = std::max<double>(division & 0x7FFF, 1.0);
  }

  void begin_track(std::size_t index) override {
    // Notes the previous track left open are closed at that track's last tick, before tick_
    // restarts from zero for the new track.
    if (index > 0) open_.close_all(tick_, d_, notes_);
    tick_ = 0;
  }

  void event(const daw::midi::SmfEvent& event) override {
    // The sum saturates, so a long run of deltas stops at the largest tick instead of wrapping.
    tick_ = daw::saturating_add<std::uint64_t>(tick_, event.delta);
    largest_tick_ = std::max(largest_tick_, tick_);
    switch (event.kind) {
      case SmfEventKind::NoteOn:
        // A note on with velocity 0 is a release, as the MIDI standard allows.
        if (event.data2 > 0) {
          open_.open(event.channel, event.data1, {tick_, event.data2});
        } else {
          open_.close(event.channel, event.data1, tick_, d_, notes_);
        }
        break;
      case SmfEventKind::NoteOff:
        open_.close(event.channel, event.data1, tick_, d_, notes_);
        break;
      case SmfEventKind::Tempo:
        // The event holds microseconds per quarter, so 500000 gives 120 bpm. Zero would divide by
        // zero and is skipped.
        if (event.value != 0) tempos_.push_back({tick_, 60'000'000.0 / event.value});
        break;
      case SmfEventKind::TimeSignature:
        if (event.data1 > 0) {
          // data2 is the power of two of the denominator, capped at 7 (128); for example, 3 gives
          // 8.
          signatures_.push_back({tick_, event.data1, 1u << std::min<std::uint8_t>(event.data2, 7)});
        }
        break;
      case SmfEventKind::EndOfTrack:
        open_.close_all(tick_, d_, notes_);
        break;
      default:
        break;
    }
  }

  std::uint16_t division() const { return division_; }

  ImportedMidiFile finish() {
    open_.close_all(tick_, d_, notes_);
    ImportedMidiFile result;
    result.notes = std::move(notes_);
    // The length is whole quarters up to the last event, at least 1. A file whose events all sit
    // at tick 0 gets 4. With division 480, a last tick of 1000 is 2.08 quarters and gives 3.
    result.length_beats =
        largest_tick_ > 0 ? std::max(std::ceil(static_cast<double>(largest_tick_) / d_), 1.0) : 4.0;
    // Sorted by start, then pitch; the sort is stable, so notes equal in both keep the order they
    // were closed in.
    std::stable_sort(result.notes.begin(), result.notes.end(),
                     [](const MidiExportNote& a, const MidiExportNote& b) {
                       return a.start_beat != b.start_beat ? a.start_beat < b.start_beat
                                                           : a.pitch < b.pitch;
                     });
    std::stable_sort(tempos_.begin(), tempos_.end(),
                     [](const auto& a, const auto& b) { return a.tick < b.tick; });
    result.tempo_map.reserve(tempos_.size());
    for (const TickedTempo& tempo : tempos_) {
      // Each tempo is a step that holds until the next one, placed at its tick in quarters.
      result.tempo_map.push_back(
          {std::string(), static_cast<double>(tempo.tick) / d_, tempo.bpm, daw::TempoCurve::step});
    }
    result.time_signature_map = signatures_to_bars(std::move(signatures_), d_);
    return result;
  }

 private:
  std::uint16_t division_ = 0;
  double d_ = 1.0;
  std::uint64_t tick_ = 0;
  std::uint64_t largest_tick_ = 0;
  OpenNoteTable open_;
  std::vector<MidiExportNote> notes_;
  std::vector<TickedTempo> tempos_;
  std::vector<TickedSignature> signatures_;
};

}  // namespace

daw::Result<ImportedMidiFile> parse_standard_midi_file(std::span<const std::uint8_t> bytes) {
  ImportVisitor visitor(bytes.size());
  if (auto visited = daw::midi::visit_smf_bytes(bytes, visitor); !visited) {
    return daw::fail("Failed to parse MIDI: " + visited.error());
  }
  // Checked once the file has been read whole, so that a broken file reports its fault first.
  const daw::midi::SmfFile header{0, visitor.division(), {}};
  // header is built only to ask the reader's own rules whether the division is timecode or gives
  // zero ticks per quarter.
  if (header.is_timecode()) return daw::fail("SMPTE timecode MIDI files are not supported");
  if (header.ticks_per_quarter() == 0) return daw::fail("Invalid MIDI tick division");
  return visitor.finish();
}

daw::Result<ImportedMidiFile> read_midi_file_body(const std::filesystem::path& path) {
  auto bytes = read_file_capped(path, kMaxMidiFileBytes);
  if (!bytes) return daw::fail(bytes.error());
  return parse_standard_midi_file(*bytes);
}

}  // namespace korvanel::audio::midi_files
