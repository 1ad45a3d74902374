/*
 * Encodes tracks of SmfEvent into Standard MIDI File bytes: an MThd header with the fixed division
 * kSmfTicksPerQuarter, then one MTrk chunk per track. Each track starts with no running status.
 * append_event leaves out the status byte when a channel message repeats the previous status, and
 * any non-channel event clears it. Each track length is first written as a zero placeholder and
 * then patched once that track's events have been appended.
 */
#include "daw/midi/smf_writer.h"

#include <algorithm>
#include <limits>

namespace daw::midi {
namespace {

// Zero is never a channel status, so the next channel message always writes its status byte.
constexpr std::uint8_t kNoRunningStatus = 0;

void append_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_id(std::vector<std::uint8_t>& out, const char (&id)[5]) {
  out.insert(out.end(), id, id + 4);
}

std::uint8_t status_class(SmfEventKind kind) {
  switch (kind) {
    case SmfEventKind::NoteOff:
      return 0x80;
    case SmfEventKind::NoteOn:
      return 0x90;
    case SmfEventKind::PolyPressure:
      return 0xA0;
    case SmfEventKind::ControlChange:
      return 0xB0;
    case SmfEventKind::ProgramChange:
      return 0xC0;
    case SmfEventKind::ChannelPressure:
      return 0xD0;
    case SmfEventKind::PitchBend:
      return 0xE0;
    default:
      return 0;
  }
}

// The length is written as a single byte, which equals its varlen form only below 128; callers
// pass at most four bytes.
void append_meta(std::vector<std::uint8_t>& out, std::uint8_t type,
                 std::initializer_list<std::uint8_t> data) {
  out.push_back(0xFF);
  out.push_back(type);
  out.push_back(static_cast<std::uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// Appends one event; running_status is the status byte of the last channel message, or
// kNoRunningStatus after a meta event.
Status append_event(std::vector<std::uint8_t>& out, const SmfEvent& event,
                    std::uint8_t& running_status) {
  // Larger deltas cannot fit in the four-byte varlen.
  if (event.delta > kSmfMaxVarlen) return fail("varlen slice exceeds 28 bits");
  append_smf_varlen(out, event.delta);
  if (const std::uint8_t klass = status_class(event.kind); klass != 0) {
    const auto status = static_cast<std::uint8_t>(klass | (event.channel & 0x0F));
    // For example, two note-ons on channel 0 write 0x90 only once.
    if (status != running_status) out.push_back(status);
    running_status = status;
    switch (event.kind) {
      case SmfEventKind::ProgramChange:
      case SmfEventKind::ChannelPressure:
        out.push_back(event.data1 & 0x7F);
        break;
      case SmfEventKind::PitchBend: {
        // The value is clamped to 14 bits and written low seven bits first.
        const std::uint32_t bend = std::min<std::uint32_t>(event.value, 0x3FFF);
        out.push_back(static_cast<std::uint8_t>(bend & 0x7F));
        out.push_back(static_cast<std::uint8_t>(bend >> 7));
        break;
      }
      default:
        out.push_back(event.data1 & 0x7F);
        out.push_back(event.data2 & 0x7F);
    }
    return {};
  }
  running_status = kNoRunningStatus;
  switch (event.kind) {
    case SmfEventKind::Tempo: {
      // Tempo is clamped to kSmfMaxTempo and written as three big-endian bytes.
      const std::uint32_t tempo = std::min(event.value, kSmfMaxTempo);
      append_meta(out, 0x51,
                  {static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8),
                   static_cast<std::uint8_t>(tempo)});
      break;
    }
    case SmfEventKind::TimeSignature:
      append_meta(out, 0x58, {event.data1, event.data2, event.data3, event.data4});
      break;
    case SmfEventKind::TrackName:
      // Track names can be longer than 127 bytes, so their length is written as a varlen instead
      // of going through append_meta.
      if (event.text.size() > kSmfMaxVarlen) return fail("varlen slice exceeds 28 bits");
      out.push_back(0xFF);
      out.push_back(0x03);
      append_smf_varlen(out, static_cast<std::uint32_t>(event.text.size()));
      out.insert(out.end(), event.text.begin(), event.text.end());
      break;
    case SmfEventKind::EndOfTrack:
      append_meta(out, 0x2F, {});
      break;
    default:
      // Kinds with no encoding here go to fatal instead of returning an error.
      fatal("encode_standard_midi_file: an event kind the writer does not write");
  }
  return {};
}

}  // namespace

// Splits the value into 7-bit groups and writes them most significant first, setting the top bit
// on all but the last; for example, 200 gives 0x81 0x48. At most four groups are kept, so only the
// low 28 bits are written.
void append_smf_varlen(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t groups[4];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0 && count < 4);
  while (count > 1)
    out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

Expected<std::vector<std::uint8_t>> encode_standard_midi_file(std::uint16_t format,
                                                              std::span<const SmfTrack> tracks,
                                                              std::size_t reserve_bytes) {
  if (tracks.size() > std::numeric_limits<std::uint16_t>::max()) {
    return fail("track count exceeds 16 bit range");
  }
  std::vector<std::uint8_t> out;
  // Reserves at least the 14-byte file header plus eight bytes of chunk header per track.
  out.reserve(std::max<std::size_t>(reserve_bytes, 14 + 8 * tracks.size()));
  append_id(out, "MThd");
  append_u32(out, 6);
  append_u16(out, format);
  append_u16(out, static_cast<std::uint16_t>(tracks.size()));
  append_u16(out, kSmfTicksPerQuarter);
  for (const SmfTrack& track : tracks) {
    append_id(out, "MTrk");
    const std::size_t length_at = out.size();
    append_u32(out, 0);  // patched once the events are written
    std::uint8_t running_status = kNoRunningStatus;
    for (const SmfEvent& event : track) {
      if (auto appended = append_event(out, event, running_status); !appended) {
        return fail(appended.error());
      }
    }
    // The length counts only the bytes after the four-byte placeholder.
    const std::size_t length = out.size() - length_at - 4;
    if (length > std::numeric_limits<std::uint32_t>::max()) {
      return fail("midi chunk size exceeds 32 bit range");
    }
    // Writes the length big-endian over the placeholder.
    for (int i = 0; i < 4; ++i) {
      out[length_at + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
  }
  return out;
}

}  // namespace daw::midi
