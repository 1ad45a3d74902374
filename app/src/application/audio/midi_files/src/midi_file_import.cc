#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "daw/core/os_error.h"
#include "daw/core/saturating.h"
#include "daw/midi/smf_reader.h"
#include "korvanel/audio/midi_files/midi_file_commands.h"

namespace korvanel::audio::midi_files {
namespace {

using daw::midi::SmfEventKind;

struct OpenNote {
  std::uint64_t start = 0;
  std::uint8_t velocity = 0;
};

// (channel, key) -> the notes open on it, last opened at the back.
using OpenNoteTable = std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<OpenNote>>;

void append_note(const OpenNote& open, std::uint8_t key, std::uint64_t tick, double d,
                 std::vector<MidiExportNote>& notes) {
  const std::uint64_t length =
      std::max<std::uint64_t>(tick > open.start ? tick - open.start : 0, 1);
  notes.push_back(
      {key, open.velocity, static_cast<double>(open.start) / d, static_cast<double>(length) / d});
}

void close_open_note(OpenNoteTable& table, std::uint8_t channel, std::uint8_t key,
                     std::uint64_t tick, double d, std::vector<MidiExportNote>& notes) {
  const auto found = table.find({channel, key});
  if (found == table.end()) return;
  append_note(found->second.back(), key, tick, d, notes);
  found->second.pop_back();
  if (found->second.empty()) table.erase(found);
}

void close_all(OpenNoteTable& table, std::uint64_t tick, double d,
               std::vector<MidiExportNote>& notes) {
  for (const auto& [channel_key, stack] : table) {
    for (const OpenNote& open : stack)
      append_note(open, channel_key.second, tick, d, notes);
  }
  table.clear();
}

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
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.tick < b.tick; });
  std::vector<daw::TimeSignaturePoint> points;
  std::uint32_t bar = 0;
  double quarters = 0.0;
  std::uint32_t previous_numerator = 4;
  std::uint32_t previous_denominator = 4;
  for (const TickedSignature& entry : list) {
    const double per_bar = previous_numerator == 0 || previous_denominator == 0
                               ? 4.0
                               : previous_numerator * 4.0 / previous_denominator;
    const double rounded = std::round((static_cast<double>(entry.tick) / d - quarters) / per_bar);
    const double bars = std::clamp(rounded, 0.0, double{std::numeric_limits<std::uint32_t>::max()});
    bar += daw::saturating_cast<std::uint32_t>(bars);
    if (!points.empty() && points.back().bar == bar) {
      points.back().numerator = entry.numerator;
      points.back().denominator = entry.denominator;
    } else {
      points.push_back({std::string(), bar, entry.numerator, entry.denominator});
    }
    quarters += per_bar * bars;
    previous_numerator = entry.numerator;
    previous_denominator = entry.denominator;
  }
  return points;
}

}  // namespace

daw::Result<std::vector<std::uint8_t>> read_file_capped(const std::filesystem::path& path,
                                                        std::uint64_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return daw::fail(daw::os_error_text(errno));
  struct ::stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return daw::fail(daw::os_error_text(error));
  }
  const auto size = static_cast<std::uint64_t>(std::max<::off_t>(info.st_size, 0));
  if (size > cap) {
    ::close(fd);
    return daw::fail("MIDI file too large (" + std::to_string(size) + " bytes; max " +
                     std::to_string(cap) + ")");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ::ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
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

daw::Result<ImportedMidiFile> parse_standard_midi_file(std::span<const std::uint8_t> bytes) {
  auto parsed = daw::midi::parse_smf_bytes(bytes);
  if (!parsed) return daw::fail("Failed to parse MIDI: " + parsed.error());
  if (parsed->is_timecode()) return daw::fail("SMPTE timecode MIDI files are not supported");
  if (parsed->ticks_per_quarter() == 0) return daw::fail("Invalid MIDI tick division");
  const double d = parsed->ticks_per_quarter();

  ImportedMidiFile result;
  std::vector<TickedTempo> tempos;
  std::vector<TickedSignature> signatures;
  std::uint64_t largest_tick = 0;
  for (const daw::midi::SmfTrack& track : parsed->tracks) {
    OpenNoteTable open;
    std::uint64_t tick = 0;
    for (const daw::midi::SmfEvent& event : track) {
      tick = daw::saturating_add<std::uint64_t>(tick, event.delta);
      switch (event.kind) {
        case SmfEventKind::NoteOn:
          if (event.data2 > 0) {
            open[{event.channel, event.data1}].push_back({tick, event.data2});
          } else {
            close_open_note(open, event.channel, event.data1, tick, d, result.notes);
          }
          break;
        case SmfEventKind::NoteOff:
          close_open_note(open, event.channel, event.data1, tick, d, result.notes);
          break;
        case SmfEventKind::Tempo:
          if (event.value != 0) tempos.push_back({tick, 60'000'000.0 / event.value});
          break;
        case SmfEventKind::TimeSignature:
          if (event.data1 > 0) {
            signatures.push_back({tick, event.data1, 1u << std::min<std::uint8_t>(event.data2, 7)});
          }
          break;
        case SmfEventKind::EndOfTrack:
          close_all(open, tick, d, result.notes);
          break;
        default:
          break;
      }
      largest_tick = std::max(largest_tick, tick);
    }
    close_all(open, tick, d, result.notes);
  }

  result.length_beats =
      largest_tick > 0 ? std::max(std::ceil(static_cast<double>(largest_tick) / d), 1.0) : 4.0;
  std::stable_sort(result.notes.begin(), result.notes.end(),
                   [](const MidiExportNote& a, const MidiExportNote& b) {
                     return a.start_beat != b.start_beat ? a.start_beat < b.start_beat
                                                         : a.pitch < b.pitch;
                   });
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const auto& a, const auto& b) { return a.tick < b.tick; });
  result.tempo_map.reserve(tempos.size());
  for (const TickedTempo& tempo : tempos) {
    result.tempo_map.push_back(
        {std::string(), static_cast<double>(tempo.tick) / d, tempo.bpm, daw::TempoCurve::step});
  }
  result.time_signature_map = signatures_to_bars(std::move(signatures), d);
  return result;
}

daw::Result<ImportedMidiFile> read_midi_file_body(const std::filesystem::path& path) {
  auto bytes = read_file_capped(path, kMaxMidiFileBytes);
  if (!bytes) return daw::fail(bytes.error());
  return parse_standard_midi_file(*bytes);
}

}  // namespace korvanel::audio::midi_files
