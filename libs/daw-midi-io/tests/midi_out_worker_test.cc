// The port table and the worker over a scripted MIDI library: the bytes each command kind
// puts on which port.

#include "daw/midi_io/midi_out_worker.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "daw/core/log.h"
#include "daw/midi_io/midi_port_table.h"

namespace daw::midi_io {
namespace {

namespace out = midi::midi_out;
using Bytes = std::vector<std::uint8_t>;

// One write the scripted library saw; a connection's destructor records its port name with "
// closed" appended.
struct Wire {
  std::string port;  // the listed port's name; "close" entries have no bytes
  Bytes bytes;
  bool operator==(const Wire&) const = default;
};

// State shared by the test, the driver and its connections, under one mutex because the worker
// tests write it from the worker's thread.
struct Library {
  std::mutex mutex;
  std::vector<std::optional<std::string>> ports;
  std::vector<std::string> refuse;  // ports that are listed but cannot be opened
  std::vector<std::size_t> opened;  // listing indices, in opening order
  std::vector<Wire> wire;

  // Returns and empties the record, so each check sees only the writes since the last take.
  std::vector<Wire> take() {
    std::lock_guard lock(mutex);
    return std::exchange(wire, {});
  }
};

// Records every send under its port name and its own destruction, so the record shows when the
// table drops a connection.
class ScriptedConnection final : public MidiOutConnection {
 public:
  ScriptedConnection(Library& library, std::string port) : library_(library), port_(port) {}
  ~ScriptedConnection() override {
    std::lock_guard lock(library_.mutex);
    library_.wire.push_back({port_ + " closed", {}});
  }
  void send(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(library_.mutex);
    library_.wire.push_back({port_, Bytes(bytes.begin(), bytes.end())});
  }

 private:
  Library& library_;
  std::string port_;
};

class ScriptedDriver final : public MidiOutputDriver {
 public:
  explicit ScriptedDriver(Library& library) : library_(library) {}
  std::vector<std::optional<std::string>> output_ports() override {
    std::lock_guard lock(library_.mutex);
    return library_.ports;
  }
  Expected<std::unique_ptr<MidiOutConnection>, std::string> open_output(
      std::size_t index, std::string_view name) override {
    std::lock_guard lock(library_.mutex);
    for (const auto& refused : library_.refuse) {
      if (refused == name) return Unexpected(std::string("port busy"));
    }
    library_.opened.push_back(index);
    return std::unique_ptr<MidiOutConnection>(
        std::make_unique<ScriptedConnection>(library_, std::string(name)));
  }

 private:
  Library& library_;
};

// library is declared first, so it is built before and destroyed after the table, whose
// destruction still writes to it.
struct Fixture {
  Library library;
  std::unique_ptr<MidiOutputPortTable> table =
      std::make_unique<MidiOutputPortTable>(std::make_unique<ScriptedDriver>(library));
  midi::MidiClockSender clock;

  // Runs one command on the calling thread with no worker, so its writes are in the record when
  // perform returns.
  void perform(const midi::MidiOutCommand& command) {
    perform_midi_out_command(command, *table, clock);
  }
};

// length picks how many of the three bytes go out.
out::ShortMessage short_message(std::uint8_t status, std::uint8_t d1, std::uint8_t d2,
                                std::uint8_t length, std::optional<std::string> port) {
  return {midi::PackedMidiMessage::from_bytes(status, d1, d2, length), std::move(port)};
}

// Traced: 0xF8 with length 1 sends the status alone; 0xC5 0x85 sends 0xC5 0x05; 0x90 0xBC 0xFF
// sends 0x90 0x3C 0x7F, bit 7 cleared on each data byte.
TEST(MidiOutWorkerCommands, ShortMessagesByLengthWithDataBytesMasked) {
  Fixture f;
  f.library.ports = {"synth", "drums"};
  f.perform(short_message(0xF8, 1, 2, 1, "synth"));
  f.perform(short_message(0xC5, 0x85, 9, 2, "synth"));
  f.perform(short_message(0x90, 0xBC, 0xFF, 3, "drums"));
  f.perform(short_message(0x80, 60, 0, 7, "drums"));  // any other length: three bytes
  EXPECT_EQ(f.library.take(), (std::vector<Wire>{{"synth", {0xF8}},
                                                 {"synth", {0xC5, 0x05}},
                                                 {"drums", {0x90, 0x3C, 0x7F}},
                                                 {"drums", {0x80, 60, 0}}}));
  // Without a port: every listed port is opened and reached once.
  f.library.ports = {"synth", "drums", "keys", std::nullopt, ""};
  f.perform(short_message(0xB0, 7, 100, 3, std::nullopt));
  auto wire = f.library.take();
  // Sorting by port keeps the check independent of the order the ports are reached.
  std::sort(wire.begin(), wire.end(), [](const Wire& a, const Wire& b) { return a.port < b.port; });
  EXPECT_EQ(wire,
            (std::vector<Wire>{
                {"drums", {0xB0, 7, 100}}, {"keys", {0xB0, 7, 100}}, {"synth", {0xB0, 7, 100}}}));
  EXPECT_EQ(f.table->open_ports(), 3u);
}

// Only the first byte and a final 0xF7 keep bit 7: 0x91 inside system exclusive becomes 0x11, and
// an 0xF7 that is not last becomes 0x77.
TEST(MaskDataBytes, StatusBytesStayDataBytesLoseBitSeven) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  const std::vector<Case> cases{{{}, {}},
                                {{0xF8}, {0xF8}},
                                {{0x90, 0x80, 0xFF}, {0x90, 0x00, 0x7F}},
                                {{0xF0, 0x43, 0x91, 0xF7}, {0xF0, 0x43, 0x11, 0xF7}},
                                {{0xF0, 0xF7, 0x01}, {0xF0, 0x77, 0x01}}};
  // Taken by value because mask_data_bytes changes its argument in place and cases is const.
  for (Case c : cases) {
    mask_data_bytes(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(MidiOutWorkerCommands, MissingOrBusyPortsSendNothingAndLogEachTime) {
  Fixture f;
  f.library.ports = {"busy"};
  f.library.refuse = {"busy"};
  LogCapture log;
  f.perform(short_message(0x90, 60, 100, 3, "gone\x1b[1m"));
  f.perform(short_message(0x90, 60, 100, 3, "gone\x1b[1m"));
  f.perform(short_message(0x90, 60, 100, 3, "busy"));
  EXPECT_TRUE(f.library.take().empty());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[midi] open output failed for 'gone\\u{1b}[1m': output port not "
                             "found: gone\\u{1b}[1m",
                             "[midi] open output failed for 'gone\\u{1b}[1m': output port not "
                             "found: gone\\u{1b}[1m",
                             "[midi] open output failed for 'busy': port busy"}));
}

// Only listing index 0 is opened; both the broadcast and the named connect reuse it, so the
// broadcast writes once.
TEST(MidiOutWorkerCommands, DuplicateNamesOpenOnlyTheFirst) {
  Fixture f;
  f.library.ports = {"twin", "twin"};
  f.perform(short_message(0x90, 1, 2, 3, std::nullopt));
  f.perform(out::ConnectPort{"twin"});
  EXPECT_EQ(f.library.opened, std::vector<std::size_t>{0});
  EXPECT_EQ(f.library.take(), (std::vector<Wire>{{"twin", {0x90, 1, 2}}}));
}

TEST(MidiOutWorkerCommands, ProgramChangeWithBankBytes) {
  Fixture f;
  f.library.ports = {"synth"};
  struct Case {
    out::ProgramChange command;
    std::vector<Bytes> bytes;
  };
  const auto program = [](std::uint8_t channel, std::uint8_t number,
                          std::optional<std::uint8_t> msb, std::optional<std::uint8_t> lsb,
                          bool to_synth) {
    out::ProgramChange command;
    command.channel = channel;
    command.program = number;
    command.bank_msb = msb;
    command.bank_lsb = lsb;
    if (to_synth) command.port.emplace("synth");
    return command;
  };
  std::vector<Case> cases;
  // Traced: channel 0x13 becomes 3, program 0x85 becomes 0x05, bank MSB 0xFF goes out as 0x7F on
  // controller 0, LSB 0x81 as 0x01 on controller 0x20, then the program change.
  cases.push_back({program(0x13, 0x85, 0xFF, 0x81, true),
                   {{0xB3, 0x00, 0x7F}, {0xB3, 0x20, 0x01}, {0xC3, 0x05}}});
  // A missing bank byte sends no controller for it; the last case has no port and reaches every
  // listed port, here only synth.
  cases.push_back({program(2, 10, std::nullopt, 5, true), {{0xB2, 0x20, 5}, {0xC2, 10}}});
  cases.push_back({program(2, 10, std::nullopt, std::nullopt, true), {{0xC2, 10}}});
  cases.push_back({program(0, 1, 3, std::nullopt, false), {{0xB0, 0x00, 3}, {0xC0, 1}}});
  for (const Case& c : cases) {
    f.perform(c.command);
    std::vector<Bytes> sent;
    for (const Wire& w : f.library.take())
      sent.push_back(w.bytes);
    EXPECT_EQ(sent, c.bytes);
  }
}

TEST(MidiOutWorkerCommands, AllNotesOffChannelByChannelAndTheSameWhenClosing) {
  Fixture f;
  LogCapture log;
  // With no listed port nothing is sent and nothing is logged.
  f.perform(out::AllNotesOff{});
  EXPECT_TRUE(f.library.take().empty());
  EXPECT_TRUE(log.lines().empty());

  f.library.ports = {"synth"};
  f.perform(out::AllNotesOff{});
  std::vector<Wire> expected;
  // Controllers 123 then 120 on each of the 16 channels: 32 messages.
  for (std::uint8_t c = 0; c < 16; ++c) {
    expected.push_back({"synth", {static_cast<std::uint8_t>(0xB0 | c), 123, 0}});
    expected.push_back({"synth", {static_cast<std::uint8_t>(0xB0 | c), 120, 0}});
  }
  EXPECT_EQ(f.library.take(), expected);

  // expected still holds the 32 messages, so this take checks the same 32 again followed by the
  // close.
  f.table.reset();  // the port is silenced, then closed
  expected.push_back({"synth closed", {}});
  EXPECT_EQ(f.library.take(), expected);
}

TEST(MidiOutWorkerCommands, EmptyBytesOpenNothing) {
  Fixture f;
  f.library.ports = {"synth"};
  // Empty bytes open no port, whether named or broadcast.
  f.table->send_to_port("synth", {});
  f.table->send_to_all({});
  EXPECT_EQ(f.table->open_ports(), 0u);
  EXPECT_TRUE(f.library.take().empty());
}

TEST(MidiOutWorkerCommands, ClockKindsDriveTheClockSender) {
  Fixture f;
  f.library.ports = {"clock"};
  // Clock port "clock", with both transport and song position switched on.
  f.perform(out::SetClockPorts{{"clock"}, true, true});
  f.perform(out::Transport{midi::ClockTransport::Start});
  f.perform(out::ResetClock{});
  // Half of a 1/24 quarter: only Start has gone out.
  f.perform(out::ClockAdvance{1.0 / 48.0});
  EXPECT_EQ(f.library.take(), (std::vector<Wire>{{"clock", {0xFA}}}));
  f.perform(out::ClockAdvance{1.0 / 48.0});
  // 2 quarters are 8 sixteenths: 0xF2 followed by the low and high 7 bits, 8 and 0.
  f.perform(out::SongPosition{2.0});
  f.perform(out::Transport{midi::ClockTransport::Continue});
  f.perform(out::Transport{midi::ClockTransport::Stop});
  EXPECT_EQ(f.library.take(),
            (std::vector<Wire>{
                {"clock", {0xF8}}, {"clock", {0xF2, 8, 0}}, {"clock", {0xFB}}, {"clock", {0xFC}}}));
  f.perform(out::ClockAdvance{1.0 / 48.0});
  // The reset drops the carried half, so the next half clock sends nothing.
  f.perform(out::ResetClock{});
  f.perform(out::ClockAdvance{1.0 / 48.0});
  EXPECT_TRUE(f.library.take().empty());
}

// Destroying the handle performs everything queued first: 100 notes, 32 silencing messages from
// all_notes_off, 32 more as the table closes the port, then the close.
TEST(MidiOutWorker, PerformsEverythingSentBeforeTheHandleGoes) {
  Library library;
  library.ports = {"synth"};
  {
    auto worker = spawn_midi_out_worker([&library]() -> std::unique_ptr<midi::MidiOutputBackend> {
      return std::make_unique<MidiOutputPortTable>(std::make_unique<ScriptedDriver>(library));
    });
    for (std::uint8_t key = 0; key < 100; ++key) {
      worker.send(short_message(0x90, key, 100, 3, "synth"));
    }
    worker.all_notes_off();
  }
  const auto wire = library.take();
  ASSERT_EQ(wire.size(), 100u + 32u + 32u + 1u);
  for (std::uint8_t key = 0; key < 100; ++key)
    EXPECT_EQ(wire[key].bytes, (Bytes{0x90, key, 100}));
  // The first all-notes-off message: channel 0, controller 123.
  EXPECT_EQ(wire[100].bytes, (Bytes{0xB0, 123, 0}));
  EXPECT_EQ(wire.back().port, "synth closed");
}

// No expectations: passes if ten sends to a worker whose backend factory threw, and the handle's
// destruction, return.
TEST(MidiOutWorker, AFailedWorkerDropsLaterCommands) {
  auto worker = spawn_midi_out_worker([]() -> std::unique_ptr<midi::MidiOutputBackend> {
    throw std::runtime_error("no MIDI library");
  });
  for (int i = 0; i < 10; ++i)
    worker.send(out::ResetClock{});
}

}  // namespace
}  // namespace daw::midi_io
