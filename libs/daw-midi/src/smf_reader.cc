/*
 * Reads a Standard MIDI File, optionally wrapped in a RIFF RMID container, and streams it to a
 * visitor: first the header, then, for each MTrk chunk, begin_track and one event call per event.
 * A single SmfEvent object is reset and reused for every event, so a visitor must copy what it
 * keeps; Collector does this to build the SmfFile that parse_smf_bytes returns. All byte access
 * goes through ByteCursor, whose reads fail instead of running past the end of the span. Each
 * failure becomes a malformed error for data that is cut short or an invalid error for content the
 * format does not allow.
 */
#include "daw/midi/smf_reader.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace daw::midi {
namespace {

// A bounded cursor over one chunk's bytes.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return pos_ >= bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t position() const { return pos_; }

  bool read_u8(std::uint8_t& value) {
    if (pos_ >= bytes_.size()) return false;
    value = bytes_[pos_++];
    return true;
  }
  bool peek_u8(std::uint8_t& value) const {
    if (pos_ >= bytes_.size()) return false;
    value = bytes_[pos_];
    return true;
  }
  // Reads the bytes most significant first, and fails without consuming anything when fewer than
  // count bytes remain.
  bool read_be(std::size_t count, std::uint32_t& value) {
    if (remaining() < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i)
      value = (value << 8) | bytes_[pos_++];
    return true;
  }
  // The result views the cursor's own bytes, so it stays valid only as long as they do.
  bool read_span(std::size_t count, std::span<const std::uint8_t>& out) {
    if (remaining() < count) return false;
    out = bytes_.subspan(pos_, count);
    pos_ += count;
    return true;
  }
  // Compares a four-character id without consuming it; the fifth array element is the literal's
  // terminator and is not compared.
  bool matches(const char (&id)[5]) const {
    return remaining() >= 4 && std::memcmp(bytes_.data() + pos_, id, 4) == 0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

Unexpected<std::string> malformed(std::string what) {
  return fail("malformed midi: " + what);
}
Unexpected<std::string> invalid(std::string what) {
  return fail("invalid midi: " + what);
}

// A variable-length quantity: at most four bytes.
Result<std::uint32_t> read_varlen(ByteCursor& cursor) {
  // Each byte adds seven bits, most significant first, and a set top bit means more follow; for
  // example, 0x81 0x00 gives 128.
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t byte = 0;
    if (!cursor.read_u8(byte)) return malformed("track ends inside a variable-length quantity");
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return value;
  }
  // A fourth byte with its top bit still set is rejected, which keeps the value within 28 bits.
  return malformed("variable-length quantity longer than 4 bytes");
}

int channel_data_length(std::uint8_t status) {
  const std::uint8_t klass = status & 0xF0;
  // Program change (0xC_) and channel pressure (0xD_) carry one data byte, and the other channel
  // kinds carry two.
  return klass == 0xC0 || klass == 0xD0 ? 1 : 2;
}

SmfEventKind channel_kind(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0x80:
      return SmfEventKind::NoteOff;
    case 0x90:
      return SmfEventKind::NoteOn;
    case 0xA0:
      return SmfEventKind::PolyPressure;
    case 0xB0:
      return SmfEventKind::ControlChange;
    case 0xC0:
      return SmfEventKind::ProgramChange;
    case 0xD0:
      return SmfEventKind::ChannelPressure;
    default:
      // Only 0xE_ reaches here, because callers pass only channel statuses from 0x80 to 0xEF.
      return SmfEventKind::PitchBend;
  }
}

// The body is consumed whole even for meta types that stay Other, so the cursor lands on the next
// delta time.
Status read_meta(ByteCursor& cursor, SmfEvent& event, bool& end_of_track) {
  std::uint8_t type = 0;
  if (!cursor.read_u8(type)) return malformed("track ends inside a meta event");
  auto length = read_varlen(cursor);
  if (!length) return fail(length.error());
  std::span<const std::uint8_t> data;
  if (!cursor.read_span(*length, data)) return malformed("meta event runs past its track");
  switch (type) {
    case 0x51:
      // A tempo body shorter than three bytes is skipped, and the event stays Other.
      if (data.size() >= 3) {
        event.kind = SmfEventKind::Tempo;
        // The three bytes are read big-endian; for example, 0x07 0xA1 0x20 gives 500000.
        event.value = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
      }
      break;
    case 0x58:
      if (data.size() >= 2) {
        event.kind = SmfEventKind::TimeSignature;
        event.data1 = data[0];
        event.data2 = data[1];
        // A missing third or fourth byte defaults to 24 or 8.
        event.data3 = data.size() > 2 ? data[2] : 24;
        event.data4 = data.size() > 3 ? data[3] : 8;
      }
      break;
    case 0x03:
      event.kind = SmfEventKind::TrackName;
      event.text.assign(data.begin(), data.end());
      break;
    case 0x2F:
      event.kind = SmfEventKind::EndOfTrack;
      // This stops read_track even if bytes remain in the chunk.
      end_of_track = true;
      break;
    default:
      break;
  }
  return {};
}

Status read_track(std::span<const std::uint8_t> chunk, SmfEvent& event, SmfVisitor& visitor) {
  ByteCursor cursor(chunk);
  std::uint8_t running_status = 0;
  bool end_of_track = false;
  while (!cursor.at_end() && !end_of_track) {
    auto delta = read_varlen(cursor);
    if (!delta) return fail(delta.error());
    event.kind = SmfEventKind::Other;
    // Every field is reset because the same object carries the previous event, and a stale value
    // would leak into kinds that do not set it.
    event.channel = event.data1 = event.data2 = event.data3 = event.data4 = 0;
    event.value = 0;
    event.text.clear();
    event.delta = *delta;
    std::uint8_t status = 0;
    if (!cursor.peek_u8(status)) return malformed("track ends after a delta time");
    // A status byte is consumed, but a data byte is left in place for the data loop, which then
    // reuses the previous channel status.
    if (status & 0x80) {
      cursor.read_u8(status);
    } else if (running_status != 0) {
      status = running_status;
    } else {
      // A data byte at the start of a track, or right after a sysex or meta event, has no status
      // to reuse.
      return malformed("data byte without a running status");
    }
    if (status < 0xF0) {
      running_status = status;
      event.kind = channel_kind(status);
      event.channel = status & 0x0F;
      std::uint8_t data[2] = {0, 0};
      const int count = channel_data_length(status);
      for (int i = 0; i < count; ++i) {
        if (!cursor.read_u8(data[i])) return malformed("track ends inside a channel message");
        // Data bytes are masked to seven bits.
        data[i] &= 0x7F;
      }
      if (event.kind == SmfEventKind::PitchBend) {
        // Pitch bend comes low byte first; for example, 0x00 then 0x40 gives 8192.
        event.value = std::uint32_t{data[0]} | (std::uint32_t{data[1]} << 7);
      } else {
        event.data1 = data[0];
        event.data2 = data[1];
      }
      visitor.event(event);
      continue;
    }
    // Sysex, escape and meta events cancel running status.
    running_status = 0;
    // A sysex body is skipped but still reported, as an Other event carrying its delta time.
    if (status == 0xF0 || status == 0xF7) {
      auto length = read_varlen(cursor);
      if (!length) return fail(length.error());
      std::span<const std::uint8_t> skipped;
      if (!cursor.read_span(*length, skipped)) return malformed("sysex runs past its track");
      visitor.event(event);
      continue;
    }
    if (status == 0xFF) {
      if (auto meta = read_meta(cursor, event, end_of_track); !meta) return fail(meta.error());
      visitor.event(event);
      continue;
    }
    // Any status from 0xF1 to 0xFE other than 0xF7 stops the read.
    char text[64];
    std::snprintf(text, sizeof text, "unexpected status byte 0x%02X in a track", status);
    return invalid(text);
  }
  // A chunk that runs out without an end-of-track event is accepted.
  return {};
}

// Collects the events of every track.
class Collector final : public SmfVisitor {
 public:
  // The collector holds a reference, so the SmfFile must outlive the visit.
  explicit Collector(SmfFile& file) : file_(file) {}
  void header(std::uint16_t format, std::uint16_t division) override {
    file_.format = format;
    file_.division = division;
  }
  void begin_track(std::size_t) override { file_.tracks.emplace_back(); }
  // Each event is copied because the reader reuses one object; this relies on begin_track having
  // already added a track.
  void event(const SmfEvent& event) override { file_.tracks.back().push_back(event); }

 private:
  SmfFile& file_;
};

// The MIDI data inside a RIFF "RMID" file: its "data" chunk.
Result<std::span<const std::uint8_t>> unwrap_rmid(std::span<const std::uint8_t> bytes) {
  // A RIFF file is the 'RIFF' id, a size and the form 'RMID', followed by chunks of an id, a
  // little-endian size and a body.
  ByteCursor riff(bytes);
  std::span<const std::uint8_t> skipped;
  riff.read_span(4, skipped);
  // After the four-byte 'RIFF' id, eight more bytes are needed for the size and the form.
  if (riff.remaining() < 8) return malformed("RIFF header cut short");
  riff.read_span(4, skipped);  // the RIFF size; each chunk below is checked against the file
  if (!riff.matches("RMID")) return invalid("RIFF file is not of form RMID");
  riff.read_span(4, skipped);
  while (riff.remaining() >= 8) {
    const bool is_data = riff.matches("data");
    std::span<const std::uint8_t> header;
    riff.read_span(8, header);
    // RIFF sizes are little-endian, unlike the big-endian lengths of MIDI chunks.
    const std::uint32_t size = std::uint32_t{header[4]} | (std::uint32_t{header[5]} << 8) |
                               (std::uint32_t{header[6]} << 16) | (std::uint32_t{header[7]} << 24);
    std::span<const std::uint8_t> body;
    if (!riff.read_span(size, body)) return malformed("RIFF chunk runs past the end of the file");
    // The first 'data' chunk is returned as a view into the input, not a copy.
    if (is_data) return body;
    if ((size & 1) != 0) riff.read_span(1, skipped);  // chunks are padded to even sizes
  }
  return invalid("RMID file has no data chunk");
}

}  // namespace

Status visit_smf_bytes(std::span<const std::uint8_t> bytes, SmfVisitor& visitor) {
  // A RIFF container is unwrapped first, and the rest of the parse runs on its data chunk alone.
  if (ByteCursor(bytes).matches("RIFF")) {
    auto inner = unwrap_rmid(bytes);
    if (!inner) return fail(inner.error());
    bytes = *inner;
  }
  ByteCursor cursor(bytes);
  if (!cursor.matches("MThd")) return invalid("not a Standard MIDI File (no MThd header)");
  std::span<const std::uint8_t> skipped;
  cursor.read_span(4, skipped);
  std::uint32_t header_length = 0;
  if (!cursor.read_be(4, header_length)) return malformed("header chunk cut short");
  // Header lengths above 6 are accepted, and the extra bytes are skipped.
  if (header_length < 6) return invalid("header chunk shorter than 6 bytes");
  std::span<const std::uint8_t> header;
  if (!cursor.read_span(header_length, header)) return malformed("header chunk cut short");
  // Format, track count and division are big-endian 16-bit words.
  const auto format = static_cast<std::uint16_t>((header[0] << 8) | header[1]);
  const auto track_count = static_cast<std::uint16_t>((header[2] << 8) | header[3]);
  const auto division = static_cast<std::uint16_t>((header[4] << 8) | header[5]);
  if (format > 2) return invalid("unknown format " + std::to_string(format));
  visitor.header(format, division);
  SmfEvent event;
  std::size_t tracks_read = 0;
  // The loop stops after track_count MTrk chunks, and any bytes after them are ignored.
  while (tracks_read < track_count) {
    if (cursor.at_end()) {
      return malformed("header names " + std::to_string(track_count) + " tracks, file holds " +
                       std::to_string(tracks_read));
    }
    if (cursor.remaining() < 8) return malformed("chunk header cut short");
    const bool is_track = cursor.matches("MTrk");
    cursor.read_span(4, skipped);
    std::uint32_t length = 0;
    // This read cannot fail, since the eight chunk-header bytes were checked above.
    cursor.read_be(4, length);
    std::span<const std::uint8_t> chunk;
    if (!cursor.read_span(length, chunk)) {
      return malformed("chunk of " + std::to_string(length) +
                       " bytes runs past the end of the file");
    }
    // Skipped chunks do not count toward track_count.
    if (!is_track) continue;  // chunks of unknown kinds are skipped, as the format allows
    visitor.begin_track(tracks_read++);
    // The same event object is passed through every track.
    if (auto track = read_track(chunk, event, visitor); !track) return fail(track.error());
  }
  return {};
}

// Builds the whole file in memory through Collector and returns only the error if any step fails.
Result<SmfFile> parse_smf_bytes(std::span<const std::uint8_t> bytes) {
  SmfFile file;
  Collector collector(file);
  if (auto visited = visit_smf_bytes(bytes, collector); !visited) return fail(visited.error());
  return file;
}

}  // namespace daw::midi
