// Reading a scan-bundle child's standard output, and the display texts of the probe errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvanel/infra/plugin/plugin_scan_error.h"
#include "korvanel/infra/plugin/probe_protocol.h"
#include "probe_child_process.h"

namespace korvanel::infra::plugin {
namespace {

using Kind = ProbeError::Kind;

// One plug-in list in the reply's wire form. Its format tag, path and classId must read back as
// the Vst3PluginIdentifier that expected_plugins builds.
const std::string kPlugins =
    R"([{"identifier":{"format":"vst3","path":"/p/A.vst3","classId":"0123"},"name":"A","vendor":"V"}])";
// The envelope that every accepted form wraps: the marker, protocol version 1 and a success
// outcome carrying kPlugins. The trailing-text and embedded-marker failure cases are built from it
// too.
const std::string kGood =
    R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"status":"success","plugins":)" +
    kPlugins + "}}";

// The value kGood must parse to. Fields the JSON leaves out (version, category, isInstrument) keep
// their defaults here, so equality holds only if parsing also leaves them at those defaults.
std::vector<daw::plugin::PluginInfo> expected_plugins() {
  daw::plugin::PluginInfo info;
  info.identifier = daw::plugin::Vst3PluginIdentifier{"/p/A.vst3", "0123"};
  info.name = "A";
  info.vendor = "V";
  return {info};
}

// Together these forms show what the reader accepts. It finds the envelope on its own line among
// other output and trims spaces, tabs and CR LF around it. It takes objects in any key order or as
// positional arrays, and it ignores unknown keys.
TEST(ProbeReply, GoodEnvelopesInEveryAcceptedForm) {
  const std::vector<std::string> outputs = {
      kGood,
      "\n" + kGood + "\n",
      "plug-in chatter\r\nmore" + std::string("\n") + kGood + "\r\n",
      "  \t" + kGood + " \r\n",
      // Keys in another order, an unknown key skipped, the outcome as an array.
      R"({"outcome":["success",)" + kPlugins +
          R"(],"extra":[1,{"x":null}],"protocolVersion":1,"marker":"korvanel-plugin-scan-probe"})",
      // The envelope as an array; the outcome with an unknown key.
      R"(["korvanel-plugin-scan-probe",1,{"status":"success","more":0,"plugins":)" + kPlugins +
          "}]",
      // Only the first marker line counts; a broken line after it is never read.
      kGood + "\n{\"korvanel-plugin-scan-probe\" broken",
  };
  for (const std::string& output : outputs) {
    const auto result = parse_probe_reply(output);
    // The parse error text is printed, so a rejected form shows why before the value comparison
    // runs.
    ASSERT_TRUE(result) << output << "\n" << result.error().to_string();
    EXPECT_EQ(*result, expected_plugins()) << output;
  }
  // An empty plugin array is a success with no plugins, not a missing field.
  const auto empty = parse_probe_reply(
      R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"status":"success","plugins":[]}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

struct BadReply {
  const char* name;
  std::string output;
  Kind kind;
  // Compared with starts_with, so cases whose remainder is parser detail give only the tag prefix.
  std::string text_start;  // the display text begins so
};

// A reply with no marker line anywhere is ProtocolMissing. A different marker or version gets its
// own kind. Anything structurally wrong, including a number past 32 bits or text around the
// envelope, is ProtocolMalformed. A well-formed error outcome is ScanError and carries the child's
// message.
TEST(ProbeReply, FailuresAreClassified) {
  const std::vector<BadReply> cases = {
      {"empty", "", Kind::ProtocolMissing,
       "[plugin-scan-probe:protocol-missing] envelope not found"},
      {"no marker", "{\"protocolVersion\":1}\nhello\n", Kind::ProtocolMissing,
       "[plugin-scan-probe:protocol-missing] envelope not found"},
      {"wrong marker",
       R"({"marker":"korvanel-plugin-scan-probe-v2","protocolVersion":1,"outcome":{"status":"success","plugins":[]}})",
       Kind::ProtocolMarker,
       "[plugin-scan-probe:protocol-marker] expected korvanel-plugin-scan-probe, got "
       "korvanel-plugin-scan-probe-v2"},
      {"wrong version",
       R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":2,"outcome":{"status":"success","plugins":[]}})",
       Kind::ProtocolVersion, "[plugin-scan-probe:protocol-version] expected 1, got 2"},
      {"version beyond 32 bits",
       R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":4294967296,"outcome":{"status":"success","plugins":[]}})",
       Kind::ProtocolMalformed, "[plugin-scan-probe:protocol-malformed] "},
      {"unknown status",
       R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"status":"maybe"}})",
       Kind::ProtocolMalformed, "[plugin-scan-probe:protocol-malformed] unknown variant `maybe`"},
      {"status missing",
       R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"plugins":[]}})",
       Kind::ProtocolMalformed, "[plugin-scan-probe:protocol-malformed] missing field `status`"},
      {"success without plugins",
       R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"status":"success"}})",
       Kind::ProtocolMalformed, "[plugin-scan-probe:protocol-malformed] missing field `plugins`"},
      {"error without message",
       R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"status":"error"}})",
       Kind::ProtocolMalformed, "[plugin-scan-probe:protocol-malformed] missing field `message`"},
      {"outcome missing", R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1})",
       Kind::ProtocolMalformed, "[plugin-scan-probe:protocol-malformed] missing field `outcome`"},
      {"repeated key",
       R"({"marker":"korvanel-plugin-scan-probe","marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"status":"success","plugins":[]}})",
       Kind::ProtocolMalformed, "[plugin-scan-probe:protocol-malformed] duplicate field `marker`"},
      {"trailing garbage", kGood + " x", Kind::ProtocolMalformed,
       "[plugin-scan-probe:protocol-malformed] "},
      {"marker inside a longer line", "plug-in says: " + kGood, Kind::ProtocolMalformed,
       "[plugin-scan-probe:protocol-malformed] "},
      {"broken first marker line before a good one",
       "{\"marker\":\"korvanel-plugin-scan-probe\"\n" + kGood, Kind::ProtocolMalformed,
       "[plugin-scan-probe:protocol-malformed] "},
      {"scan error",
       R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"status":"error","message":"audio io error: no module"}})",
       Kind::ScanError, "[plugin-scan-probe:scan-error] audio io error: no module"},
  };
  // ASSERT_FALSE ends the loop at the first accepted case, because calling error() on a success
  // would be invalid.
  for (const BadReply& c : cases) {
    const auto result = parse_probe_reply(c.output);
    ASSERT_FALSE(result) << c.name;
    // The kind is checked separately from the text, so a right tag on a wrong kind still fails.
    EXPECT_EQ(result.error().kind(), c.kind) << c.name << ": " << result.error().to_string();
    EXPECT_TRUE(result.error().to_string().starts_with(c.text_start))
        << c.name << ": " << result.error().to_string();
  }
}

// Encoding writes the keys in a fixed order and writes every PluginInfo field, including the
// defaulted version, category and isInstrument. The result must read back to the same list.
TEST(ProbeReply, EnvelopeWrittenInItsOrderAndReadBack) {
  ProbeEnvelope envelope;
  envelope.outcome = ProbeSuccess{expected_plugins()};
  const auto text = encode_probe_envelope(envelope);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"status":"success","plugins":[)"
      R"({"identifier":{"format":"vst3","path":"/p/A.vst3","classId":"0123"},"name":"A","vendor":"V",)"
      R"("version":"","category":"","isInstrument":false}]}})");
  // Round trip: the encoder's own output must pass parse_probe_reply.
  EXPECT_EQ(parse_probe_reply(*text).value(), expected_plugins());
  // A failure outcome encodes as status error with its message and no plugins key.
  envelope.outcome = ProbeFailure{"audio io error: x"};
  EXPECT_EQ(
      encode_probe_envelope(envelope).value(),
      R"({"marker":"korvanel-plugin-scan-probe","protocolVersion":1,"outcome":{"status":"error","message":"audio io error: x"}})");

  // A lone 0xff byte is never valid UTF-8, so the encoder refuses the whole envelope with a text
  // error instead of writing it.
  auto plugins = expected_plugins();
  std::get<daw::plugin::Vst3PluginIdentifier>(plugins[0].identifier).path = "/p/\xff.vst3";
  envelope.outcome = ProbeSuccess{plugins};
  const auto refused = encode_probe_envelope(envelope);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
}

// Each probe error prints a bracketed kind tag and then its text. A stderr tail is appended only
// when trimming leaves something, and trimming removes Unicode spaces such as U+3000 and U+00A0 as
// well as ASCII whitespace and newlines.
TEST(ProbeError, DisplayTexts) {
  EXPECT_EQ(ProbeError::cancelled("").to_string(), "[plugin-scan-probe:cancelled] scan cancelled");
  EXPECT_EQ(ProbeError::cancelled(" last words \n").to_string(),
            "[plugin-scan-probe:cancelled] scan cancelled; stderr tail: last words");
  EXPECT_EQ(ProbeError::process_exit("exit code 3", " \n\t").to_string(),
            "[plugin-scan-probe:process-exit] probe exited with exit code 3");
  EXPECT_EQ(ProbeError::process_exit("signal 11", "\u3000boom\u00a0").to_string(),
            "[plugin-scan-probe:process-exit] probe exited with signal 11; stderr tail: boom");
  // Timeouts print in seconds: whole when exact (60 s), with a fraction otherwise (1250 ms gives
  // 1.25 s).
  EXPECT_EQ(ProbeError::timeout(std::chrono::seconds(60)).to_string(),
            "[plugin-scan-probe:timeout] probe did not finish within 60 s");
  EXPECT_EQ(ProbeError::timeout(std::chrono::milliseconds(1250)).to_string(),
            "[plugin-scan-probe:timeout] probe did not finish within 1.25 s");
  // The executable, spawn and wait errors append the given text unchanged after the tag.
  EXPECT_EQ(ProbeError::executable("No such file or directory").to_string(),
            "[plugin-scan-probe:executable] No such file or directory");
  EXPECT_EQ(ProbeError::spawn("Permission denied").to_string(),
            "[plugin-scan-probe:spawn] Permission denied");
  EXPECT_EQ(ProbeError::wait("No child processes").to_string(),
            "[plugin-scan-probe:wait] No child processes");
}

// The input is a raw wait status. The exit code sits in bits 8 to 15, so 3 << 8 is 768 and reads
// as exit code 3. The signal sits in the low seven bits.
TEST(ProbeError, ExitStatusTexts) {
  EXPECT_EQ(describe_exit_status(3 << 8), "exit code 3");
  EXPECT_EQ(describe_exit_status(255 << 8), "exit code 255");
  EXPECT_EQ(describe_exit_status(11), "signal 11");
  // 0x80 is the core-dump flag and is masked off, so 137 still reads as signal 9.
  EXPECT_EQ(describe_exit_status(9 | 0x80), "signal 9");  // with a core dump
}

// Scan errors use plain colon-joined texts without the probe's bracket tag. discovery_failed
// passes its text through unchanged.
TEST(PluginScanError, DisplayTexts) {
  EXPECT_EQ(PluginScanError::cancelled().to_string(), "cancelled");
  // The limit's name comes first, then its value after a colon.
  EXPECT_EQ(PluginScanError::discovery_limit("discovery_entry_limit", 200000).to_string(),
            "discovery_entry_limit:200000");
  EXPECT_EQ(PluginScanError::discovery_failed("as is").to_string(), "as is");
  EXPECT_EQ(PluginScanError::cache_commit("disk full").to_string(), "cache-commit:disk full");
  // The count comes before the phase name, each after its own colon.
  EXPECT_EQ(PluginScanError::shutdown_timeout(7, "Committing").to_string(),
            "shutdown-timeout:7:Committing");
}

}  // namespace
}  // namespace korvanel::infra::plugin
