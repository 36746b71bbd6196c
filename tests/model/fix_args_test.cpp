/*
 * Tests argument repair for tool calls. coerce bends a JSON value toward a schema type, and
 * missingArgs names the first required argument that is absent. fixArgs and fixArgsFor take a
 * call's raw argument text, parse it leniently, rename aliases and coerce, reporting a Failure
 * when the text is no object or a required argument is missing. Built-in definitions come from
 * allDefs and findDef, and a plugin ToolDef is built in the test. Re-encoded output has sorted
 * keys and unescaped HTML characters, while text that needs no change comes back byte for byte.
 */
#include "model/fix_args.h"

#include <gtest/gtest.h>

#include "model/coerce.h"
#include "catalog/catalog.h"

namespace varnix {
namespace {

// A schema with only a type, which is all that coerce's scalar rules read.
json schemaOf(std::string_view type) { return json{{"type", type}}; }

TEST(Coerce, Scalars) {
  // Integers truncate toward zero from numbers or numeric text and saturate at the int64 maximum;
  // unparseable text and booleans become 0. Numbers accept a decimal comma and exponents but leave
  // other text, inf included, as the original string. " TRUE " reads as true, while "ja" and the
  // number 1 give false. Strings print scalars as text and containers pretty-printed with sorted
  // keys, a two-space indent and a trailing newline. An unknown type leaves the value alone.
  struct Case {
    const char* type;
    json in;
    json want;
  } cases[] = {
      {"integer", "10", 10},
      {"integer", " 7 ", 7},
      {"integer", "10.9", 10},
      {"integer", -3.7, -3},
      {"integer", 12, 12},
      {"integer", "zehn", 0},
      {"integer", true, 0},
      {"integer", 1e300, std::numeric_limits<int64_t>::max()},
      {"number", "2,5", 2.5},
      {"number", " 3 ", 3},
      {"number", "1e3", 1000.0},
      {"number", "viel", "viel"},
      {"number", "inf", "inf"},
      {"number", 4.5, 4.5},
      {"boolean", " TRUE ", true},
      {"boolean", "ja", false},
      {"boolean", true, true},
      {"boolean", 1, false},
      {"string", "x", "x"},
      {"string", 42, "42"},
      {"string", false, "false"},
      {"string", json::parse(R"({"b":[1],"a":"<"})"), "{\n  \"a\": \"<\",\n  \"b\": [\n    1\n  ]\n}\n"},
      {"string", json::array(), "[]\n"},
      {"unbekannt", "10", "10"},
  };
  for (const auto& c : cases) {
    json got = coerce(c.in, schemaOf(c.type));
    EXPECT_EQ(got, c.want) << c.type << " " << c.in.dump();
    // The type is compared as well because nlohmann's equality treats integer and float values of
    // the same number as equal.
    EXPECT_EQ(got.type(), c.want.type()) << c.type << " " << c.in.dump();
  }
  // Without a type, or with a list of types, the value is returned unchanged.
  EXPECT_EQ(coerce("10", json::object()), "10");
  EXPECT_EQ(coerce("10", json{{"type", json::array({"integer", "null"})}}), "10");
}

TEST(Coerce, Arrays) {
  json strings = {{"type", "array"}, {"items", {{"type", "string"}}}};
  json ints = {{"type", "array"}, {"items", {{"type", "integer"}}}};
  // Text of a list is parsed, even with a trailing comma. Any other string, object text included,
  // becomes a single element, and so does a scalar. Each item is then coerced, so "a.txt" under
  // integer items becomes 0 and 2.5 becomes 2. Without items, the list is kept as it is.
  EXPECT_EQ(coerce(R"(["a.txt", "b.txt"])", strings), json::parse(R"(["a.txt","b.txt"])"));
  EXPECT_EQ(coerce("[\"a\",]", strings), json::parse(R"(["a"])"));
  EXPECT_EQ(coerce("a.txt", strings), json::parse(R"(["a.txt"])"));
  EXPECT_EQ(coerce("{\"a\":1}", strings), json::parse(R"(["{\"a\":1}"])"));
  EXPECT_EQ(coerce("a.txt", ints), json::parse("[0]"));
  EXPECT_EQ(coerce(5, ints), json::parse("[5]"));
  EXPECT_EQ(coerce(json::parse(R"(["1", 2.5])"), ints), json::parse("[1, 2]"));
  EXPECT_EQ(coerce(json::parse("[1]"), json{{"type", "array"}}), json::parse("[1]"));
}

TEST(Coerce, ObjectsRenameAliasesDropNullsAndCoerceMembers) {
  // None of the aliases appear in the schema, so the renames below to path come from coerce
  // itself.
  json schema = {{"type", "object"},
                 {"properties",
                  {{"path", {{"type", "string"}}},
                   {"content", {{"type", "string"}}},
                   {"text", {{"type", "string"}}},
                   {"offset", {{"type", "integer"}}}}},
                 {"required", {"path"}}};
  // With two aliases present, file_path takes the name ahead of file, and the other stays under
  // its own key. When the real name is already there, no alias moves. Nulls are dropped after
  // renaming, so a null path vanishes. Object text is parsed first, trailing comma allowed; a
  // string that does not parse stays a string, and an array is never treated as an object.
  struct Case {
    const char* name;
    json in;
    json want;
  } cases[] = {
      {"first alias wins", json::parse(R"({"file": "b", "file_path": "a"})"), json::parse(R"({"path": "a", "file": "b"})")},
      {"present name keeps its value", json::parse(R"({"path": "p", "file_path": "a"})"),
       json::parse(R"({"path": "p", "file_path": "a"})")},
      {"nulls removed", json::parse(R"({"path": null, "offset": "3", "extra": null})"), json::parse(R"({"offset": 3})")},
      {"null alias moved then removed", json::parse(R"({"file_path": null})"), json::object()},
      {"object as string", R"({"dir": "src", "offset": "2",})", json::parse(R"({"path": "src", "offset": 2})")},
      {"string that is no object", "a.txt", "a.txt"},
      {"list stays", json::parse("[1]"), json::parse("[1]")},
  };
  for (const auto& c : cases) EXPECT_EQ(coerce(c.in, schema), c.want) << c.name;

  // "query" is an alias of "pattern", but here a parameter of its own.
  json both = {{"type", "object"},
               {"properties", {{"pattern", {{"type", "string"}}}, {"query", {{"type", "string"}}}}},
               {"required", json::array()}};
  // An alias is renamed only when it is not itself a property; query stays here because the schema
  // names it.
  EXPECT_EQ(coerce(json::parse(R"({"query": "x"})"), both), json::parse(R"({"query": "x"})"));
}

TEST(Coerce, NestedListsOfObjects) {
  auto defs = allDefs();
  const json& plan = findDef(defs, "update_plan")->Function.Parameters;
  json got = coerce(json::parse(R"({"todos": "[{\"title\": \"Lesen\", \"status\": \"aktiv\", \"x\": null}]"})"), plan);
  EXPECT_EQ(got, json::parse(R"({"items": [{"text": "Lesen", "status": "aktiv"}]})"));
}

TEST(MissingArgs, ReportsFirstMissingName) {
  auto defs = allDefs();
  const json& edit = findDef(defs, "edit_file")->Function.Parameters;
  const json& multi = findDef(defs, "multi_edit")->Function.Parameters;
  const json& ask = findDef(defs, "ask_user")->Function.Parameters;
  // The expected string is a path to the first gap. A non-object element reports its index, a
  // missing member reports index and name, and non-object args report the first required name. A
  // list member of the wrong type is not descended into and reports nothing.
  struct Case {
    const json* schema;
    json args;
    std::string want;
  } cases[] = {
      {&edit, json::parse(R"({"path": "a", "old_text": "x", "new_text": "y"})"), ""},
      {&edit, json::parse(R"({"new_text": "y"})"), "path"},
      {&edit, json::parse(R"({"path": "a", "new_text": "y"})"), "old_text"},
      {&edit, json::array(), "path"},
      {&multi, json::parse(R"({"path": "a", "edits": [{"old_text": "x", "new_text": "y"}, 3]})"), "edits[1]"},
      {&multi, json::parse(R"({"path": "a", "edits": [{"old_text": "x"}]})"), "edits[0].new_text"},
      {&multi, json::parse(R"({"path": "a", "edits": "kein Array"})"), ""},
      {&ask, json::parse(R"({"questions": [{"text": "Welche?", "options": ["a", "b"]}, {"text": "Noch?"}]})"),
       "questions[1].options"},
  };
  for (const auto& c : cases) EXPECT_EQ(missingArgs(c.args, *c.schema), c.want) << c.args.dump();
}

TEST(FixArgs, ArgumentsNeedingNoChangeStayAsWritten) {
  // Nothing needs coercion here, so the input's spacing and key order survive exactly.
  std::string written = "{ \"path\" : \"a.txt\",\n \"offset\": 3 }";
  auto fixed = fixArgs("read_file", written);
  EXPECT_EQ(fixed.Arguments, written);
  EXPECT_FALSE(fixed.Failure);

  // 2.0 is turned into a whole number, so the text is encoded afresh.
  EXPECT_EQ(fixArgs("read_file", R"({"path":"a.txt","limit":2.0})").Arguments, R"({"limit":2,"path":"a.txt"})");
}

TEST(FixArgs, Repairs) {
  // Each repair re-encodes with sorted keys, except the first double-encoded case, whose inner
  // text is returned as written because coercion changed nothing. Raw line breaks inside strings
  // are accepted and come out escaped. Text that is only whitespace means an empty object for a
  // tool with no required arguments.
  struct Case {
    const char* name;
    std::string tool;
    std::string in;
    std::string want;
  } cases[] = {
      {"alias and number as text", "read_file", R"({"file_path": "a.txt", "offset": "10"})",
       R"({"offset":10,"path":"a.txt"})"},
      {"trailing comma", "write_file", R"({"path": "a.txt", "content": "x",})", R"({"content":"x","path":"a.txt"})"},
      {"raw line break", "write_file", "{\"path\": \"a\", \"content\": \"x\ny\"}", R"({"content":"x\ny","path":"a"})"},
      {"encoded twice, unchanged", "read_file", R"("{\"path\": \"a.txt\"}")", R"({"path": "a.txt"})"},
      {"encoded twice, coerced", "read_file", R"("{\"path\": \"a.txt\", \"limit\": \"5\"}")",
       R"({"limit":5,"path":"a.txt"})"},
      {"questions as a list in a string", "ask_user",
       R"({"questions": "[{\"text\": \"Farbe?\", \"options\": [\"rot\", \"blau\"]}]"})",
       R"({"questions":[{"options":["rot","blau"],"text":"Farbe?"}]})"},
      {"empty means no arguments", "git_status", "  ", "{}"},
      {"html kept unescaped", "write_file", R"({"path":"i.html","content":"<p>&</p>",})",
       R"({"content":"<p>&</p>","path":"i.html"})"},
  };
  for (const auto& c : cases) {
    auto fixed = fixArgs(c.tool, c.in);
    EXPECT_EQ(fixed.Arguments, c.want) << c.name;
    // gtest evaluates the streamed message only when the check fails, which is exactly when
    // Failure holds a value to dereference.
    EXPECT_FALSE(fixed.Failure) << c.name << ": " << fixed.Failure->text();
  }
}

TEST(FixArgs, Failures) {
  // A failure still returns the repaired arguments. Renames and null removal happen before the
  // missing check, so the edit_file case holds new_text and path even though old_text is absent.
  struct Case {
    const char* name;
    std::string tool;
    std::string in;
    std::string args;
    std::string error;
  } cases[] = {
      {"unknown tool", "lesen", "{}", "{}", "unbekanntes Werkzeug \"lesen\""},
      {"missing required", "edit_file", R"({"file": "a", "new": "y", "x": null})", R"({"new_text":"y","path":"a"})",
       "Argument \"old_text\" fehlt. Aufruf vollständig wiederholen"},
      {"missing inside a list", "multi_edit", R"({"path": "a", "edits": [{"old_text": "x"}]})",
       R"({"edits":[{"old_text":"x"}],"path":"a"})", "Argument \"edits[0].new_text\" fehlt. Aufruf vollständig wiederholen"},
      {"empty arguments with required", "read_file", "", "{}", "Argument \"path\" fehlt. Aufruf vollständig wiederholen"},
  };
  for (const auto& c : cases) {
    auto fixed = fixArgs(c.tool, c.in);
    EXPECT_EQ(fixed.Arguments, c.args) << c.name;
    ASSERT_TRUE(fixed.Failure) << c.name;
    EXPECT_EQ(fixed.Failure->text(), c.error) << c.name;
  }
}

TEST(FixArgs, TextThatIsNoJsonObject) {
  // Text that is not JSON, a list, a bare string and a cut-off object each give {} and a Failure.
  // Its text wraps the parser's detail between fixed phrases, without the library's exception
  // prefix.
  for (std::string in : {"path=a.txt", "[1, 2]", "\"nur ein Text\"", "{\"path\": "}) {
    auto fixed = fixArgs("read_file", in);
    EXPECT_EQ(fixed.Arguments, "{}") << in;
    ASSERT_TRUE(fixed.Failure) << in;
    const std::string& text = fixed.Failure->text();
    EXPECT_TRUE(text.starts_with("Die Argumente sind kein gültiges JSON (")) << text;
    EXPECT_TRUE(text.ends_with("). Aufruf mit gültigem JSON wiederholen")) << text;
    EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;
  }
}

TEST(FixArgs, PluginDefinition) {
  ToolDef plugin;
  plugin.Function.Name = "plugin_wetter";
  plugin.Function.Parameters = json::parse(
      R"({"type":"object","properties":{"stadt":{"type":"string"},"tage":{"type":"integer"}},"required":["stadt"]})");
  // A plugin schema is used as given: tage is coerced from text, and stadt is required.
  EXPECT_EQ(fixArgsFor(plugin, R"({"stadt": "Bern", "tage": "3"})").Arguments, R"({"stadt":"Bern","tage":3})");
  auto missing = fixArgsFor(plugin, R"({"tage": 3})");
  ASSERT_TRUE(missing.Failure);
  EXPECT_EQ(missing.Failure->text(), "Argument \"stadt\" fehlt. Aufruf vollständig wiederholen");
}

}  // namespace
}  // namespace varnix
