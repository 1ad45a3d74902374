// Hostile input: thousands of seeded mutations of a realistic document (truncations, byte
// flips, deep nesting, huge attribute values, spliced pieces) must each end in a tree or an
// error text, with memory bounded by the reader's limits.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <random>

#include "korvanel/dawproject/xml_reader.h"
#include "korvanel/dawproject/xml_writer.h"

namespace korvanel::dawproject {
namespace {

// Builds a document the reader must accept: six tracks, each with channel, device and state path,
// sixty notes, an escaped ampersand in an attribute, a non-ASCII device name, a CDATA section, a
// CR LF in text and a comment containing "--". Every id is unique, so each mutation starts from
// valid input.
std::string fixture() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Project version=\"1.0\">\n"
      "  <Application name=\"Korvanel\" version=\"0.2.4\"/>\n  <Transport>\n"
      "    <Tempo id=\"tempo-9\" unit=\"bpm\" value=\"120\"/>\n  </Transport>\n  <Structure>\n";
  for (int t = 0; t < 6; ++t) {
    const std::string id = std::to_string(t);
    out += "    <Track color=\"#4f8cff\" contentType=\"notes\" id=\"track-" + id +
           "\" loaded=\"true\" name=\"Tr&amp;ck '" + id +
           "'\">\n      <Channel role=\"regular\" "
           "audioChannels=\"2\" id=\"channel-" +
           id +
           "\">\n        <Devices>\n"
           "          <Vst3Plugin deviceID=\"0123ABCD456789EF0123456789ABCDEF\" "
           "deviceName=\"S\xC3\xBCper\" "
           "deviceRole=\"instrument\" id=\"device-" +
           id +
           "\" loaded=\"true\">\n"
           "            <State path=\"plugins/state-" +
           id +
           ".vstpreset\"/>\n"
           "          </Vst3Plugin>\n        </Devices>\n      </Channel>\n    </Track>\n";
  }
  out += "  </Structure>\n  <Arrangement id=\"arrangement-1\">\n    <Lanes timeUnit=\"beats\">\n";
  for (int n = 0; n < 60; ++n) {
    out += "      <Note time=\"" + std::to_string(n) +
           ".5\" duration=\"0.25\" channel=\"0\" key=\"" + std::to_string(36 + n % 40) +
           "\" vel=\"0.787\" rel=\"0.5\"/>\n";
  }
  out +=
      "      <Title><![CDATA[a <b> & c]]> and text\r\n</Title>\n    </Lanes>\n  </Arrangement>\n"
      "  <!-- a comment -- with hyphens -->\n</Project>\n";
  return out;
}

// ru_maxrss is the peak resident size of the whole process, in kilobytes on Linux, so it also
// covers earlier tests in the same binary.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(DawprojectXmlMutations, EveryMutationEndsInATreeOrAnError) {
  const std::string base = fixture();
  ASSERT_TRUE(read_dawproject_xml(base).has_value()) << read_dawproject_xml(base).error();
  // A fixed seed gives the same mutations on every run, so a failure reproduces.
  std::mt19937_64 random(0x6b6f7276616e656cull);
  // Uniform over 0..n-1; the edit loop stops once doc is empty, so each below(doc.size()) gets an
  // n above zero.
  auto below = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  // sizeof kSpecial - 1 keeps the terminating NUL out of the picks.
  static constexpr char kSpecial[] = "<>&;\"'/=![]-?x \n\t\xC3\xFF\x80";
  std::size_t accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string doc = base;
    const std::size_t edits = 1 + below(4);
    // One to four edits per round; a truncation can empty doc, which ends that round's edits
    // early.
    for (std::size_t e = 0; e < edits && !doc.empty(); ++e) {
      switch (below(7)) {
        case 0:  // truncation
          doc.resize(below(doc.size()));
          break;
        case 1:  // random byte
          doc[below(doc.size())] = static_cast<char>(below(256));
          break;
        case 2:  // byte that means something to XML
          doc[below(doc.size())] = kSpecial[below(sizeof kSpecial - 1)];
          break;
        case 3: {  // deep nesting
          std::string deep;
          // 100 to 499 levels, past the 128 open-element limit, left unclosed half the time and
          // inserted at any byte, even inside a tag or name.
          const std::size_t depth = 100 + below(400);
          for (std::size_t d = 0; d < depth; ++d)
            deep += "<d>";
          if (below(2) == 0) {
            for (std::size_t d = 0; d < depth; ++d)
              deep += "</d>";
          }
          doc.insert(below(doc.size()), deep);
          break;
        }
        case 4: {  // huge attribute value
          // Up to two million bytes of value, placed at the first space at or after a random
          // point, or at the end when none follows.
          const std::string huge = " huge=\"" + std::string(1 + below(2'000'000), 'v') + "\"";
          const std::size_t at = doc.find(' ', below(doc.size()));
          doc.insert(at == std::string::npos ? doc.size() : at, huge);
          break;
        }
        case 5: {  // a piece copied elsewhere
          const std::size_t from = below(doc.size());
          // substr here and erase below clip their length at the end of doc, so pieces near the
          // end come out shorter.
          const std::string piece = doc.substr(from, below(200));
          doc.insert(below(doc.size()), piece);
          break;
        }
        default: {  // a piece removed
          const std::size_t from = below(doc.size());
          doc.erase(from, below(100));
          break;
        }
      }
    }
    auto result = read_dawproject_xml(doc);
    if (result) {
      ++accepted;
      // What was accepted writes out again.
      EXPECT_TRUE(write_dawproject_xml(*result).has_value());
    } else {
      // A refusal must still say why: an empty error text fails.
      EXPECT_FALSE(result.error().empty());
    }
  }
  // At least one mutated document must still be accepted, so the write-back path is exercised too;
  // the memory bound that follows, 1024 * 1024 KiB, is 1 GiB.
  EXPECT_GT(accepted, 0u);
  // Inputs stay under a few MiB and the tree under the limits: memory stays small.
  EXPECT_LT(peak_rss_kib(), 1024 * 1024);
}

TEST(DawprojectXmlMutations, EntityDocumentsEndQuickly) {
  // Neither document may expand an entity or open the named file; both end at once.
  const auto start = std::chrono::steady_clock::now();
  // Each level defines ten references to the level below, so lol9 would expand to 10^9 copies of
  // "lol", about 3 GB; the reader must stop at the DTD instead.
  std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int level = 1; level < 10; ++level) {
    laughs += "<!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i)
      laughs += level == 1 ? "&lol;" : "&lol" + std::to_string(level - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><Project version=\"1.0\"><Application/><t>&lol9;</t></Project>";
  EXPECT_EQ(read_dawproject_xml(laughs).error(), "DAWproject XML DTD is not allowed");
  // The SYSTEM identifier names a path that does not exist; the expected error is the DTD refusal,
  // not a failure to open that path.
  const std::string external =
      "<!DOCTYPE Project SYSTEM \"/nonexistent/korvanel-dawproject.dtd\">"
      "<Project version=\"1.0\"><Application/></Project>";
  EXPECT_EQ(read_dawproject_xml(external).error(), "DAWproject XML DTD is not allowed");
  // The time bound covers both documents together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace korvanel::dawproject
