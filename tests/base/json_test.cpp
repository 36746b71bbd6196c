/*
 * Tests the JSON helpers: member lookup that prefers an exact key and falls back to ignoring case,
 * typed readers that give nothing on a wrong type, a compact sorted dump that keeps HTML
 * characters and replaces broken UTF-8, and a parser that returns errors as values. Integer reads
 * from floating numbers are checked at the edges of the integer range. Parse errors carry German
 * text with line and column, and the reader's English text stays attached as a JsonReaderText
 * payload.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(Json, FindMemberPrefersExactThenIgnoresCase) {
  json j = json::parse(R"({"Path": "a", "path": "b", "Other": 1})");
  // "path" matches the second key exactly, so "b" wins over the case-folded "Path".
  EXPECT_EQ(findMember(j, "path")->get<std::string>(), "b");
  EXPECT_EQ(findMember(j, "Path")->get<std::string>(), "a");
  // "OTHER" has no exact match, so the case-insensitive fallback finds "Other".
  EXPECT_EQ(findMember(j, "OTHER")->get<int>(), 1);
  EXPECT_EQ(findMember(j, "missing"), nullptr);
  // A non-object gives null rather than throwing.
  EXPECT_EQ(findMember(json::array(), "path"), nullptr);
}

TEST(Json, TypedMembers) {
  json j = json::parse(R"({"Name": "x", "Count": 3, "Ratio": 2.9, "On": true})");
  EXPECT_EQ(memberString(j, "name"), "x");
  // A number under a string reader gives nothing, not its text.
  EXPECT_EQ(memberString(j, "count"), std::nullopt);
  EXPECT_EQ(memberInt(j, "count"), 3);
  // 2.9 is truncated toward zero to 2, not rounded to 3.
  EXPECT_EQ(memberInt(j, "ratio"), 2);
  EXPECT_EQ(memberBool(j, "on"), true);
  EXPECT_EQ(memberBool(j, "name"), std::nullopt);
}

TEST(Json, MarshalPlainIsCompactSortedAndUnescaped) {
  json j = json::parse(R"({"z": 1, "a": {"y": "<b>&</b>", "b": [1, 2]}})");
  // Keys are sorted at every level, and "<", ">" and "&" stay literal.
  EXPECT_EQ(marshalPlain(j), R"({"a":{"b":[1,2],"y":"<b>&</b>"},"z":1})");
  EXPECT_EQ(marshalPlain(json("Zeile\nzwei")), R"("Zeile\nzwei")");
  // The lone byte 0xFF becomes U+FFFD instead of making the dump throw.
  EXPECT_EQ(marshalPlain(json(std::string("a\xff"))), "\"a\uFFFD\"");
}

TEST(Json, ParseJsonReportsErrorsAsValues) {
  EXPECT_TRUE(parseJson(R"({"a": 1})").has_value());
  auto bad = parseJson("{\"a\": ");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text().starts_with("ungültiges JSON"));
}

// A floating number read into an integer: the library's plain cast is
// undefined beyond the integer's range, so such a number is refused.
TEST(Json, FloatingNumbersBeyondAnIntegerAreRefused) {
  // "edge" is exactly -2^63, which a double holds and which equals INT64_MIN; "over" is 2^63, one
  // past INT64_MAX; -1e19 lies below the range.
  const json j = json::parse(R"({"big": 8.5e99, "low": -1e19, "edge": -9223372036854775808.0, "fine": 3.7,
                                 "over": 9223372036854775808.0, "int": 5})");
  const struct {
    const char* key;
    std::optional<int64_t> want;  // nothing: refused
  } cases[] = {
      {"big", std::nullopt}, {"low", std::nullopt}, {"over", std::nullopt},
      {"edge", INT64_MIN},   {"fine", 3},           {"int", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    int64_t read = 0;
    // A Status with a value means success, and only then has `read` been set.
    const Status status = readMember(j, c.key, read);
    EXPECT_EQ(status.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(read, *c.want);
    }
    // memberInt must agree with readMember on every case.
    EXPECT_EQ(memberInt(j, c.key), c.want);
  }
  int small = 0;
  // 3e9 is beyond a 32-bit int.
  EXPECT_FALSE(readMember(json::parse(R"({"n": 3e9})"), "n", small));
  unsigned positive = 0;
  EXPECT_FALSE(readMember(json::parse(R"({"n": -1.5})"), "n", positive));
  // -0.5 truncates to 0, which an unsigned holds, while -1.5 gives -1, which it does not.
  EXPECT_TRUE(readMember(json::parse(R"({"n": -0.5})"), "n", positive));
}

// The reader throws another kind of exception for these; it must not end the program.
TEST(Json, NumbersBeyondADoubleAreAnErrorNotACrash) {
  // Each text holds a number too large for a double.
  for (const std::string text : {"1e999", "{\"rev\": -777877777775777e777777250}", "[1, 2E+400]"}) {
    auto bad = parseJson(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().text(), "ungültiges JSON: eine Zahl ist zu groß") << text;
    ASSERT_NE(bad.error().payload<JsonReaderText>(), nullptr);
  }
}

// The user reads German with line and column; the reader's English stays for the log.
TEST(Json, ParseErrorsAreGermanWithTheirPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\": ", "ungültiges JSON in Zeile 1, Spalte 7: der Text endet mitten im Wert"},
      {"{\n  \"a\": x\n}", "ungültiges JSON in Zeile 2, Spalte 8: unbekanntes Wort oder fehlende Anführungszeichen"},
      {"{\"a\": \"\xC3\x28\"}", "ungültiges JSON in Zeile 1, Spalte 9: ungültige UTF-8-Zeichen"},
      {"[1] 2", "ungültiges JSON in Zeile 1, Spalte 5: nach dem Ende folgt noch Text"},
      {"", "ungültiges JSON in Zeile 1, Spalte 1: der Text endet mitten im Wert"},
  };
  for (const auto& [text, want] : cases) {
    auto bad = parseJson(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().text(), want) << text;
    const auto* reader = bad.error().payload<JsonReaderText>();
    ASSERT_NE(reader, nullptr);
    // The reader's own English message is kept beside the German one.
    EXPECT_NE(reader->text.find("parse error"), std::string::npos);
  }
}

}  // namespace
}  // namespace varnix
