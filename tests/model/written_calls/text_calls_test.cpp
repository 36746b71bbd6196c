/*
 * Tests reading tool calls that a model writes as text inside its reply. The cases cover name
 * normalisation, call IDs, marker search, whole-reply parsing, and the JSON and XML readers for a
 * single call. Per these cases, textCalls has three outcomes. It may return the prose before the
 * first marker together with every call. It may return the whole reply unchanged as Text with no
 * calls. Or, when a call to a known tool cannot be read, it returns the leading prose with Failure
 * set. The single-call readers report Name, Arguments, the unread Rest and a Failure.
 */
#include "model/written_calls/text_calls.h"

#include <gtest/gtest.h>

#include "model/written_calls/call_id.h"
#include "model/tool_name.h"
#include "model/written_calls/written_call.h"

namespace varnix {
namespace {

// Gathers call names in order, so a whole call list can be compared in one assertion.
std::vector<std::string> callNames(const TextCalls& r) {
  std::vector<std::string> out;
  for (const auto& c : r.Calls) out.push_back(c.Function.Name);
  return out;
}

// Trimming, dropping "functions."/"tools.functions." and converting camel case, hyphens and
// capitals to snake case all yield "read_file" or "web_search". The last two cases show that a
// name which does not map that way is only trimmed and keeps its case and prefix.
TEST(ToolName, Normalises) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"read_file", "read_file"},
      {"  read_file\n", "read_file"},
      {"ReadFile", "read_file"},
      {"readFile", "read_file"},
      {"functions.read_file", "read_file"},
      {"tools.functions.WebSearch", "web_search"},
      {"read-file", "read_file"},
      {"READ_FILE", "read_file"},
      {"plugin_wetter_holen", "plugin_wetter_holen"},
      {" pluginWetter ", "pluginWetter"},
      {"functions.unbekannt", "functions.unbekannt"},
  };
  for (const auto& c : cases) EXPECT_EQ(toolName(c.in), c.want) << c.in;
}

// IDs have the shape "call_<digits>_<index>". For index 0, substr(5, size-7) strips the 5
// characters of "call_" and the 2 of "_0", leaving at least 19 digits.
TEST(CallID, CarriesTimeAndIndex) {
  std::string a = newCallID(0);
  std::string b = newCallID(12);
  EXPECT_TRUE(a.starts_with("call_")) << a;
  EXPECT_TRUE(a.ends_with("_0")) << a;
  EXPECT_TRUE(b.ends_with("_12")) << b;
  std::string nanos = a.substr(5, a.size() - 7);
  EXPECT_GE(nanos.size(), 19u) << a;
  EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos) << a;
}

// findMarker returns the offset of the earliest "<tool_call>" or "<function=", or -1 if there is
// none. In "x<function=a><tool_call>", offset 1 wins over 13. A cut-off "<tool_cal" does not
// count.
TEST(FindMarker, FirstOfEitherMarker) {
  EXPECT_EQ(findMarker("kein Aufruf"), -1);
  EXPECT_EQ(findMarker("ab<tool_call>"), 2);
  EXPECT_EQ(findMarker("x<function=a><tool_call>"), 1);
  EXPECT_EQ(findMarker("<tool_cal"), -1);
}

// Text is the prose before the marker, without its trailing newline. Arguments keep the object
// exactly as written in the reply, spacing included. Every call has Type "function" and an ID
// ending in its index.
TEST(TextCalls, JsonCallAfterSentence) {
  std::string args = R"({"path": "a.txt"})";
  auto r = textCalls("Ich lese die Datei.\n<tool_call>\n{\"name\": \"read_file\", \"arguments\": " + args +
                     "}\n</tool_call>");
  EXPECT_FALSE(r.Failure);
  EXPECT_EQ(r.Text, "Ich lese die Datei.");
  ASSERT_EQ(r.Calls.size(), 1u);
  EXPECT_EQ(r.Calls[0].Function.Name, "read_file");
  EXPECT_EQ(r.Calls[0].Function.Arguments, args);
  EXPECT_EQ(r.Calls[0].Type, "function");
  EXPECT_TRUE(r.Calls[0].ID.starts_with("call_") && r.Calls[0].ID.ends_with("_0")) << r.Calls[0].ID;
}

// A marker after an unclosed ``` fence is treated as example text, so the reply comes back
// untouched. Once the fence is closed, the call counts and Text keeps the closed block. A call
// without arguments gets "{}".
TEST(TextCalls, InsideOpenCodeBlockStaysText) {
  std::string content = "So sieht das aus:\n```\n<tool_call>\n{\"name\": \"read_file\", \"arguments\": {}}\n</tool_call>";
  auto r = textCalls(content);
  EXPECT_EQ(r.Text, content);
  EXPECT_TRUE(r.Calls.empty());
  EXPECT_FALSE(r.Failure);

  // After a closed block the call counts.
  auto closed = textCalls("```\nx\n```\n<tool_call>{\"name\": \"git_status\"}</tool_call>");
  EXPECT_EQ(callNames(closed), (std::vector<std::string>{"git_status"}));
  EXPECT_EQ(closed.Text, "```\nx\n```");
  EXPECT_EQ(closed.Calls[0].Function.Arguments, "{}");
}

// XML parameters become a compact JSON object of strings with keys sorted, so "content" comes
// before "path". The line breaks around each value are trimmed. A reply that is only a call gives
// empty Text.
TEST(TextCalls, XmlCallEncodesSortedStrings) {
  auto r = textCalls(
      "<tool_call>\n<function=write_file>\n<parameter=path>\na.txt\n</parameter>\n<parameter=content>\nx\n"
      "</parameter>\n</function>\n</tool_call>");
  EXPECT_FALSE(r.Failure);
  EXPECT_EQ(r.Text, "");
  ASSERT_EQ(r.Calls.size(), 1u);
  EXPECT_EQ(r.Calls[0].Function.Name, "write_file");
  EXPECT_EQ(r.Calls[0].Function.Arguments, R"({"content":"x","path":"a.txt"})");
}

// JSON and XML forms can be mixed when only whitespace separates them. "parameters" is used when
// "arguments" is absent, an XML value "true" stays the string "true", and IDs run _0, _1, _2.
TEST(TextCalls, SeveralCallsGetNumberedIds) {
  auto r = textCalls(
      "Zwei Schritte.<tool_call>{\"name\": \"functions.ReadFile\", \"arguments\": {\"path\": \"a\"}}</tool_call>\n"
      "<tool_call>{\"name\": \"plugin_wetter\", \"parameters\": {\"stadt\": \"Bern\"}}</tool_call>\n"
      "<function=git_diff><parameter=staged>true</parameter></function>");
  EXPECT_FALSE(r.Failure);
  EXPECT_EQ(r.Text, "Zwei Schritte.");
  EXPECT_EQ(callNames(r), (std::vector<std::string>{"read_file", "plugin_wetter", "git_diff"}));
  ASSERT_EQ(r.Calls.size(), 3u);
  EXPECT_EQ(r.Calls[1].Function.Arguments, R"({"stadt": "Bern"})");
  EXPECT_EQ(r.Calls[2].Function.Arguments, R"({"staged":"true"})");
  for (size_t i = 0; i < r.Calls.size(); ++i) EXPECT_TRUE(r.Calls[i].ID.ends_with("_" + std::to_string(i)));
}

// Names starting with "mcp_" count as known tools in both reply formats shown. "mcpx_get" does not
// match, so that reply stays text.
TEST(TextCalls, McpServerToolsAreCallsToo) {
  for (const std::string& reply : {
           std::string("<tool_call>{\"name\": \"mcp_everything_get-sum\", \"arguments\": {\"a\": 1, \"b\": 2}}</tool_call>"),
           std::string("<|action_start|><|plugin|>\n{\"name\": \"mcp_everything_get-sum\", \"parameters\": {\"a\": 1, \"b\": 2}}"
                       "<|action_end|>"),
       }) {
    auto r = textCalls(reply);
    EXPECT_FALSE(r.Failure) << reply;
    EXPECT_EQ(callNames(r), (std::vector<std::string>{"mcp_everything_get-sum"})) << reply;
  }
  // A name of neither kind stays text.
  EXPECT_TRUE(textCalls("<tool_call>{\"name\": \"mcpx_get\", \"arguments\": {}}</tool_call>").Calls.empty());
}

// Parsing is all or nothing. Prose after or between calls, an unknown tool, or a marker that
// starts no readable call each make the reply plain text, with no calls and no Failure.
TEST(TextCalls, AnythingElseLeavesTheWholeReplyAsText) {
  std::string call = "<tool_call>{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}</tool_call>";
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"sentence after the calls", "Text " + call + "\nUnd dann noch ein Satz."},
      {"unknown tool", "<tool_call>{\"name\": \"zaubern\", \"arguments\": {}}</tool_call>"},
      {"marker followed by prose", "Das Format <tool_call> erkläre ich gleich."},
      {"function marker without a name end", "Ein <function=abc ohne Ende"},
      {"prose between two calls",
       "Ich lese zuerst app.py: <tool_call>{\"name\": \"read_file\", \"arguments\": {\"path\": \"app.py\"}}"
       "</tool_call> und danach utils.py: <tool_call>{\"name\": \"read_file\", \"arguments\": {\"path\": "
       "\"utils.py\"}}</tool_call>"},
      {"prose between two function blocks",
       "Erst <function=read_file>\n<parameter=path>\na.py\n</parameter>\n</function> und dann "
       "<function=read_file>\n<parameter=path>\nb.py\n</parameter>\n</function>"},
  };
  for (const auto& c : cases) {
    auto r = textCalls(c.content);
    EXPECT_EQ(r.Text, c.content) << c.name;
    EXPECT_TRUE(r.Calls.empty()) << c.name;
    EXPECT_FALSE(r.Failure) << c.name;
  }
}

// A cut-off call to a known tool sets Failure and keeps only the prose before the first marker.
// The third case shows that calls already read before the cut one are dropped as well.
TEST(TextCalls, UnreadableCallToKnownToolIsAnError) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"cut JSON", "Los.\n<tool_call>{\"name\": \"write_file\", \"arguments\": {\"path\": \"a\", \"content\": \"x"},
      {"cut XML", "Los.\n<function=write_file>\n<parameter=path>\na.txt"},
      {"first call fine, second cut",
       "Los.\n<tool_call>{\"name\": \"git_status\"}</tool_call><tool_call>{\"name\": \"write_file\", \"arg"},
  };
  for (const auto& c : cases) {
    auto r = textCalls(c.content);
    EXPECT_EQ(r.Text, "Los.") << c.name;
    EXPECT_TRUE(r.Calls.empty()) << c.name;
    ASSERT_TRUE(r.Failure) << c.name;
    EXPECT_EQ(r.Failure->text(), "unvollständiger Aufruf") << c.name;
  }
}

// jsonCall reads the object at the start of the text, and Rest is what follows its closing brace.
// A "}" inside a string does not end the object. Member names match in any case, and "arguments"
// beats "parameters" whatever the order. A string value keeps its quotes, while null or missing
// arguments become "{}". In the repaired case, trailing commas are dropped and a raw newline in a
// string becomes \n, with the spacing kept.
TEST(JsonCall, ReadsMembers) {
  struct Case {
    const char* name;
    std::string text;
    std::string wantName;
    std::string wantArgs;
    std::string wantRest;
  } cases[] = {
      {"arguments as written", "{\"name\":\"a\",\"arguments\": { \"x\" : [1, {\"y\": \"}\"}] } }</tool_call> danach",
       "a", "{ \"x\" : [1, {\"y\": \"}\"}] }", "</tool_call> danach"},
      {"parameters when no arguments", R"({"name": "a", "parameters": {"p": 1}})", "a", R"({"p": 1})", ""},
      {"arguments before parameters", R"({"parameters": {"p": 1}, "name": "a", "arguments": {"q": 2}})", "a",
       R"({"q": 2})", ""},
      {"member names in any case", R"({"Name": "a", "ARGUMENTS": {"q": 2}})", "a", R"({"q": 2})", ""},
      {"arguments as a string", R"({"name": "a", "arguments": "{\"q\": 2}"})", "a", R"("{\"q\": 2}")", ""},
      {"null arguments", R"({"name": "a", "arguments": null})", "a", "{}", ""},
      {"no arguments", R"({"name": "a"})", "a", "{}", ""},
      {"repaired", "{\"name\": \"a\", \"arguments\": {\"c\": \"x\ny\",},}", "a", R"({"c": "x\ny"})", ""},
  };
  for (const auto& c : cases) {
    auto call = jsonCall(c.text);
    EXPECT_FALSE(call.Failure) << c.name;
    EXPECT_EQ(call.Name, c.wantName) << c.name;
    EXPECT_EQ(call.Arguments, c.wantArgs) << c.name;
    EXPECT_EQ(call.Rest, c.wantRest) << c.name;
  }
}

// An unterminated string swallows "</tool_call>", so the object never closes and Failure is set.
// Name is still found, but Arguments and Rest stay empty. A non-string name fails with an empty
// Name.
TEST(JsonCall, UnreadableKeepsTheNameItCanFind) {
  auto call = jsonCall("{\"name\": \"write_file\", \"arguments\": {\"content\": \"x</tool_call>rest");
  ASSERT_TRUE(call.Failure);
  EXPECT_EQ(call.Failure->text(), "unvollständiger Aufruf");
  EXPECT_EQ(call.Name, "write_file");
  EXPECT_EQ(call.Arguments, "");
  EXPECT_EQ(call.Rest, "");

  auto wrongName = jsonCall(R"({"name": 5, "arguments": {}})");
  ASSERT_TRUE(wrongName.Failure);
  EXPECT_EQ(wrongName.Name, "");
}

TEST(XmlCall, Values) {
  struct Case {
    const char* name;
    std::string text;
    std::string wantName;
    std::string wantArgs;
    std::string wantRest;
  } cases[] = {
      {"quoted names, inline values", "<function=\"edit_file\"><parameter='path'>a.txt</parameter></function>nach",
       "edit_file", R"({"path":"a.txt"})", "nach"},
      {"line breaks around values trimmed once",
       "<function=w>\n<parameter=c>\r\n\nzwei\n\r\n</parameter>\n</function>", "w", R"({"c":"\nzwei\n"})", ""},
      {"closing tag inside a value",
       "<function=w><parameter=c>a</parameter> b</parameter><parameter=d>x</parameter></function>", "w",
       R"({"c":"a</parameter> b","d":"x"})", ""},
      {"missing closing tag before next parameter", "<function=w>\n<parameter=a>1\n<parameter=b>2\n</function>", "w",
       R"({"a":"1","b":"2"})", ""},
      {"later value replaces earlier", "<function=w><parameter=a>1</parameter><parameter=a>2</parameter></function>",
       "w", R"({"a":"2"})", ""},
      {"ends at the call's closing tag", "<function=w><parameter=a>1</parameter></tool_call> x", "w", R"({"a":"1"})",
       "</tool_call> x"},
      {"value at the end of the text", "<function=w><parameter=a>1</parameter>", "w", "", ""},
      {"no parameters", "<function=git_status></function>", "git_status", "{}", ""},
      {"html in a value", "<function=w><parameter=c><b>&amp;</b></parameter></function>", "w",
       R"({"c":"<b>&amp;</b>"})", ""},
  };
  for (const auto& c : cases) {
    auto call = xmlCall(c.text);
    EXPECT_EQ(call.Name, c.wantName) << c.name;
    EXPECT_EQ(call.Arguments, c.wantArgs) << c.name;
    EXPECT_EQ(call.Rest, c.wantRest) << c.name;
    // Failure is expected exactly when wantArgs is empty, so the case "value at the end of the
    // text" checks the failure path.
    EXPECT_EQ(static_cast<bool>(call.Failure), c.wantArgs.empty()) << c.name;
  }
}

// A cut name, a cut parameter tag, an unclosed value, prose instead of parameters, and a call end
// without "</function>" all fail with the same message.
TEST(XmlCall, Unreadable) {
  for (std::string text : {"<function=w", "<function=w><parameter=a", "<function=w><parameter=a>offen",
                           "<function=w>Text statt Parameter</function>", "<function=w></tool_call>"}) {
    auto call = xmlCall(text);
    ASSERT_TRUE(call.Failure) << text;
    EXPECT_EQ(call.Failure->text(), "unvollständiger Aufruf") << text;
  }
}

}  // namespace
}  // namespace varnix
