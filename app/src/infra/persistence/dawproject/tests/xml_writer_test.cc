/*
 * Tests for write_dawproject_xml. One group checks the exact output text: the XML declaration,
 * two-space indentation, attributes sorted by byte order, escaping of special characters, and
 * empty elements that self-close. Another group checks refusals: duplicate attributes, forbidden
 * characters, broken UTF-8 and invalid names. The rest write a tree and read it back with
 * read_dawproject_xml, or hand the output to xmllint. sample_project builds the shared tree, and
 * several tests reach into it by child index.
 */
#include "korvanel/dawproject/xml_writer.h"

#include <gtest/gtest.h>

#include "korvanel/dawproject/xml_reader.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace korvanel::dawproject {
namespace {

// An element with only its name set; its attributes, text and children start empty.
DawprojectXmlElement element(std::string name) {
  DawprojectXmlElement e;
  e.name = std::move(name);
  return e;
}

// The root's children come in the order Application, Structure (holding one Track), Title. The
// tests below reach them as children[1], children[1].children[0] and children[2], so reordering
// these pushes breaks them.
DawprojectXmlElement sample_project() {
  DawprojectXmlElement root = element("Project");
  root.set_attribute("version", "1.0");
  DawprojectXmlElement app = element("Application");
  app.set_attribute("version", "0.2.4");
  app.set_attribute("name", "Korvanel");
  root.children.push_back(app);
  DawprojectXmlElement structure = element("Structure");
  DawprojectXmlElement track = element("Track");
  // Holds &, both kinds of quote, < and >, so the expected text in ExactTextForm shows each
  // escape.
  track.set_attribute("name", "Bass & \"Lead\" <1> it's");
  track.set_attribute("loaded", "true");
  track.set_attribute("id", "track-1");
  track.set_attribute("contentType", "notes");
  track.set_attribute("color", "#4f8cff");
  structure.children.push_back(track);
  root.children.push_back(structure);
  DawprojectXmlElement title = element("Title");
  // Non-ASCII UTF-8 text, which the expected output below carries through byte for byte, with no
  // escaping.
  title.text = "caf\xC3\xA9 \xE2\x99\xAB";
  root.children.push_back(title);
  return root;
}

// The attributes were set in another order but come out sorted: color, contentType, id, loaded,
// name. Elements without text or children self-close, and there is no newline after the closing
// root tag.
TEST(DawprojectXmlWriter, ExactTextForm) {
  auto text = write_dawproject_xml(sample_project());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Project version=\"1.0\">\n"
            "  <Application name=\"Korvanel\" version=\"0.2.4\"/>\n"
            "  <Structure>\n"
            "    <Track color=\"#4f8cff\" contentType=\"notes\" id=\"track-1\" loaded=\"true\" "
            "name=\"Bass &amp; &quot;Lead&quot; &lt;1&gt; it&apos;s\"/>\n"
            "  </Structure>\n"
            "  <Title>caf\xC3\xA9 \xE2\x99\xAB</Title>\n"
            "</Project>");
}

// Text with no children stays on the element's own line. Once the text is cleared, the element
// self-closes, so empty text and absent text are written alike.
TEST(DawprojectXmlWriter, MetadataOfAProjectNamedDemo) {
  DawprojectXmlElement meta = element("MetaData");
  DawprojectXmlElement title = element("Title");
  title.text = "Demo";
  meta.children.push_back(title);
  EXPECT_EQ(write_dawproject_xml(meta).value(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<MetaData>\n  "
            "<Title>Demo</Title>\n</MetaData>");
  meta.children[0].text.clear();
  EXPECT_EQ(write_dawproject_xml(meta).value(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<MetaData>\n  "
            "<Title/>\n</MetaData>");
}

// Sorting happens at write time, so assigning the attribute list directly still comes out ordered.
// "Zed" comes first because upper-case 'Z' sorts below any lower-case letter.
TEST(DawprojectXmlWriter, AttributesInByteOrderEvenWhenFilledByHand) {
  DawprojectXmlElement e = element("E");
  e.attributes = {{"name", "n"}, {"id", "i"}, {"Zed", "z"}};
  EXPECT_EQ(write_dawproject_xml(e).value(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<E Zed=\"z\" id=\"i\" name=\"n\"/>");
  // A second "id" pushed by hand makes the whole write fail rather than keeping one of the values.
  e.attributes.push_back({"id", "again"});
  EXPECT_EQ(write_dawproject_xml(e).error(), "duplicate DAWproject XML attribute: id");
}

// An element's text is written right after its start tag, before the newline and indent of its
// first child.
TEST(DawprojectXmlWriter, TextBeforeChildrenAndReadBack) {
  DawprojectXmlElement root = sample_project();
  root.children[1].text = "lead";
  auto text = write_dawproject_xml(root);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("  <Structure>lead\n    <Track"), std::string::npos);
  auto back = read_dawproject_xml(*text);
  ASSERT_TRUE(back) << back.error();
  // The indentation after the text is part of the kept piece when read back.
  EXPECT_EQ(back->children[1].text, "lead\n    ");
  // The escaped attribute characters in the track name read back to the original value.
  EXPECT_EQ(*back->children[1].children[0].attribute("name"), "Bass & \"Lead\" <1> it's");
  EXPECT_EQ(back->children[2].text, root.children[2].text);
}

// The writer escapes & in text, and the reader refuses entity references in text. So this tree
// writes fine but cannot be read back.
TEST(DawprojectXmlWriter, EscapedTextReadsBackAsAReference) {
  DawprojectXmlElement root = sample_project();
  root.children[2].text = "a & b";
  EXPECT_EQ(read_dawproject_xml(write_dawproject_xml(root).value()).error(),
            "DAWproject XML entity references are not allowed");
}

// Three separate refusals. U+0001 is named in the error. A lone 0xC3 lead byte is an incomplete
// sequence at index 0. A name with a space is refused.
TEST(DawprojectXmlWriter, RefusesWhatXmlCannotCarry) {
  DawprojectXmlElement e = element("E");
  e.text = "a\x01";
  EXPECT_EQ(write_dawproject_xml(e).error(), "DAWproject XML cannot carry the character U+0001");
  e.text = "\xC3";
  EXPECT_EQ(write_dawproject_xml(e).error(),
            "DAWproject XML text is not UTF-8: incomplete utf-8 byte sequence from index 0");
  // The text is cleared first, so only the name check can fail in the last case.
  e.text.clear();
  e.name = "two words";
  EXPECT_EQ(write_dawproject_xml(e).error(), "invalid DAWproject XML name: two words");
}

// Builds 1501 nested "a" elements, the root plus 1500 levels, one per loop pass. This checks that
// the writer handles that depth.
TEST(DawprojectXmlWriter, DeepTreeWrittenWithoutRecursion) {
  DawprojectXmlElement root = element("a");
  DawprojectXmlElement* at = &root;
  for (int i = 0; i < 1500; ++i) {
    at->children.push_back(element("a"));
    at = &at->children.back();
  }
  auto text = write_dawproject_xml(root);
  ASSERT_TRUE(text);
  // The innermost element sits 1500 levels deep, so it is indented 3000 spaces and self-closes.
  // Its parent closes at 2998 spaces.
  EXPECT_NE(text->find("\n" + std::string(1500 * 2, ' ') + "<a/>\n" + std::string(1499 * 2, ' ') +
                       "</a>"),
            std::string::npos);
  // The outermost child closes at two spaces and the root at none, with no trailing newline.
  EXPECT_TRUE(text->ends_with("\n  </a>\n</a>"));
}

// A reader turns a raw tab, line feed or carriage return in an attribute value into a space;
// written as character references, each comes back as it was.
TEST(DawprojectXmlWriter, AttributeWhitespaceSurvivesAReadBack) {
  // The values hold raw tabs, line feeds and carriage returns, mixed and alone; the bare "\n" is a
  // value made of nothing else.
  for (const std::string name : {"a\tb", "two\nlines", "cr\rhere", "all\t\n\r three", "\n"}) {
    DawprojectXmlElement project = sample_project();
    project.children[1].children[0].set_attribute("name", name);  // the track
    const auto text = write_dawproject_xml(project);
    ASSERT_TRUE(text) << text.error();
    // Only tabs and CRs are searched for after "name=". Raw line feeds do appear there, because
    // the writer's own line breaks follow the attribute.
    EXPECT_EQ(text->find_first_of("\t\r", text->find("name=")), std::string::npos) << *text;
    const auto read = read_dawproject_xml(*text);
    ASSERT_TRUE(read) << read.error();
    const std::string* value = read->children[1].children[0].attribute("name");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, name);
  }
}

// Every document the writer produces is well-formed XML to libxml2.
TEST(DawprojectXmlWriter, OutputAcceptedByXmllint) {
  korvanel::testing::ScratchDir dir("dawproject-xml");
  std::vector<DawprojectXmlElement> trees;
  trees.push_back(sample_project());
  // An odd but valid document: a prefixed name with a hyphen, a dot and a non-ASCII letter. The
  // value holds all three whitespace characters, "]]>" and every escaped character. The text holds
  // "]]>", CR LF and a four-byte UTF-8 character, and the child is named "_".
  DawprojectXmlElement odd = element("x:Odd-name.\xC3\xA9");
  odd.set_attribute("v", "tab\tline\nreturn\r all ]]> <&>'\"");
  odd.text = "]]> \r\n text \xF0\x9F\x8E\xB5";
  odd.children.push_back(element("_"));
  trees.push_back(odd);
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const auto file =
        dir.write("doc" + std::to_string(i) + ".xml", write_dawproject_xml(trees[i]).value());
    // With --noout, xmllint only parses, and it exits 0 only when the file is well-formed.
    const auto lint = korvanel::testing::run_tool({"xmllint", "--noout", file.string()});
    EXPECT_EQ(lint.exit_code, 0) << lint.output;
  }
}

}  // namespace
}  // namespace korvanel::dawproject
