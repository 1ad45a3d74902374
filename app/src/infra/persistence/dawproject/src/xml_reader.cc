#include "korvanel/dawproject/xml_reader.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "xml_chars.h"
#include "xml_tag_reader.h"
#include "xml_tokenizer.h"

namespace korvanel::dawproject {

static_assert(std::is_nothrow_move_constructible_v<DawprojectXmlElement>);

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The element tree grows from the events: open elements on an explicit stack, finished
// children of open elements in one shared list from which each element takes its own when it
// closes, so every children vector is allocated once at its final size.
class TreeBuilder {
 public:
  // The finished list holds only the children of open elements, so it stays small however
  // large the document; it grows as any vector does (moving elements is cheap) instead of
  // taking room for the most elements the document could hold. A short document cannot hold
  // many: each element takes at least "<a/>" of it.
  explicit TreeBuilder(std::size_t document_bytes) {
    finished_.reserve(std::min(kFinishedReserve, document_bytes / kSmallestElementBytes));
  }

  daw::Status start(std::string_view tag, std::size_t offset, bool empty) {
    element_count_ = saturating_add(element_count_, 1);
    if (element_count_ > kDawprojectXmlMaxElements) {
      return daw::fail("DAWproject XML node limit exceeded");
    }
    if (!empty && open_.size() == kDawprojectXmlMaxOpenElements) {
      return daw::fail("DAWproject XML depth limit exceeded");
    }
    DawprojectXmlElement element;
    if (auto status = tags_.read(tag, offset, element); !status) return status;
    if (empty) return attach(std::move(element));
    open_.push_back(Open{std::move(element), finished_.size()});
    return {};
  }

  daw::Status end(std::string_view closing_name) {
    if (open_.empty()) return daw::fail("unexpected DAWproject closing element");
    Open open = std::move(open_.back());
    open_.pop_back();
    if (auto error = daw::utf8_first_error(closing_name)) {
      return daw::fail(utf8_decoder_text(*error));
    }
    if (open.element.name != closing_name) {
      return daw::fail("mismatched DAWproject closing element: expected " + open.element.name +
                       ", got " + std::string(closing_name));
    }
    // Each element takes its children in a vector of their number: the list's own room
    // stays with the list.
    const auto first = finished_.begin() + static_cast<std::ptrdiff_t>(open.first_child);
    open.element.children.assign(std::make_move_iterator(first),
                                 std::make_move_iterator(finished_.end()));
    finished_.erase(first, finished_.end());
    return attach(std::move(open.element));
  }

  daw::Status text(std::string_view piece, std::size_t offset, bool cdata) {
    if (const XmlTextFault fault = find_xml_text_fault(piece);
        fault.kind != XmlTextFault::Kind::none) {
      return daw::fail(xml_content_fault_text(fault, offset));
    }
    if (!cdata && is_unicode_white_space_only(piece)) return {};
    text_bytes_ = saturating_add(text_bytes_, piece.size());
    if (text_bytes_ > kDawprojectXmlMaxTextBytes) {
      return daw::fail("DAWproject XML text limit exceeded");
    }
    if (open_.empty()) {
      return daw::fail(cdata ? "CDATA outside DAWproject root element"
                             : "text outside DAWproject root element");
    }
    open_.back().element.text.append(piece);
    return {};
  }

  daw::Result<DawprojectXmlElement> finish() {
    if (!open_.empty()) return daw::fail("unterminated DAWproject XML element");
    if (!root_) return daw::fail("DAWproject XML has no root element");
    if (root_->name != "Project") return daw::fail("DAWproject project.xml root must be <Project>");
    const std::string* version = root_->attribute("version");
    if (version == nullptr || *version != "1.0") {
      return daw::fail("unsupported DAWproject version (expected 1.0)");
    }
    if (root_->first_child("Application") == nullptr) {
      return daw::fail("DAWproject project.xml is missing <Application>");
    }
    if (auto status = check_dawproject_xml_ids(*root_); !status) {
      return daw::fail(std::move(status).error());
    }
    return std::move(*root_);
  }

 private:
  static constexpr std::size_t kFinishedReserve = 4096;
  static constexpr std::size_t kSmallestElementBytes = 4;

  struct Open {
    DawprojectXmlElement element;
    std::size_t first_child;  // index in finished_
  };

  daw::Status attach(DawprojectXmlElement&& element) {
    if (!open_.empty()) {
      finished_.push_back(std::move(element));
      return {};
    }
    if (root_) return daw::fail("DAWproject XML must have exactly one root element");
    root_.emplace(std::move(element));
    return {};
  }

  XmlTagReader tags_;
  std::vector<Open> open_;
  std::vector<DawprojectXmlElement> finished_;
  std::optional<DawprojectXmlElement> root_;
  std::uint64_t element_count_ = 0;
  std::uint64_t text_bytes_ = 0;
};

// Comments, declarations and processing instructions carry nothing into the tree, but they
// must still be text XML allows.
daw::Status check_ignored_markup(const XmlEvent& event) {
  std::string_view content = event.bytes;
  if (event.kind == XmlEventKind::processing_instruction) {
    std::size_t target_end = 0;
    while (target_end < content.size() && !is_xml_space(content[target_end]))
      ++target_end;
    const std::string_view target = content.substr(0, target_end);
    if (!daw::is_valid_utf8(target) || !is_xml_name(target)) {
      return daw::fail("ill-formed document: processing instruction at byte " +
                       std::to_string(event.offset) + " has no valid target name");
    }
  }
  if (const XmlTextFault fault = find_xml_text_fault(content);
      fault.kind != XmlTextFault::Kind::none) {
    return daw::fail(xml_content_fault_text(fault, event.offset));
  }
  return {};
}

}  // namespace

daw::Result<DawprojectXmlElement> read_dawproject_xml(std::string_view document) {
  if (document.size() > kDawprojectXmlMaxInputBytes) {
    return daw::fail("DAWproject XML exceeds " + std::to_string(kDawprojectXmlMaxInputBytes) +
                     " byte limit");
  }
  XmlTokenizer tokens(document);
  TreeBuilder tree(document.size());
  for (;;) {
    const XmlEvent event = tokens.next();
    daw::Status status;
    switch (event.kind) {
      case XmlEventKind::start:
        status = tree.start(event.bytes, event.offset, false);
        break;
      case XmlEventKind::empty:
        status = tree.start(event.bytes, event.offset, true);
        break;
      case XmlEventKind::end:
        status = tree.end(event.bytes);
        break;
      case XmlEventKind::text:
        status = tree.text(event.bytes, event.offset, false);
        break;
      case XmlEventKind::cdata:
        status = tree.text(event.bytes, event.offset, true);
        break;
      case XmlEventKind::reference:
        return daw::fail("DAWproject XML entity references are not allowed");
      case XmlEventKind::doctype:
        return daw::fail("DAWproject XML DTD is not allowed");
      case XmlEventKind::comment:
      case XmlEventKind::declaration:
      case XmlEventKind::processing_instruction:
        status = check_ignored_markup(event);
        break;
      case XmlEventKind::error:
        return daw::fail(tokens.error());
      case XmlEventKind::end_of_input:
        return tree.finish();
    }
    if (!status) return daw::fail(std::move(status).error());
  }
}

daw::Result<DawprojectXmlElement> read_dawproject_xml_attributes(std::string_view tag) {
  XmlTagReader reader;
  DawprojectXmlElement element;
  if (auto status = reader.read(tag, 0, element); !status) {
    return daw::fail(std::move(status).error());
  }
  return element;
}

}  // namespace korvanel::dawproject
