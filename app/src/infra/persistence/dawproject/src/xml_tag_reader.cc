/*
 * Turns the inside of one start or empty-element tag into a DawprojectXmlElement. read takes the
 * name up to the first white space, then walks key=quoted-value pairs, passing each key through
 * remember to refuse repeats. A value with no control bytes, non-ASCII bytes, "&" or "<" stays a
 * view into the tag; any other value goes through a fault check and normalize_attribute_value into
 * the shared normalized_ buffer. Attributes collect in seen_, are sorted by name, and only then
 * are copied into the element's own strings. seen_, normalized_ and slots_ are scratch that read
 * resets at its start, so nothing from one tag carries into the next.
 */
#include "xml_tag_reader.h"

#include <algorithm>
#include <cstring>

#include "korvanel/dawproject/xml_reader.h"
#include "xml_chars.h"

namespace korvanel::dawproject {

namespace {

// Above this many attributes, repeated names are found through the hash table.
constexpr std::size_t kLinearSeen = 12;

// A multiply-xor hash over the bytes of a name; remember uses only its low bits, masked to the
// size of slots_.
std::uint32_t name_hash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (const char c : name)
    h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

std::string position_text(std::size_t position) {
  return "position " + std::to_string(position) + ": ";
}

std::string range_text(std::size_t begin, std::size_t end) {
  return std::to_string(begin) + ".." + std::to_string(end);
}

// The loop tests after shifting, so at least one digit is written: 0 gives "0" and 0x1F gives
// "1f".
std::string lower_hex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// Encodes one code point as UTF-8, choosing the byte count by range; 0xE9 gives 0xC3 0xA9. Its
// only caller passes values already checked by character_reference.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A character reference's text after "&#" -> its character, or the error text.
daw::Result<char32_t> character_reference(std::string_view number) {
  unsigned base = 10;
  // Only a lower-case "x" selects hexadecimal; "X41" stays decimal and fails in the digit loop at
  // the "X".
  if (!number.empty() && number.front() == 'x') {
    base = 16;
    number.remove_prefix(1);
  }
  // A sign is refused before the generic message is built, so "-1" gets its own text.
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    return daw::fail("invalid character reference: unexpected number sign");
  }
  const std::string invalid =
      "invalid character reference: `" + display_text(number) + "` is not a valid codepoint";
  if (number.empty()) return daw::fail(invalid);
  std::uint64_t value = 0;
  for (const char c : number) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return daw::fail(invalid);
    }
    value = value * base + digit;
    // Checking after every digit keeps the value at most 0x10FFFF before the next multiply, so the
    // 64-bit accumulator cannot overflow however long the digit string is.
    if (value > 0x10FFFF) return daw::fail(invalid);
  }
  const auto code = static_cast<char32_t>(value);
  // Surrogates pass the range check but are refused here; this message shows the number in
  // decimal.
  if (code >= 0xD800 && code <= 0xDFFF) {
    return daw::fail("invalid character reference: `" + std::to_string(value) +
                     "` is not a valid codepoint");
  }
  // Anything is_xml_char refuses is reported with its lower-case hex value from lower_hex.
  if (!is_xml_char(code)) {
    return daw::fail("invalid character reference: 0x" + lower_hex(code) +
                     " character is not permitted in XML");
  }
  return code;
}

// The XML 1.0 attribute-value normalization: tab, line feed and carriage return become a
// space; the five predefined entities and character references are replaced.
daw::Status normalize_attribute_value(std::string_view raw, std::size_t value_position,
                                      std::string& out) {
  // out is appended to and never cleared, because read keeps several values in one buffer. The "<"
  // message counts its position from the tag start (value_position + i); the ";" and entity
  // messages count from the start of raw.
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
      ++i;
      continue;
    }
    if (c == '<') {
      return daw::fail(position_text(value_position + i) +
                       "`<` is not allowed in an attribute value");
    }
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    // An entity runs from "&" to the next ";": "&amp;x" gives entity "amp", and i resumes at "x".
    const std::size_t semicolon = raw.find(';', i + 1);
    if (semicolon == std::string_view::npos) {
      return daw::fail("Error while escaping character at range " + range_text(i, raw.size()) +
                       ": Cannot find ';' after '&'");
    }
    const std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
    if (entity == "amp") {
      out += '&';
    } else if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity == "quot") {
      out += '"';
    } else if (!entity.empty() && entity.front() == '#') {
      // "&#65;" yields entity "#65", then number "65", then code 65, which is appended as the
      // single byte "A".
      auto code = character_reference(entity.substr(1));
      if (!code) return daw::fail(std::move(code).error());
      append_utf8(out, *code);
    } else {
      return daw::fail("at " + range_text(i + 1, semicolon) + ": unrecognized entity `" +
                       display_text(entity) + "`");
    }
    i = semicolon + 1;
  }
  return {};
}

// True when the value can be taken as it stands: printable ASCII without "&" and "<".
bool is_plain_value(std::string_view raw) {
  // Tab, line feed and carriage return are below 0x20, so they take the long path where they
  // become spaces; bytes of 0x80 and above take it so their UTF-8 is checked.
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || c == '&' || c == '<') return false;
  }
  return true;
}

std::string invalid_name_text(std::string_view name, std::size_t document_offset) {
  return "ill-formed document: `" + display_text(name) + "` at byte " +
         std::to_string(document_offset) + " is not a valid XML name";
}

}  // namespace

// The first kLinearSeen names are compared one by one. When the twelfth is added without a repeat
// (index 11, so index + 1 is no longer below 12), all twelve are hashed into slots_ with linear
// probing, and later names are probed there. A repeat is popped off again, so seen_ holds only
// distinct names.
std::ptrdiff_t XmlTagReader::remember(std::string_view name, std::size_t position) {
  const std::size_t index = seen_.size();
  seen_.push_back(Seen{name, position, {}, 0, 0, false});
  if (index < kLinearSeen) {
    for (std::size_t i = 0; i < index; ++i) {
      if (seen_[i].name == name) {
        seen_.pop_back();
        return static_cast<std::ptrdiff_t>(seen_[i].position);
      }
    }
    if (index + 1 < kLinearSeen) return -1;
    // Switching to the table: enter everything seen so far.
    slots_used_ = true;
    for (std::size_t i = 0; i <= index; ++i) {
      // Masking works as a modulo because slots_ has 1024 entries, a power of two; entries store
      // index + 1 so 0 can mean free.
      std::size_t slot = name_hash(seen_[i].name) & (slots_.size() - 1);
      while (slots_[slot] != 0)
        slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = static_cast<std::uint16_t>(i + 1);
    }
    return -1;
  }
  std::size_t slot = name_hash(name) & (slots_.size() - 1);
  while (slots_[slot] != 0) {
    const Seen& other = seen_[slots_[slot] - 1u];
    if (other.name == name) {
      seen_.pop_back();
      return static_cast<std::ptrdiff_t>(other.position);
    }
    slot = (slot + 1) & (slots_.size() - 1);
  }
  slots_[slot] = static_cast<std::uint16_t>(index + 1);
  return -1;
}

daw::Status XmlTagReader::read(std::string_view tag, std::size_t tag_offset,
                               DawprojectXmlElement& out) {
  seen_.clear();
  normalized_.clear();
  // slots_ is wiped only after a tag that reached the table, so short tags do not pay for clearing
  // 1024 entries.
  if (slots_used_) {
    slots_.fill(0);
    slots_used_ = false;
  }
  std::size_t i = 0;
  // The name ends at the first white space; tag excludes the "/" of "/>", so the tag may end right
  // after the name.
  while (i < tag.size() && !is_xml_space(tag[i]))
    ++i;
  const std::string_view name = tag.substr(0, i);
  if (auto error = daw::utf8_first_error(name)) return daw::fail(utf8_decoder_text(*error));
  if (!is_xml_name(name)) return daw::fail(invalid_name_text(name, tag_offset));
  out.name.assign(name);

  // Set false after each value, so in 'a="1"b="2"' no white space is skipped before b and the tag
  // is refused there.
  bool separated = true;  // white space since the last value
  for (;;) {
    const std::size_t before_space = i;
    while (i < tag.size() && is_xml_space(tag[i]))
      ++i;
    // White space after the last value simply ends the tag.
    if (i == tag.size()) break;
    if (i == before_space && !separated) {
      return daw::fail(position_text(i) + "attributes must be separated by white space");
    }
    // Checked before the next key is read, so a tag may hold exactly kDawprojectXmlMaxAttributes
    // attributes.
    if (seen_.size() == kDawprojectXmlMaxAttributes) {
      return daw::fail("DAWproject XML attribute limit exceeded");
    }
    const std::size_t key_begin = i;
    // A key stops at white space or "="; spaces on either side of "=" are skipped below, so "a =
    // 'x'" is accepted.
    while (i < tag.size() && !is_xml_space(tag[i]) && tag[i] != '=')
      ++i;
    const std::string_view key = tag.substr(key_begin, i - key_begin);
    while (i < tag.size() && is_xml_space(tag[i]))
      ++i;
    if (i == tag.size() || tag[i] != '=') {
      return daw::fail(position_text(i) +
                       "attribute key must be directly followed by `=` or space");
    }
    ++i;
    while (i < tag.size() && is_xml_space(tag[i]))
      ++i;
    if (i == tag.size()) {
      return daw::fail(position_text(i) + "`=` must be followed by an attribute value");
    }
    const char quote = tag[i];
    if (quote != '"' && quote != '\'') {
      return daw::fail(position_text(i) + "attribute value must be enclosed in `\"` or `'`");
    }
    const std::size_t value_begin = i + 1;
    // The value ends at the next quote of the same kind, so the other kind may appear inside, as
    // "it's" within double quotes.
    const std::size_t close = tag.find(quote, value_begin);
    if (close == std::string_view::npos) {
      return daw::fail(position_text(i) + "missing closing quote `" + std::string(1, quote) +
                       "` in attribute value");
    }
    const std::string_view raw = tag.substr(value_begin, close - value_begin);
    i = close + 1;
    separated = false;

    // The repeat check runs before the key's own checks, so a repeated invalid name is reported as
    // a duplicate; the position is counted within the tag.
    if (const std::ptrdiff_t previous = remember(key, key_begin); previous >= 0) {
      return daw::fail(position_text(key_begin) +
                       "duplicated attribute, previous declaration at position " +
                       std::to_string(previous));
    }
    if (auto error = daw::utf8_first_error(key)) return daw::fail(utf8_decoder_text(*error));
    if (!is_xml_name(key)) return daw::fail(invalid_name_text(key, tag_offset + key_begin));

    // remember has just pushed this attribute, so back() is it.
    Seen& attribute = seen_.back();
    if (is_plain_value(raw)) {
      attribute.value = raw;
      continue;
    }
    if (const XmlTextFault fault = find_xml_text_fault(raw);
        fault.kind != XmlTextFault::Kind::none) {
      return daw::fail(xml_content_fault_text(fault, tag_offset + value_begin));
    }
    // An offset and size are kept instead of a view because normalized_ may reallocate as later
    // values are appended.
    attribute.normalized_begin = normalized_.size();
    if (auto status = normalize_attribute_value(raw, value_begin, normalized_); !status) {
      return status;
    }
    attribute.normalized_size = normalized_.size() - attribute.normalized_begin;
    attribute.normalized = true;
  }

  // The attributes go into the element once, in name order, each string built in place.
  auto by_name = [](const Seen& a, const Seen& b) { return a.name < b.name; };
  // Input that is already sorted skips the sort; sorting moves only views and offsets, never
  // strings.
  if (!std::is_sorted(seen_.begin(), seen_.end(), by_name)) {
    std::sort(seen_.begin(), seen_.end(), by_name);
  }
  // The table above already refuses repeats; this keeps the guarantee on its own.
  const auto repeat = std::adjacent_find(
      seen_.begin(), seen_.end(), [](const Seen& a, const Seen& b) { return a.name == b.name; });
  if (repeat != seen_.end()) {
    return daw::fail("duplicate DAWproject XML attribute: " + std::string(repeat->name));
  }
  out.attributes.reserve(seen_.size());
  for (const Seen& attribute : seen_) {
    // Normalized values are sliced only now, once normalized_ has stopped growing.
    const std::string_view value =
        attribute.normalized ? std::string_view(normalized_)
                                   .substr(attribute.normalized_begin, attribute.normalized_size)
                             : attribute.value;
    out.attributes.push_back(
        DawprojectXmlAttribute{std::string(attribute.name), std::string(value)});
  }
  return {};
}

}  // namespace korvanel::dawproject
