#include "korvanel/dawproject/xml_writer.h"

#include <algorithm>
#include <array>
#include <vector>

#include "xml_chars.h"

namespace korvanel::dawproject {

namespace {

constexpr std::string_view kDeclaration =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Where escaped text goes. A reader normalises tab, line feed and carriage return in an
// attribute value to spaces, so there they are written as character references.
enum class XmlTextPlace : unsigned char { content, attribute };

// Appends `text` with the five predefined escapes (and, in an attribute value, the references
// of tab, line feed and carriage return); refuses what XML cannot carry.
// Bytes that are not plain printable ASCII, or that must be escaped.
constexpr auto kNeedsCare = [] {
  std::array<bool, 256> care{};
  for (int b = 0; b < 256; ++b)
    care[b] = b < 0x20 || b >= 0x7F;
  for (const unsigned char c : std::string_view("&<>'\""))
    care[c] = true;
  return care;
}();

daw::Status append_escaped(std::string& out, std::string_view text, XmlTextPlace place) {
  std::size_t plain_prefix = 0;
  while (plain_prefix < text.size() &&
         !kNeedsCare[static_cast<unsigned char>(text[plain_prefix])]) {
    ++plain_prefix;
  }
  if (plain_prefix == text.size()) {
    out.append(text);
    return {};
  }
  if (const XmlTextFault fault = find_xml_text_fault(text);
      fault.kind != XmlTextFault::Kind::none) {
    if (fault.kind == XmlTextFault::Kind::utf8) {
      return daw::fail("DAWproject XML text is not UTF-8: " + utf8_decoder_text(fault.utf8));
    }
    return daw::fail("DAWproject XML cannot carry the character " +
                     code_point_text(fault.code_point));
  }
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view escape;
    switch (text[i]) {
      case '&':
        escape = "&amp;";
        break;
      case '<':
        escape = "&lt;";
        break;
      case '>':
        escape = "&gt;";
        break;
      case '\'':
        escape = "&apos;";
        break;
      case '"':
        escape = "&quot;";
        break;
      case '\t':
        if (place == XmlTextPlace::content) continue;
        escape = "&#9;";
        break;
      case '\n':
        if (place == XmlTextPlace::content) continue;
        escape = "&#10;";
        break;
      case '\r':
        if (place == XmlTextPlace::content) continue;
        escape = "&#13;";
        break;
      default:
        continue;
    }
    out.append(text.substr(plain, i - plain));
    out.append(escape);
    plain = i + 1;
  }
  out.append(text.substr(plain));
  return {};
}

daw::Status check_name(std::string_view name) {
  if (!daw::is_valid_utf8(name) || !is_xml_name(name)) {
    return daw::fail("invalid DAWproject XML name: " + display_text(name));
  }
  return {};
}

void append_line_start(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

}  // namespace

DawprojectXmlWriter::DawprojectXmlWriter() {
  buffer_.assign(kDeclaration);
}

daw::Status write_dawproject_xml_element(const DawprojectXmlElement& element,
                                         DawprojectXmlWriter& writer) {
  std::string& out = writer.buffer();
  struct Frame {
    const DawprojectXmlElement* element;
    std::size_t next_child;
  };
  // An explicit stack: a deep tree built by hand cannot exhaust the call stack.
  std::vector<Frame> stack;
  std::vector<const DawprojectXmlAttribute*> sorted;
  auto open = [&](const DawprojectXmlElement& e) -> daw::Status {
    if (auto status = check_name(e.name); !status) return status;
    append_line_start(out, stack.size());
    out += '<';
    out.append(e.name);
    // Attributes kept in order by set_attribute are written as they stand; a list filled by
    // hand is put in order here, and a repeated name would make the document ill-formed.
    sorted.clear();
    for (const DawprojectXmlAttribute& attribute : e.attributes)
      sorted.push_back(&attribute);
    const auto by_name = [](const DawprojectXmlAttribute* a, const DawprojectXmlAttribute* b) {
      return a->name < b->name;
    };
    if (!std::is_sorted(sorted.begin(), sorted.end(), by_name)) {
      std::sort(sorted.begin(), sorted.end(), by_name);
    }
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i]->name == sorted[i - 1]->name) {
        return daw::fail("duplicate DAWproject XML attribute: " + sorted[i]->name);
      }
    }
    for (const DawprojectXmlAttribute* entry : sorted) {
      const DawprojectXmlAttribute& attribute = *entry;
      if (auto status = check_name(attribute.name); !status) return status;
      out += ' ';
      out.append(attribute.name);
      out.append("=\"");
      if (auto status = append_escaped(out, attribute.value, XmlTextPlace::attribute); !status) return status;
      out += '"';
    }
    if (e.children.empty() && e.text.empty()) {
      out.append("/>");
      return {};
    }
    out += '>';
    if (auto status = append_escaped(out, e.text, XmlTextPlace::content); !status) return status;
    stack.push_back(Frame{&e, 0});
    return {};
  };
  if (auto status = open(element); !status) return status;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_child < top.element->children.size()) {
      const DawprojectXmlElement& child = top.element->children[top.next_child++];
      if (auto status = open(child); !status) return status;
      continue;
    }
    const DawprojectXmlElement& done = *top.element;
    stack.pop_back();
    // An element with text only closes on the same line.
    if (!done.children.empty()) append_line_start(out, stack.size());
    out.append("</");
    out.append(done.name);
    out += '>';
  }
  return {};
}

daw::Result<std::string> write_dawproject_xml(const DawprojectXmlElement& root) {
  DawprojectXmlWriter writer;
  if (auto status = write_dawproject_xml_element(root, writer); !status) {
    return daw::fail(std::move(status).error());
  }
  return std::move(writer).take();
}

}  // namespace korvanel::dawproject
