#pragma once

// The XML tokenizer under the DAWproject reader: one forward pass over bytes in memory,
// delivering tags, character data, CDATA, references in character data, comments,
// declarations and processing instructions as views into the input. It keeps the names of
// open start tags to check end tags, and stops a document type declaration on sight, before
// any internal subset is looked at.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::dawproject {

enum class XmlEventKind {
  start,        // bytes: the tag between "<" and ">"
  empty,        // bytes: the tag between "<" and "/>"
  end,          // bytes: the closing name, trailing white space removed
  text,         // bytes: character data, untouched
  cdata,        // bytes: the section's content
  reference,    // bytes: "&...;" in character data
  comment,      // bytes: between "<!--" and "-->"
  declaration,  // bytes: between "<?" and "?>"
  processing_instruction,
  doctype,
  end_of_input,
  error,  // the text is in error()
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::end_of_input;
  std::string_view bytes;
  std::size_t offset = 0;  // of `bytes` in the document
};

class XmlTokenizer {
 public:
  // A UTF-8 byte order mark at the very start is skipped.
  explicit XmlTokenizer(std::string_view document);

  XmlEvent next();
  const std::string& error() const { return error_; }

 private:
  XmlEvent fail(std::string text);
  XmlEvent character_data();
  XmlEvent markup();
  XmlEvent end_tag();
  XmlEvent bang_markup();
  XmlEvent question_markup();
  XmlEvent start_tag();
  XmlEvent emit(XmlEventKind kind, std::size_t begin, std::size_t end, std::size_t next);

  std::string_view document_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_names_;
  std::string error_;
};

}  // namespace korvanel::dawproject
