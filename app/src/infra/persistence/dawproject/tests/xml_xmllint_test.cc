// Our reader against libxml2 on malformed documents: whatever xmllint refuses as not
// well-formed, we refuse too (ours is stricter: it refuses more, never less).

#include <gtest/gtest.h>

#include "korvanel/dawproject/xml_reader.h"
#include "run_tool.h"
#include "scratch_dir.h"
#include "xml_test_documents.h"

namespace korvanel::dawproject {
namespace {

using testing::project_with;

// Each case is written to a file and checked twice. xmllint must refuse it, which shows the case
// really is malformed, and read_dawproject_xml must refuse it too. The corpus covers unclosed and
// mismatched tags, broken attribute syntax, undefined and invalid references, forbidden
// characters, malformed UTF-8 wherever bytes can appear, content outside or after the root, a
// second root, a DTD declaration, and constructs cut off at the end.
TEST(DawprojectXmlAgainstXmllint, MalformedCorpusRefusedByBoth) {
  const std::vector<std::string> corpus = {
      "",
      "<Project version=\"1.0\"><Application/>",
      project_with("<a></b>"),
      project_with("") + "</Project>",
      "<Project version=\"1.0><Application/></Project>",
      project_with("<a b/>"),
      project_with("<a b=/>"),
      project_with("<a b=c/>"),
      project_with("<a b=\"1\" b=\"2\"/>"),
      project_with("<a b=\"<\"/>"),
      project_with("<a b=\"&undefined;\"/>"),
      project_with("<a b=\"&amp\"/>"),
      project_with("<a b=\"&#0;\"/>"),
      project_with("<a b=\"&#xD800;\"/>"),
      project_with("<a b=\"&#x110000;\"/>"),
      project_with("<a b=\"&#x1;\"/>"),
      project_with("<a b=\"1\"c=\"2\"/>"),
      project_with("<1a/>"),
      project_with("<a 1b=\"x\"/>"),
      project_with("< a/>"),
      project_with("<a/ >"),
      project_with("<t>a & b</t>"),
      project_with("<t>&undefined;</t>"),
      project_with("<t>a]]>b</t>"),
      project_with("<t>\x01</t>"),
      project_with("<t>\xEF\xBF\xBE</t>"),
      project_with("<t a=\"\x02\"/>"),
      project_with("<!--\x03-->"),
      project_with("<t>\xC3(</t>"),
      project_with("<t>\xED\xA0\x80</t>"),
      project_with("<t>\xF4\x90\x80\x80</t>"),
      project_with("<t>\xC0\xAF</t>"),
      project_with("<t a=\"\xFF\"/>"),
      project_with("<t\xFF/>"),
      project_with("<!--\xFE-->"),
      project_with("<?pi \xFF?>"),
      project_with("<![CDATA[\xFF]]>"),
      "text" + project_with(""),
      project_with("") + "text",
      project_with("") + "<Project version=\"1.0\"/>",
      project_with("") + "<![CDATA[x]]>",
      "<!-- only a comment -->",
      project_with("<!ELEMENT x>"),
      project_with("<!-- open"),
      project_with("<![CDATA[ open"),
      project_with("<?pi open"),
      project_with("<? x?>"),
      project_with("<a"),
      project_with("<"),
      "<Project version=\"1.0\"><Application/></Project",
  };
  korvanel::testing::ScratchDir dir("xmllint-corpus");
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const auto file = dir.write("bad" + std::to_string(i) + ".xml", corpus[i]);
    // --nonet keeps xmllint from fetching anything over the network while it parses.
    const auto lint = korvanel::testing::run_tool({"xmllint", "--noout", "--nonet", file.string()});
    // Exit code -1 means the tool did not run. Stopping here keeps a missing xmllint from counting
    // as a refusal in the next check.
    ASSERT_NE(lint.exit_code, -1) << "xmllint did not run";
    EXPECT_NE(lint.exit_code, 0) << "xmllint accepts case " << i << ": " << corpus[i];
    // The same text that went to the file is given to our reader, so both parsers see identical
    // bytes.
    EXPECT_FALSE(read_dawproject_xml(corpus[i]).has_value())
        << "we accept case " << i << ": " << corpus[i];
  }
}

}  // namespace
}  // namespace korvanel::dawproject
