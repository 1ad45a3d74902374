/*
 * Splits an in-memory XML document into events, each a view into the document with its byte
 * offset. next checks the byte at pos_ and hands off to character_data or to markup, which picks
 * an end tag, a "<!" form, a "<?" form or a start tag. Each handler returns through emit, which
 * moves pos_ past what it consumed, or through fail, which records the message and moves pos_ to
 * the end. Start tags push their name onto open_names_; end tags must match the innermost name and
 * pop it; empty-element tags push nothing.
 */
#include "xml_tokenizer.h"

#include <cstring>

#include "xml_chars.h"

namespace korvanel::dawproject {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Used for end tags, where "</a  >" is allowed and must match "a".
std::string_view trim_trailing_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.back()))
    text.remove_suffix(1);
  return text;
}

// Compares only as far as the shorter string, so a text shorter than upper, including an empty
// one, matches when its letters agree; this lets truncated input such as "doc" count as the start
// of "DOCTYPE".
bool ascii_iequal_prefix(std::string_view text, std::string_view upper) {
  for (std::size_t i = 0; i < text.size() && i < upper.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

std::string not_closed(std::string_view what, std::string_view terminator) {
  return "syntax error: " + std::string(what) + " not closed: `" + std::string(terminator) +
         "` not found before end of input";
}

}  // namespace

XmlTokenizer::XmlTokenizer(std::string_view document) : document_(document) {
  if (document_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  open_names_.reserve(64);
}

XmlEvent XmlTokenizer::fail(std::string text) {
  error_ = std::move(text);
  // With pos_ at the end, later next calls return end_of_input instead of parsing on after an
  // error.
  pos_ = document_.size();
  XmlEvent event;
  event.kind = XmlEventKind::error;
  return event;
}

XmlEvent XmlTokenizer::emit(XmlEventKind kind, std::size_t begin, std::size_t end,
                            std::size_t next) {
  pos_ = next;
  return XmlEvent{kind, document_.substr(begin, end - begin), begin};
}

XmlEvent XmlTokenizer::next() {
  if (pos_ >= document_.size()) {
    XmlEvent event;
    event.kind = XmlEventKind::end_of_input;
    event.offset = document_.size();
    return event;
  }
  return document_[pos_] == '<' ? markup() : character_data();
}

XmlEvent XmlTokenizer::character_data() {
  const char* const data = document_.data();
  const std::size_t size = document_.size();
  // stop is the next "<" or the end of the document; the "&" search is bounded by it, so an "&"
  // beyond a tag is not seen.
  const void* lt = std::memchr(data + pos_, '<', size - pos_);
  const std::size_t stop =
      lt != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lt) - data) : size;
  const void* amp = std::memchr(data + pos_, '&', stop - pos_);
  // A run that does not start with "&" is text: "ab&amp;" gives text "ab" now and the reference on
  // the next call.
  if (amp == nullptr || amp != data + pos_) {
    // Plain character data up to the next "<" or "&".
    const std::size_t end =
        amp != nullptr ? static_cast<std::size_t>(static_cast<const char*>(amp) - data) : stop;
    const std::string_view piece = document_.substr(pos_, end - pos_);
    // The cheap search for "]" keeps the substring search off pieces that contain none.
    if (const void* bracket = std::memchr(piece.data(), ']', piece.size()); bracket != nullptr) {
      const std::size_t at = piece.find("]]>");
      if (at != npos) {
        return fail("ill-formed document: `]]>` at byte " + std::to_string(pos_ + at) +
                    " is not allowed in character data");
      }
    }
    return emit(XmlEventKind::text, pos_, end, end);
  }
  // A reference: "&", then anything up to ";" before the next "&", "<" or the end.
  for (std::size_t i = pos_ + 1; i < stop; ++i) {
    if (data[i] == ';') return emit(XmlEventKind::reference, pos_, i + 1, i + 1);
    if (data[i] == '&') break;
  }
  return fail(
      "ill-formed document: entity or character reference not closed: `;` not found before end "
      "of input");
}

XmlEvent XmlTokenizer::markup() {
  // A lone "<" as the last byte of input.
  if (pos_ + 1 >= document_.size()) return fail(not_closed("tag", ">"));
  switch (document_[pos_ + 1]) {
    case '/':
      return end_tag();
    case '!':
      return bang_markup();
    case '?':
      return question_markup();
    default:
      return start_tag();
  }
}

XmlEvent XmlTokenizer::end_tag() {
  const std::size_t begin = pos_ + 2;
  const std::size_t gt = document_.find('>', begin);
  if (gt == npos) return fail(not_closed("tag", ">"));
  // Only trailing white space is trimmed; leading white space stays in the name and so fails to
  // match.
  const std::string_view name = trim_trailing_xml_space(document_.substr(begin, gt - begin));
  if (open_names_.empty()) {
    return fail("ill-formed document: close tag `</" + display_text(name) +
                ">` does not match any open tag");
  }
  if (open_names_.back() != name) {
    return fail("ill-formed document: expected `</" + display_text(open_names_.back()) +
                ">`, but `</" + display_text(name) + ">` was found");
  }
  open_names_.pop_back();
  return emit(XmlEventKind::end, begin, begin + name.size(), gt + 1);
}

XmlEvent XmlTokenizer::bang_markup() {
  const std::size_t begin = pos_ + 2;
  const std::string_view rest = document_.substr(begin);
  if (rest.substr(0, 2) == "--") {
    const std::size_t close = document_.find("-->", begin + 2);
    if (close == npos) return fail(not_closed("comment", "-->"));
    // The bytes exclude both delimiters: "<!--x-->" gives "x".
    return emit(XmlEventKind::comment, begin + 2, close, close + 3);
  }
  if (rest.substr(0, 7) == "[CDATA[") {
    const std::size_t close = document_.find("]]>", begin + 7);
    if (close == npos) return fail(not_closed("CDATA", "]]>"));
    return emit(XmlEventKind::cdata, begin + 7, close, close + 3);
  }
  // Matched without regard to case; the event covers only the keyword, and pos_ jumps to the
  // document end, so the declaration body is never scanned.
  if (rest.size() >= 7 && ascii_iequal_prefix(rest, "DOCTYPE")) {
    // Refused on sight: nothing of the declaration is read.
    return emit(XmlEventKind::doctype, begin, begin + 7, document_.size());
  }
  // Short remainders that could still grow into a known form get a not-closed message instead of
  // the generic one, e.g. "[CD" reports an unclosed CDATA section.
  if (rest.size() < 7) {
    // Catches a remainder of "" or "-": "<!-" at the very end reports an unclosed comment.
    if (std::string_view("--").starts_with(rest.substr(0, 2)) && rest.size() < 2) {
      return fail(not_closed("comment", "-->"));
    }
    if (std::string_view("[CDATA[").starts_with(rest)) return fail(not_closed("CDATA", "]]>"));
    // A case-blind prefix such as "doc" reports an unclosed DOCTYPE.
    if (ascii_iequal_prefix(rest, "DOCTYPE")) return fail(not_closed("DOCTYPE", ">"));
  }
  return fail("syntax error: unknown or missed symbol in markup");
}

XmlEvent XmlTokenizer::question_markup() {
  const std::size_t begin = pos_ + 2;
  const std::string_view rest = document_.substr(begin);
  // "xml" followed by the end, white space or "?" is the declaration; "<?xml-stylesheet" is a
  // processing instruction.
  const bool declaration =
      rest.substr(0, 3) == "xml" && (rest.size() == 3 || is_xml_space(rest[3]) || rest[3] == '?');
  const std::size_t close = document_.find("?>", begin);
  if (close == npos) {
    return fail(declaration ? not_closed("XML declaration", "?>")
                            : not_closed("processing instruction", "?>"));
  }
  return emit(declaration ? XmlEventKind::declaration : XmlEventKind::processing_instruction, begin,
              close, close + 2);
}

XmlEvent XmlTokenizer::start_tag() {
  const char* const data = document_.data();
  const std::size_t size = document_.size();
  const std::size_t begin = pos_ + 1;
  std::size_t i = begin;
  // The tag ends at the first ">" outside quoted attribute values.
  for (;;) {
    if (i >= size) return fail(not_closed("tag", ">"));
    const char c = data[i];
    if (c == '>') break;
    // A quoted value is skipped whole, so in "<a b='x>y'>" the ">" inside the quotes does not end
    // the tag.
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(data + i + 1, c, size - i - 1);
      if (close == nullptr) {
        return fail(c == '"' ? not_closed("attribute value", "\"")
                             : not_closed("attribute value", "'"));
      }
      i = static_cast<std::size_t>(static_cast<const char*>(close) - data);
    }
    ++i;
  }
  const std::size_t gt = i;
  // A "/" right before ">" marks an empty-element tag; its bytes exclude the "/", and no name is
  // pushed because no end tag follows.
  if (gt > begin && data[gt - 1] == '/') return emit(XmlEventKind::empty, begin, gt - 1, gt + 1);
  std::size_t name_end = begin;
  while (name_end < gt && !is_xml_space(data[name_end]))
    ++name_end;
  // The pushed name is a view into the document; end_tag compares later closing names against it.
  open_names_.push_back(document_.substr(begin, name_end - begin));
  return emit(XmlEventKind::start, begin, gt, gt + 1);
}

}  // namespace korvanel::dawproject
