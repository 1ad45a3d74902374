/*
 * Tests the JSON writer: string escaping against a byte-by-byte reference, replacement of
 * ill-formed UTF-8, pretty and compact layouts, and deep nesting. It also covers output through a
 * ByteSink in pieces, the size-capped document sink, write_value over parsed and built Value
 * trees, and typed write() in a batch. Most tests compare text written into a std::string with the
 * same content written through a sink or assembled by hand. Several tests use seeded random
 * inputs, so a failure repeats on every run. The writer appends to the string it is given and
 * aborts the program when begin, key, value and end calls come out of order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "daw/core/utf8.h"

namespace daw::json {
namespace {

// Quotes and escapes one text on a fresh string through append_json_string; most cases compare
// against this form.
std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\tb", R"("a\tb")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string(1, '\x01'), R"("\u0001")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x1f", R"("\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"caf\xc3\xa9 a/b \x7f", "\"caf\xc3\xa9 a/b \x7f\""},
      {"long plain run before\nand after the break",
       R"("long plain run before\nand after the break")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_text(c.text), c.json) << c.json;
}

// Text that is not well-formed UTF-8 goes out with U+FFFD for each ill-formed run, as a value
// and as a key, in both layouts, and the reader takes the document back.
TEST(JsonWriter, IllFormedUtf8IsWrittenAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // The replacement counts follow the expected strings: the encoded surrogate gives three
  // replacements, the truncated sequence at the end only one.
  const Case cases[] = {
      {"legacy encoding", "Caf\xe9 Synth", "Caf" + r + " Synth"},
      {"lone continuation byte", "a\x80" "b", "a" + r + "b"},
      {"overlong slash", "\xc0\xaf", r + r},
      {"overlong three bytes", "\xe0\x80\xaf", r + r + r},
      {"encoded surrogate", "x\xed\xa0\x80y", "x" + r + r + r + "y"},
      {"truncated sequence at the end", "ab\xe2\x82", "ab" + r},
      {"truncated four-byte sequence in a long text", "0123456789\xf0\x9f\x98 tail",
       "0123456789" + r + " tail"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"well-formed stays", "Caf\xc3\xa9 \xf0\x9f\x8e\xb9", "Caf\xc3\xa9 \xf0\x9f\x8e\xb9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_text(c.text), "\"" + c.written + "\"") << c.name;
    // The same text is used as key and as value and then parsed back. This checks that the
    // replacement also holds inside a whole document in either layout.
    for (const Layout layout : {Layout::compact, Layout::pretty}) {
      std::string out;
      Writer w(out, layout);
      w.begin_object();
      w.key(c.text);
      w.string_value(c.text);
      w.end_object();
      auto document = Document::parse(out);
      ASSERT_TRUE(document) << c.name << ": " << document.error();
      ASSERT_EQ(document->root().members().size(), 1u) << c.name;
      const Member& member = document->root().members()[0];
      EXPECT_EQ(member.key, c.written) << c.name;
      EXPECT_EQ(member.value.as_string(), c.written) << c.name;
    }
  }
}

// The byte-at-a-time rule, to check the word-at-a-time scan against.
std::string reference_quoted(std::string_view text) {
  // Builds the expected quoted text one byte at a time with no UTF-8 handling. Callers therefore
  // pass it text already run through make_valid_utf8.
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

TEST(JsonWriter, EscapesMatchByteRuleAtEveryPosition) {
  // Mostly plain bytes with rare specials, so escapes land anywhere inside and across words.
  const unsigned char specials[] = {0x00, 0x01, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x5b,
                                    0x5c, 0x5d, 0x7f, 0x80, 0xa0, 0xdc, 0xff, '\n'};
  // The seed is fixed, so a failing text recurs on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Lengths around the word sizes and past the texts the writer assembles in one piece.
    std::string text(random() % (i % 4 == 0 ? 160 : 24), 'x');
    // rarity runs from 4 to 63, so on average one byte in that many is replaced by a special.
    const unsigned rarity = 4 + random() % 60;
    for (char& ch : text) {
      if (random() % rarity == 0) ch = static_cast<char>(specials[random() % sizeof specials]);
    }
    // The reference gets the text after make_valid_utf8, which is how the ill-formed bytes among
    // the specials are expected to appear.
    const std::string expected = reference_quoted(make_valid_utf8(text));
    ASSERT_EQ(json_text(text), expected);

    // Keys and string values in both layouts, at a depth where a separator comes first.
    std::string out;
    // Even rounds use the compact layout and odd rounds the pretty one. The text appears after
    // null in an array and as a key after the first member, so each use follows a separator.
    Writer w(out, i % 2 == 0 ? Layout::compact : Layout::pretty);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.null_value();
    w.string_value(text);
    w.end_array();
    w.key(text);
    w.null_value();
    w.end_object();
    ASSERT_EQ(out, i % 2 == 0 ? R"({"a":[null,)" + expected + "]," + expected + ":null}"
                              : "{\n  \"a\": [\n    null,\n    " + expected + "\n  ],\n  " +
                                    expected + ": null\n}");
  }
}

// A small document touching every token kind, empty containers and nesting.
void write_sample(Writer& w) {
  w.begin_object();
  w.key("name");
  w.string_value("Song \"1\"");
  w.key("bpm");
  w.f32_value(120.0f);
  w.key("tracks");
  w.begin_array();
  w.begin_object();
  w.key("id");
  w.string_value("t1");
  w.key("notes");
  w.begin_array();
  w.end_array();
  w.key("meta");
  w.begin_object();
  w.end_object();
  w.key("gain");
  w.f64_value(0.5);
  w.end_object();
  w.unsigned_value(1);
  w.signed_value(-2);
  w.bool_value(true);
  w.bool_value(false);
  w.null_value();
  // 1e16 is written in exponent form as 1e+16, while 120.0f keeps a trailing .0, as both expected
  // samples show.
  w.f64_value(1e16);
  w.end_array();
  w.key("loadedLibs");
  w.begin_array();
  w.end_array();
  w.key("extra");
  w.begin_object();
  w.end_object();
  w.end_object();
}

// The pretty layout indents two spaces per level, writes empty containers on one line as [] and
// {}, and puts a space after each colon.
const char kSamplePretty[] = R"({
  "name": "Song \"1\"",
  "bpm": 120.0,
  "tracks": [
    {
      "id": "t1",
      "notes": [],
      "meta": {},
      "gain": 0.5
    },
    1,
    -2,
    true,
    false,
    null,
    1e+16
  ],
  "loadedLibs": [],
  "extra": {}
})";

const char kSampleCompact[] =
    R"({"name":"Song \"1\"","bpm":120.0,"tracks":[{"id":"t1","notes":[],"meta":{},)"
    R"("gain":0.5},1,-2,true,false,null,1e+16],"loadedLibs":[],"extra":{}})";

TEST(JsonWriter, PrettyAndCompactLayouts) {
  std::string pretty;
  Writer pretty_writer(pretty, Layout::pretty);
  write_sample(pretty_writer);
  EXPECT_EQ(pretty, kSamplePretty);
  // Once the root closes, the depth is back to zero and the status holds no error.
  EXPECT_EQ(pretty_writer.depth(), 0u);
  EXPECT_TRUE(pretty_writer.status());

  std::string compact = "prefix:";  // the writer appends
  // With no layout given, a writer over a string produces the compact text.
  Writer compact_writer(compact);
  write_sample(compact_writer);
  EXPECT_EQ(compact, std::string("prefix:") + kSampleCompact);
}

TEST(JsonWriter, EmptyContainersAndScalarsAtTheTop) {
  for (Layout layout : {Layout::compact, Layout::pretty}) {
    std::string out;
    Writer w(out, layout);
    w.begin_object();
    w.end_object();
    EXPECT_EQ(out, "{}");
    // The same writer takes a new top-level value after the previous root is closed; only the
    // output string is cleared.
    out.clear();
    w.begin_array();
    w.end_array();
    EXPECT_EQ(out, "[]");
    out.clear();
    w.string_value("x");
    EXPECT_EQ(out, R"("x")");
  }
  std::string out;
  Writer w(out, Layout::pretty);
  w.begin_array();
  w.begin_array();
  w.f32_value(0.1f);
  w.end_array();
  w.end_array();
  EXPECT_EQ(out, "[\n  [\n    0.1\n  ]\n]");
}

// Nesting past the depth at which tokens are assembled on the stack, with long and escaped
// texts: the expected text is built level by level.
void write_nested(Writer& w, int level, int levels, const std::string& text) {
  // Even levels use the possibly long text as the key and odd levels the short key k, so escaped
  // keys appear at every other depth.
  w.begin_object();
  w.key(level % 2 == 0 ? text : "k");
  w.string_value(text);
  w.key("list");
  w.begin_array();
  w.unsigned_value(static_cast<std::uint64_t>(level));
  if (level + 1 < levels) write_nested(w, level + 1, levels, text);
  w.end_array();
  w.end_object();
}

std::string expected_nested(int level, int levels, const std::string& text, bool pretty) {
  const std::string quoted_text = json_text(text);
  // Gives the indentation for a depth in the pretty layout and nothing in compact. Each level
  // nests an object inside the previous array: level L's object opens at depth 2L, its members sit
  // at 2L+1 and its list items at 2L+2. For level 1 that is 4 spaces for the object, 6 for the
  // members and 8 for the items.
  auto line = [&](int depth) {
    return pretty ? "\n" + std::string(static_cast<std::size_t>(2 * depth), ' ') : "";
  };
  const std::string colon = pretty ? ": " : ":";
  std::string out = "{" + line(2 * level + 1) + (level % 2 == 0 ? quoted_text : "\"k\"") + colon +
                    quoted_text + "," + line(2 * level + 1) + "\"list\"" + colon + "[" +
                    line(2 * level + 2) + std::to_string(level);
  if (level + 1 < levels)
    out += "," + line(2 * level + 2) + expected_nested(level + 1, levels, text, pretty);
  // Closing runs in reverse: the bracket at the member depth, then the brace at the object's own
  // depth.
  return out + line(2 * level + 1) + "]" + line(2 * level) + "}";
}

TEST(JsonWriter, DeepNestingAndLongTexts) {
  // The second text is 351 bytes with a tab inside, so its escape falls well past the start of a
  // long run.
  const std::string texts[] = {"short", std::string(300, 'a') + "\t" + std::string(50, 'b')};
  for (const std::string& text : texts) {
    for (Layout layout : {Layout::compact, Layout::pretty}) {
      std::string out;
      Writer w(out, layout);
      // 40 levels give 80 nested containers.
      write_nested(w, 0, 40, text);
      EXPECT_EQ(out, expected_nested(0, 40, text, layout == Layout::pretty));
    }
  }
}

// Records the pieces a writer hands over.
class PieceSink final : public ByteSink {
 public:
  // Stores each piece as a separate string and always reports success.
  Status write(std::string_view bytes) override {
    pieces.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> pieces;
};

TEST(JsonWriter, OverAByteSinkTheTextComesInPiecesOfAtLeastTheGivenSize) {
  const std::string text = std::string(300, 'a') + "\t" + std::string(50, 'b');
  // The document here is about 21 KB: 60 copies of the 353-byte quoted text plus structure. At a
  // size of 100000 it can therefore come as only one piece.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{64}, std::size_t{100000}}) {
    PieceSink sink;
    Writer w(sink, Layout::compact, piece);
    write_nested(w, 0, 40, text);
    // The pieces are read only after finish(); the last piece is the only one allowed below the
    // size.
    w.finish();
    std::string joined;
    for (std::size_t i = 0; i < sink.pieces.size(); ++i) {
      joined += sink.pieces[i];
      // Every piece but the last reached the size; none is empty.
      EXPECT_FALSE(sink.pieces[i].empty());
      if (i + 1 < sink.pieces.size()) {
        EXPECT_GE(sink.pieces[i].size(), piece);
      }
    }
    EXPECT_EQ(joined, expected_nested(0, 40, text, false)) << piece;
    EXPECT_TRUE(w.ok());
  }
}

// Each block must abort with a message containing the given text: a value where an object needs a
// key, a closer of the wrong kind, and a key inside an array.
TEST(JsonWriterDeathTest, MisuseStopsTheProgram) {
  std::string out;
  EXPECT_DEATH(
      {
        Writer w(out);
        w.begin_object();
        w.null_value();
      },
      "needs its key");
  EXPECT_DEATH(
      {
        Writer w(out);
        w.begin_array();
        w.end_object();
      },
      "does not match");
  EXPECT_DEATH(
      {
        Writer w(out);
        w.begin_array();
        w.key("a");
      },
      "key outside an object");
}

TEST(CappedDocumentWriter, TakesWholeWritesUpToTheCap) {
  // Checks the cap used for project documents by its exact byte count.
  EXPECT_EQ(MAX_PROJECT_DOCUMENT_BYTES, 134217728u);
  CappedDocumentWriter sink(10);
  EXPECT_TRUE(sink.write("12345"));
  EXPECT_TRUE(sink.write("67890"));  // exactly the cap
  // One byte past the cap is refused, and the buffer keeps the ten bytes already accepted.
  const Status over = sink.write("x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Project document exceeds maximum of 10 bytes");
  EXPECT_EQ(sink.buffer(), "1234567890");
  EXPECT_TRUE(sink.write(""));  // an empty write to a full writer
  EXPECT_EQ(sink.max(), 10u);
  EXPECT_EQ(sink.take(), "1234567890");
  EXPECT_EQ(sink.buffer(), "");

  // A write is kept whole or not at all: 3 bytes plus 6 would make 9 against a cap of 8, so none
  // of the second write is stored.
  CappedDocumentWriter partly(8);
  EXPECT_TRUE(partly.write("abc"));
  EXPECT_FALSE(partly.write("defghi"));  // nothing of a refused piece is kept
  EXPECT_EQ(partly.buffer(), "abc");
}

TEST(CappedDocumentWriter, DocumentOfExactlyTheCapIsAcceptedOneByteLessIsNot) {
  const std::string expected = kSamplePretty;
  {
    // Without a layout argument, a Writer over a sink produces the pretty text, as the comparison
    // with kSamplePretty shows.
    CappedDocumentWriter sink(expected.size());
    Writer w(sink);
    write_sample(w);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(sink.take(), expected);
  }
  {
    // A cap one byte short makes only the final piece fail, and w.ok() turns false.
    CappedDocumentWriter sink(expected.size() - 1);
    Writer w(sink);
    write_sample(w);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.status().error(), "Project document exceeds maximum of " +
                                      std::to_string(expected.size() - 1) + " bytes");
    // The refused piece is the root's closing line break and brace.
    EXPECT_EQ(sink.buffer(), expected.substr(0, expected.size() - 2));
  }
}

TEST(CappedDocumentWriter, WriterStopsAtTheFirstRefusedPiece) {
  // With a cap of 12 the opening bracket fits, but the quoted string, 26 bytes before any
  // indentation, does not.
  CappedDocumentWriter sink(12);
  Writer w(sink);
  w.begin_array();
  w.string_value("far too long for the cap");
  EXPECT_FALSE(w.ok());
  w.null_value();  // would fit, but the document is already lost
  w.end_array();
  // Only the opening bracket reached the sink, and the status still holds the first error.
  EXPECT_EQ(sink.buffer(), "[");
  EXPECT_EQ(w.status().error(), "Project document exceeds maximum of 12 bytes");
}

TEST(JsonWriteValue, WritesTheTreeAsHeld) {
  // The input has a duplicate key a, exponent forms, negative zero and the largest unsigned 64-bit
  // number.
  const char text[] =
      R"( { "a" : [1, -2, 2.5, "x\ty", true, false, null, {}, [], 1E2, -0, 18446744073709551615],)"
      R"( "b" : {"c": [ ] }, "a": 1e16, "d": 0.1 } )";
  auto document = Document::parse(text);
  ASSERT_TRUE(document) << document.error();

  std::string compact;
  Writer compact_writer(compact);
  write_value(compact_writer, document->root());
  // In document order both members named a are written. 1E2 comes back as 100.0 and -0 as -0.0, so
  // numbers are written from the value held, not from the source text.
  EXPECT_EQ(compact,
            R"({"a":[1,-2,2.5,"x\ty",true,false,null,{},[],100.0,-0.0,18446744073709551615],)"
            R"("b":{"c":[]},"a":1e+16,"d":0.1})");

  // With sorted_unique the keys come out in order and only one a remains: the later one, holding
  // 1e16.
  auto sorted = Document::parse(text, ObjectOrder::sorted_unique);
  ASSERT_TRUE(sorted) << sorted.error();
  std::string pretty;
  Writer pretty_writer(pretty, Layout::pretty);
  write_value(pretty_writer, sorted->root());
  EXPECT_EQ(pretty, "{\n  \"a\": 1e+16,\n  \"b\": {\n    \"c\": []\n  },\n  \"d\": 0.1\n}");
}

TEST(JsonWriteValue, BuiltValuesAndCappedSink) {
  // Written as -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit in a
  // signed 64-bit type.
  const Value items[] = {Value::floating(0.25), Value::string("s", 1),
                         Value::negative_integer(-9223372036854775807 - 1)};
  const Member members[] = {{"list", Value::array(items, 3)}, {"none", Value::null()}};
  const Value root = Value::object(members, 2);

  std::string out;
  Writer w(out);
  write_value(w, root);
  EXPECT_EQ(out, R"({"list":[0.25,"s",-9223372036854775808],"none":null})");

  CappedDocumentWriter sink(20);
  Writer capped(sink, Layout::compact);
  write_value(capped, root);
  EXPECT_FALSE(capped.ok());
  // The buffer holds the first 17 bytes. The piece carrying the comma before the long negative
  // number did not fit in the 3 bytes left under the cap of 20.
  EXPECT_EQ(sink.buffer(), R"({"list":[0.25,"s")");
}

// Random trees of every kind of value: texts with escapes, ill-formed UTF-8 and past the
// length written in one piece, and chains of containers deeper than the indentation table.
class RandomTrees {
 public:
  // Values and texts are copied into the caller's arena, which must outlive every Value returned.
  explicit RandomTrees(Arena& arena) : arena_(arena) {}

  Value tree(int depth) {
    // Past depth 6 only kinds 0 to 5 are drawn, scalars and strings, which ends the recursion.
    // Above that, kinds 6 and 7 give arrays and kind 8 objects.
    const auto kind = static_cast<int>(random_() % (depth > 6 ? 6 : 9));
    switch (kind) {
      case 0:
        return random_() % 2 ? Value::null() : Value::boolean(random_() % 2 == 0);
      case 1:
        // Shifting by 0 to 63 bits spreads the values over all magnitudes, from full 64-bit
        // numbers down to 0 or 1.
        return Value::unsigned_integer(random_() >> (random_() % 64));
      case 2:
        // Shifting by at least one bit keeps the value below 2^63. Negating it and subtracting one
        // then stays within int64, reaching down to its minimum.
        return Value::negative_integer(-static_cast<std::int64_t>(random_() >> (1 + random_() % 63)) - 1);
      case 3:
        // Half the floats are arbitrary 64-bit patterns and half are exact multiples of 1/64 below
        // 1563.
        return Value::floating(random_() % 2 ? std::bit_cast<double>(random_())
                                             : static_cast<double>(random_() % 100000) / 64.0);
      case 4:
      case 5: {
        const std::string_view t = text();
        return Value::string(t.data(), static_cast<std::uint32_t>(t.size()));
      }
      case 6:
      case 7: {
        std::vector<Value> items(random_() % 5);
        for (Value& item : items)
          item = tree(depth + 1);
        // The items are copied into the arena because the local vector is freed on return.
        return Value::array(arena_.copy(items.data(), items.size()),
                            static_cast<std::uint32_t>(items.size()));
      }
      default: {
        std::vector<Member> members(random_() % 5);
        for (Member& member : members)
          member = Member{text(), tree(depth + 1)};
        return Value::object(arena_.copy(members.data(), members.size()),
                             static_cast<std::uint32_t>(members.size()));
      }
    }
  }

  // An object or array `levels` deep around a small tree.
  Value chain(int levels) {
    // Even levels wrap the value in a two-item array beside the level number; odd levels wrap it
    // in a one-member object with key k.
    Value inner = tree(5);
    for (int level = 0; level < levels; ++level) {
      if (level % 2 == 0) {
        const Value items[] = {inner, Value::unsigned_integer(static_cast<std::uint64_t>(level))};
        inner = Value::array(arena_.copy(items, 2), 2);
      } else {
        const Member members[] = {{"k", inner}};
        inner = Value::object(arena_.copy(members, 1), 1);
      }
    }
    return inner;
  }

  std::mt19937_64& random() { return random_; }

 private:
  std::string_view text() {
    static const char* const kPieces[] = {"a", "id", "pitch", "velocity", "\"", "\\", "\t",
                                          "\x01", "\xc3\xa4", "\xf0\x9f\x8e\xb5", "\xff",
                                          "\xc3", "startBeat"};
    std::string t;
    // One text in ten has 60 pieces; the others have 0 to 3, so empty texts occur.
    const auto pieces = random_() % 10 == 0 ? 60 : random_() % 4;
    for (std::uint64_t i = 0; i < pieces; ++i)
      t += kPieces[random_() % std::size(kPieces)];
    // The text is copied into the arena so that the returned view outlives the local string.
    return {arena_.copy_text(t.data(), t.size()), t.size()};
  }

  Arena& arena_;
  std::mt19937_64 random_{86};
};

// Opens `levels` containers by hand, writes the tree in them (twice), and closes them.
void write_inside(Writer& w, const Value& tree, int levels) {
  // Each level opens two containers: an array holding a null before the inner array, or an object
  // whose key before holds the inner array.
  for (int level = 0; level < levels; ++level) {
    if (level % 2 == 0) {
      w.begin_array();
      w.null_value();
    } else {
      w.begin_object();
      w.key("before");
    }
    w.begin_array();
  }
  write_value(w, tree);
  // The tree is written a second time so that this copy follows a separator.
  write_value(w, tree);
  // Closes in reverse: first the inner array, then the array or object that the level opened.
  for (int level = levels - 1; level >= 0; --level) {
    w.end_array();
    level % 2 == 0 ? w.end_array() : w.end_object();
  }
}

TEST(JsonWriteValue, OverAStringAsTokenByTokenOverASink) {
  Document document;
  RandomTrees trees(document.arena());
  for (int i = 0; i < 600; ++i) {
    // Every tenth round builds a chain of up to 299 levels.
    const Value tree = i % 10 == 9 ? trees.chain(static_cast<int>(trees.random()() % 300))
                                   : trees.tree(0);
    // The round just before each chain adds 30 hand-opened levels on top of 0 to 3.
    const int levels = static_cast<int>(trees.random()() % 4) + (i % 10 == 8 ? 30 : 0);
    for (const Layout layout : {Layout::compact, Layout::pretty}) {
      std::string direct = "prefix";
      Writer string_writer(direct, layout);
      write_inside(string_writer, tree, levels);

      PieceSink sink;
      // With a piece size of 1, the sink writer must produce the same bytes as the string writer.
      // Both results start with prefix because the string writer appends.
      Writer sink_writer(sink, layout, 1);
      write_inside(sink_writer, tree, levels);
      sink_writer.finish();
      std::string pieces = "prefix";
      for (const std::string& piece : sink.pieces)
        pieces += piece;
      ASSERT_EQ(direct, pieces) << i;
    }
  }
}

// Typed values written through write() go straight into the string in one batch: the same
// text as token by token over a sink, with tokens written outside the batch around them, and
// a short text keeps no large buffer.
TEST(JsonWriteTyped, InABatchAsTokenByTokenOverASink) {
  using Entry = std::map<std::string, std::vector<std::optional<std::string>>>;
  std::mt19937_64 random(97);
  const std::string pieces[] = {"a",    "startBeat",          "\"", "\\", "\t", "\x01", "\xc3\xa4",
                                "\xff", std::string(130, 'x')};
  auto text = [&] {
    std::string t;
    for (auto n = random() % 5; n > 0; --n)
      t += pieces[random() % std::size(pieces)];
    return t;
  };
  std::vector<Entry> entries(800);
  for (Entry& entry : entries) {
    for (auto n = random() % 4; n > 0; --n) {
      // entry[text()] may hit an existing key and then extend its list; the key may also be the
      // empty text.
      auto& list = entry[text()];
      for (auto m = random() % 6; m > 0; --m) {
        // About one value in seven is nullopt.
        list.push_back(random() % 7 == 0 ? std::nullopt : std::optional(text()));
      }
    }
  }
  auto write_around = [&](Writer& w) {
    w.begin_array();
    // The batch is written twice with a string token between, so tokens from outside the batch sit
    // on both sides.
    write(w, entries);
    w.string_value("between");
    write(w, entries);
    w.end_array();
  };
  for (const Layout layout : {Layout::compact, Layout::pretty}) {
    std::string direct = "prefix";
    Writer string_writer(direct, layout);
    write_around(string_writer);

    PieceSink sink;
    Writer sink_writer(sink, layout, 1);
    write_around(sink_writer);
    sink_writer.finish();
    std::string pieces_text = "prefix";
    for (const std::string& piece : sink.pieces)
      pieces_text += piece;
    ASSERT_GT(direct.size(), std::size_t{100000});  // many steps of growth
    ASSERT_EQ(direct, pieces_text);
  }
  const std::string small = to_compact(std::vector<std::string>{"a", "b"});
  EXPECT_EQ(small, R"(["a","b"])");
  EXPECT_LT(small.capacity(), std::size_t{1024});
}

}  // namespace
}  // namespace daw::json
