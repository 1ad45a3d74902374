/*
 * Pins down read_dawproject_xml and read_dawproject_xml_attributes: the limits on input size,
 * open-element depth, element count, attributes per element and kept text, the refusal of any
 * DOCTYPE and of references in text, how text and attribute values are kept or normalized, and the
 * project checks on root, version, Application and ids. Most documents come from project_with,
 * which wraps content in a valid Project root with an Application child, and from nested. Error
 * texts are compared in full, so any change to a message shows up here.
 */
#include "korvanel/dawproject/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_test_documents.h"

namespace korvanel::dawproject {
namespace {

using testing::nested;
using testing::project_with;

// Flattens the result into one string, "(accepted)" on success, so a single EXPECT_EQ shows which
// way a document went.
std::string read_error(std::string_view document) {
  auto result = read_dawproject_xml(document);
  return result ? std::string("(accepted)") : result.error();
}

struct Case {
  const char* label;
  std::string document;
  std::string error;  // empty: accepted
};

// An empty expected error means the document must be accepted; otherwise the error text must match
// exactly, and each failure is labelled with its case.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto result = read_dawproject_xml(c.document);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << (result ? "" : result.error());
    } else {
      EXPECT_EQ(result ? std::string("(accepted)") : result.error(), c.error) << c.label;
    }
  }
}

TEST(DawprojectXmlReader, MinimalDocumentWithBomDeclarationAndComments) {
  // The byte-order mark, declaration, comments before and after the root (one holding "--") and
  // trailing line ends are all accepted; white space around Application leaves the root's text
  // empty.
  const std::string document =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<!-- made by hand -->\n<Project version=\"1.0\">\n  <Application/>\n</Project>\n"
      "<!-- after -- the root -->\r\n\n";
  auto root = read_dawproject_xml(document);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->name, "Project");
  ASSERT_EQ(root->children.size(), 1u);
  EXPECT_EQ(root->children[0].name, "Application");
  EXPECT_EQ(root->text, "");
}

TEST(DawprojectXmlReader, InputSizeLimitAtAndOver) {
  const std::string base = project_with("");
  std::string exact = base;
  // Newlines after the root are allowed, so padding with them reaches exactly
  // kDawprojectXmlMaxInputBytes, 16,777,216 bytes, without changing the tree; one more byte is
  // refused.
  exact.append(kDawprojectXmlMaxInputBytes - base.size(), '\n');
  ASSERT_EQ(exact.size(), 16'777'216u);
  EXPECT_EQ(read_error(exact), "(accepted)");
  exact += '\n';
  EXPECT_EQ(read_error(exact), "DAWproject XML exceeds 16777216 byte limit");
  // Refused before anything is parsed: the rest need not even be XML.
  EXPECT_EQ(read_error(std::string(16'777'217, '<')), "DAWproject XML exceeds 16777216 byte limit");
}

TEST(DawprojectXmlReader, DepthLimitCountsOpenElementsNotEmptyOnes) {
  // The root is open too: 127 nested "<a>" make 128 open elements.
  EXPECT_EQ(read_error(nested(127)), "(accepted)");
  EXPECT_EQ(read_error(nested(127, "<b/>")), "(accepted)");
  // nested(128) gives 129 open elements and is refused, while the empty "<b/>" inside 128 open
  // ones does not count as a level.
  EXPECT_EQ(read_error(nested(128)), "DAWproject XML depth limit exceeded");
  EXPECT_EQ(read_error(nested(5000)), "DAWproject XML depth limit exceeded");
}

TEST(DawprojectXmlReader, ElementLimitAtAndOver) {
  // Root and Application are two elements.
  std::string inside;
  // 999,998 "<e/>" plus Project and Application make exactly 1,000,000 elements; each is 4 bytes,
  // hence the reserve.
  inside.reserve(5 * 1'000'000);
  for (int i = 0; i < 999'998; ++i)
    inside += "<e/>";
  EXPECT_EQ(read_error(project_with(inside)), "(accepted)");
  inside += "<e>";  // a start tag counts as well
  EXPECT_EQ(read_error(project_with(inside + "</e>")), "DAWproject XML node limit exceeded");
}

// Builds count attributes a0 to a(count-1), each with its index as value, then appends last
// verbatim.
std::string attributes(int count, std::string_view last = {}) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return out + std::string(last);
}

TEST(DawprojectXmlReader, AttributeLimitAtAndOverAlsoForAMalformedOne) {
  // The limit is 256 per element, and a 257th attribute is refused for the count even when it is
  // malformed or a duplicate: the count error wins over the other two.
  run_cases({
      {"256", project_with("<e" + attributes(256) + "/>"), ""},
      {"257", project_with("<e" + attributes(257) + "/>"),
       "DAWproject XML attribute limit exceeded"},
      {"257th malformed", project_with("<e" + attributes(256, " broken") + "/>"),
       "DAWproject XML attribute limit exceeded"},
      {"257th repeated", project_with("<e" + attributes(256, " a3=\"x\"") + "/>"),
       "DAWproject XML attribute limit exceeded"},
  });
  // The single-tag reader keeps the same 256 limit at its edge.
  auto element = read_dawproject_xml_attributes("e" + attributes(256));
  ASSERT_TRUE(element);
  EXPECT_EQ(element->attributes.size(), 256u);
}

TEST(DawprojectXmlReader, TextLimitAtAndOverCountsKeptTextAndCdataOnly) {
  // Two halves make exactly the text limit (8 MiB by the case label), split between a text node
  // and a CDATA section, so the limit is a total over the document; the million spaces between
  // them are white-space-only and not counted.
  const std::string half(kDawprojectXmlMaxTextBytes / 2, 'x');
  // White-space-only pieces are dropped before they count.
  const std::string indentation(1'000'000, ' ');
  run_cases({
      {"exactly 8 MiB",
       project_with("<t>" + half + "</t>" + indentation + "<![CDATA[" + half + "]]>"), ""},
      {"one byte over", project_with("<t>" + half + "</t><![CDATA[" + half + "x]]>"),
       "DAWproject XML text limit exceeded"},
  });
}

TEST(DawprojectXmlReader, DocumentTypeDeclarationRefusedOnSight) {
  // Neither entity is ever expanded or fetched: the declaration is refused when "<!DOCTYPE" is
  // seen, before its internal subset.
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n]>\n"
      "<Project version=\"1.0\"><Application name=\"&lol3;\"/></Project>";
  const std::string external =
      "<!DOCTYPE Project [<!ENTITY x SYSTEM \"file:///nonexistent/korvanel/secret\">]>"
      "<Project version=\"1.0\"><Application/>&x;</Project>";
  // The DOCTYPE is refused in any letter case, inside the root as well as before it, and even when
  // the input ends right after the keyword.
  run_cases({
      {"billion laughs", laughs, "DAWproject XML DTD is not allowed"},
      {"external entity", external, "DAWproject XML DTD is not allowed"},
      {"lower case", "<!doctype x><Project/>", "DAWproject XML DTD is not allowed"},
      {"inside the root", project_with("<!DOCTYPE x>"), "DAWproject XML DTD is not allowed"},
      {"unfinished", "<!DOCTYPE", "DAWproject XML DTD is not allowed"},
  });
}

TEST(DawprojectXmlReader, ReferencesInTextRefusedInAttributesAndCdataAccepted) {
  // Entity and character references in text are refused outright, the predefined ones included and
  // even before the root; an ampersand with no ";" after it gives a different, ill-formed document
  // error instead.
  run_cases({
      {"amp in text", project_with("<t>a &amp; b</t>"),
       "DAWproject XML entity references are not allowed"},
      {"char ref in text", project_with("<t>&#65;</t>"),
       "DAWproject XML entity references are not allowed"},
      {"unknown entity in text", project_with("<t>&foo;</t>"),
       "DAWproject XML entity references are not allowed"},
      {"before root", "&amp;" + project_with(""),
       "DAWproject XML entity references are not allowed"},
      {"open ampersand", project_with("<t>a & b</t>"),
       "ill-formed document: entity or character reference not closed: `;` not found before end "
       "of input"},
      {"ampersand then ampersand", project_with("<t>&a &b;</t>"),
       "ill-formed document: entity or character reference not closed: `;` not found before end "
       "of input"},
  });
  // In attribute values the five predefined entities and decimal and hex character references are
  // decoded, including one above U+FFFF that becomes four UTF-8 bytes; CDATA content is kept as
  // written.
  auto root = read_dawproject_xml(project_with(
      "<t v=\"a &amp; b &lt;&gt;&apos;&quot; &#65;&#x42;&#x1F600;\"><![CDATA[x & y <z>]]></t>"));
  ASSERT_TRUE(root) << root.error();
  // Index 0 is the Application that project_with puts first.
  const DawprojectXmlElement& t = root->children[1];
  EXPECT_EQ(*t.attribute("v"), "a & b <>'\" AB\xF0\x9F\x98\x80");
  EXPECT_EQ(t.text, "x & y <z>");
}

TEST(DawprojectXmlReader, TextKeptWithItsWhiteSpaceAndLineEnds) {
  // Text keeps its line ends as written, CR LF and lone CR alike. In "<t>  a  <c/>  </t>" the
  // pieces are "  a  " and "  ": the second is white space only and dropped, the first keeps its
  // spaces. Text split by a child is joined, so "one" and "two" give "onetwo"; no-break spaces
  // count as white space.
  auto root = read_dawproject_xml(project_with(
      "<t>  a  <c/>  </t><u>x\r\ny\rz\n</u><n>\xC2\xA0\xC2\xA0</n><w><![CDATA[  ]]></w>"
      "<m>one<c/>two</m>"));
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->children[1].text, "  a  ");
  EXPECT_EQ(root->children[2].text, "x\r\ny\rz\n");
  EXPECT_EQ(root->children[3].text, "");    // no-break spaces only: dropped
  EXPECT_EQ(root->children[4].text, "  ");  // CDATA is never dropped
  EXPECT_EQ(root->children[5].text, "onetwo");
}

TEST(DawprojectXmlReader, AttributeValuesNormalizedAndSortedByName) {
  // Attributes are sorted by byte value, so "Zeta" comes before "alpha". In values each tab, CR
  // and LF becomes a space, so the CR LF yields two spaces: "a b c  d". Spaces around "=" and
  // single quotes are accepted.
  auto root = read_dawproject_xml(
      project_with("<t name=\"a\tb\nc\r\nd\" id=\"x1\" Zeta='q' alpha = \"1\"/>"));
  ASSERT_TRUE(root) << root.error();
  const DawprojectXmlElement& t = root->children[1];
  ASSERT_EQ(t.attributes.size(), 4u);
  EXPECT_EQ(t.attributes[0].name, "Zeta");
  EXPECT_EQ(t.attributes[1].name, "alpha");
  EXPECT_EQ(t.attributes[2].name, "id");
  EXPECT_EQ(t.attributes[3].name, "name");
  EXPECT_EQ(t.attributes[3].value, "a b c  d");
  EXPECT_EQ(t.attribute("missing"), nullptr);
}

// Worked case: in t a="1" b="2" a="3" the first a is at 2 and the repeat at 14. With 40
// attributes, a0 to a9 take 7 bytes each and a10 onward 9, so a17's name starts at 1 + 70 + 63 + 1
// = 135 and the repeat after a39 at 1 + 70 + 270 + 1 = 342. Entity and character reference errors
// give a range or a codepoint instead.
TEST(DawprojectXmlReader, AttributeErrorsWithTagPositions) {
  // Positions are byte offsets in the tag, counted from the byte after "<".
  run_cases({
      {"repeated", project_with("<t a=\"1\" b=\"2\" a=\"3\"/>"),
       "position 14: duplicated attribute, previous declaration at position 2"},
      {"repeated among many", project_with("<t" + attributes(40) + " a17=\"x\"/>"),
       "position 342: duplicated attribute, previous declaration at position 135"},
      {"no equals", project_with("<t a/>"),
       "position 3: attribute key must be directly followed by `=` or space"},
      {"no value", project_with("<t a= />"),
       "position 5: `=` must be followed by an attribute value"},
      {"unquoted", project_with("<t a=1/>"),
       "position 4: attribute value must be enclosed in `\"` or `'`"},
      {"unknown entity", project_with("<t a=\"x&foo;\"/>"), "at 2..5: unrecognized entity `foo`"},
      {"no semicolon", project_with("<t a=\"x&amp\"/>"),
       "Error while escaping character at range 1..5: Cannot find ';' after '&'"},
      {"sign", project_with("<t a=\"&#+65;\"/>"),
       "invalid character reference: unexpected number sign"},
      {"surrogate", project_with("<t a=\"&#xD800;\"/>"),
       "invalid character reference: `55296` is not a valid codepoint"},
      {"beyond unicode", project_with("<t a=\"&#x110000;\"/>"),
       "invalid character reference: `110000` is not a valid codepoint"},
      {"nul", project_with("<t a=\"&#0;\"/>"),
       "invalid character reference: 0x0 character is not permitted in XML"},
      {"control", project_with("<t a=\"&#x1;\"/>"),
       "invalid character reference: 0x1 character is not permitted in XML"},
      {"less-than", project_with("<t a=\"<\"/>"),
       "position 5: `<` is not allowed in an attribute value"},
      {"not separated", project_with("<t a=\"1\"b=\"2\"/>"),
       "position 7: attributes must be separated by white space"},
  });
}

TEST(DawprojectXmlReader, InvalidUtf8AndCodePoints) {
  // Invalid UTF-8 in text, CDATA or an attribute value is reported with an index counted within
  // that piece from 0, while disallowed characters and names get a byte offset in the whole
  // document. project_with places its content at byte 37, so "<t>a" puts U+0001 at 41 and the name
  // in "<1t/>" at 38.
  run_cases({
      {"text", project_with("<t>ok\xC3(</t>"),
       "cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"cdata", project_with("<t><![CDATA[\xE2\x82x]]></t>"),
       "cannot decode input using UTF-8: invalid utf-8 sequence of 2 bytes from index 0"},
      {"attribute value", project_with("<t a=\"\xFF\"/>"),
       "cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"element name", project_with("<t\xC3/>"), "incomplete utf-8 byte sequence from index 1"},
      {"attribute name", project_with("<t \xED\xA0\x80=\"1\"/>"),
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"control in text", project_with("<t>a\x01</t>"),
       "ill-formed document: character U+0001 at byte 41 is not allowed in XML"},
      {"U+FFFE in text", project_with("<t>\xEF\xBF\xBE</t>"),
       "ill-formed document: character U+FFFE at byte 40 is not allowed in XML"},
      {"control in value", project_with("<t a=\"\x1F\"/>"),
       "ill-formed document: character U+001F at byte 43 is not allowed in XML"},
      {"control in comment", project_with("<!--\x07-->"),
       "ill-formed document: character U+0007 at byte 41 is not allowed in XML"},
      {"bad name", project_with("<1t/>"),
       "ill-formed document: `1t` at byte 38 is not a valid XML name"},
      {"bad attribute name", project_with("<t -a=\"1\"/>"),
       "ill-formed document: `-a` at byte 40 is not a valid XML name"},
  });
  // Non-ASCII names are names.
  EXPECT_EQ(read_error(project_with("<Pr\xC3\xBC"
                                    "fung \xC3\xA9t\xC3\xA9=\"1\"/>")),
            "(accepted)");
}

TEST(DawprojectXmlReader, StructureErrors) {
  // Only line ends may follow the root; text, CDATA or a second element around it is refused.
  // White space before ">" in an end tag is accepted, "<!ELEMENT" outside a DOCTYPE is unknown
  // markup, and "]]>" is refused inside text.
  run_cases({
      {"empty", "", "DAWproject XML has no root element"},
      {"only comments", "<!-- x -->\n", "DAWproject XML has no root element"},
      {"second root", project_with("") + "<Extra/>",
       "DAWproject XML must have exactly one root element"},
      {"letter after root", project_with("") + "x", "text outside DAWproject root element"},
      {"letter before root", "x" + project_with(""), "text outside DAWproject root element"},
      {"cdata before root", "<![CDATA[  ]]>" + project_with(""),
       "CDATA outside DAWproject root element"},
      {"line ends after root", project_with("") + "\r\n\n", ""},
      {"unterminated", "<Project version=\"1.0\"><Application/>",
       "unterminated DAWproject XML element"},
      {"mismatched", project_with("<a></b>"),
       "ill-formed document: expected `</a>`, but `</b>` was found"},
      {"closing nothing", project_with("") + "</Project>",
       "ill-formed document: close tag `</Project>` does not match any open tag"},
      {"space in end tag", project_with("<a></a  \n>"), ""},
      {"tag not closed", "<Project version=\"1.0\"><Application/><a",
       "syntax error: tag not closed: `>` not found before end of input"},
      {"value not closed", "<Project version=\"1.0>",
       "syntax error: attribute value not closed: `\"` not found before end of input"},
      {"single quote not closed", "<Project version='1.0>",
       "syntax error: attribute value not closed: `'` not found before end of input"},
      {"comment not closed", project_with("<!-- x"),
       "syntax error: comment not closed: `-->` not found before end of input"},
      {"cdata not closed", project_with("<![CDATA[x"),
       "syntax error: CDATA not closed: `]]>` not found before end of input"},
      {"pi not closed", project_with("<?pi x"),
       "syntax error: processing instruction not closed: `?>` not found before end of input"},
      {"declaration not closed", "<?xml version=\"1.0\"",
       "syntax error: XML declaration not closed: `?>` not found before end of input"},
      {"unknown markup", project_with("<!ELEMENT x>"),
       "syntax error: unknown or missed symbol in markup"},
      {"cdata end in text", project_with("<t>a]]>b</t>"),
       "ill-formed document: `]]>` at byte 41 is not allowed in character data"},
      {"pi without target", project_with("<? x?>"),
       "ill-formed document: processing instruction at byte 39 has no valid target name"},
  });
}

TEST(DawprojectXmlReader, RootVersionAndApplication) {
  // Root name, version and Application are matched exactly and case-sensitively: the version must
  // be the string "1.0" with no spaces or extra parts, and Application must be a direct child of
  // the root. The root check runs first, as the last case shows with all three wrong.
  run_cases({
      {"lower-case root", "<project version=\"1.0\"><Application/></project>",
       "DAWproject project.xml root must be <Project>"},
      {"no version", "<Project><Application/></Project>",
       "unsupported DAWproject version (expected 1.0)"},
      {"1.0.0", "<Project version=\"1.0.0\"><Application/></Project>",
       "unsupported DAWproject version (expected 1.0)"},
      {"1", "<Project version=\"1\"><Application/></Project>",
       "unsupported DAWproject version (expected 1.0)"},
      {"leading space", "<Project version=\" 1.0\"><Application/></Project>",
       "unsupported DAWproject version (expected 1.0)"},
      {"no Application", "<Project version=\"1.0\"><Structure/></Project>",
       "DAWproject project.xml is missing <Application>"},
      {"Application deeper", "<Project version=\"1.0\"><S><Application/></S></Project>",
       "DAWproject project.xml is missing <Application>"},
      {"application lower case", "<Project version=\"1.0\"><application/></Project>",
       "DAWproject project.xml is missing <Application>"},
      {"checks in order", "<project><x/></project>",
       "DAWproject project.xml root must be <Project>"},
  });
}

TEST(DawprojectXmlReader, IdsWellFormedAndUnique) {
  // Accepted ids start with an ASCII letter or underscore and go on with letters, digits, "-", "."
  // and "_"; ids on any element count, the root included. Elements are visited in document order
  // and the first problem ends the check, so the duplicate inside a is reported before the invalid
  // id on c.
  run_cases({
      {"good ids", project_with("<Track id=\"track-1\"/><Clip id=\"_a.b-c_9\"/><X id=\"Z\"/>"), ""},
      {"empty", project_with("<Track id=\"\"/>"), "invalid DAWproject XML id: "},
      {"digit first", project_with("<Track id=\"1a\"/>"), "invalid DAWproject XML id: 1a"},
      {"hyphen first", project_with("<Track id=\"-a\"/>"), "invalid DAWproject XML id: -a"},
      {"dot first", project_with("<Track id=\".a\"/>"), "invalid DAWproject XML id: .a"},
      {"space", project_with("<Track id=\"a b\"/>"), "invalid DAWproject XML id: a b"},
      {"non-ASCII letter", project_with("<Track id=\"\xC3\xA9t\xC3\xA9\"/>"),
       "invalid DAWproject XML id: \xC3\xA9t\xC3\xA9"},
      {"Track and Clip", project_with("<Track id=\"t\"><Clip id=\"t\"/></Track>"),
       "duplicate DAWproject XML id: t"},
      {"root takes part", "<Project version=\"1.0\" id=\"p\"><Application id=\"p\"/></Project>",
       "duplicate DAWproject XML id: p"},
      {"first in visiting order", project_with("<a id=\"x\"><b id=\"x\"/></a><c id=\"1\"/>"),
       "duplicate DAWproject XML id: x"},
  });
}

TEST(DawprojectXmlReader, TreeQueries) {
  // first_child returns the first child with exactly that name, so neither the second Track nor
  // the lower-case track is returned, and "TRACK" finds nothing.
  auto root = read_dawproject_xml(project_with("<Track a=\"1\"/><Track a=\"2\"/><track a=\"3\"/>"));
  ASSERT_TRUE(root);
  const DawprojectXmlElement* first = root->first_child("Track");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first->attribute("a"), "1");
  EXPECT_EQ(root->first_child("TRACK"), nullptr);
}

TEST(DawprojectXmlReader, SingleTagReader) {
  // Takes the inside of a tag without "<" and ">" and returns the element with sorted attributes,
  // hence duration before time, and no children.
  auto element = read_dawproject_xml_attributes("Clip time=\"1\" duration='2'");
  ASSERT_TRUE(element) << element.error();
  EXPECT_EQ(element->name, "Clip");
  ASSERT_EQ(element->attributes.size(), 2u);
  EXPECT_EQ(element->attributes[0].name, "duration");
  EXPECT_TRUE(element->children.empty());
}

}  // namespace
}  // namespace korvanel::dawproject
