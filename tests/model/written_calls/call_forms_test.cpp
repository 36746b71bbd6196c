// Calls written in the many forms local models use, streamed through the hold
// filter in awkward pieces, and the replies that only show or discuss a call
// and must stay text.
#include <gtest/gtest.h>

#include <random>

#include "base/json.h"
#include "base/trim.h"
#include "model/fix_args.h"
#include "model/written_calls/hold_filter.h"
#include "model/written_calls/text_calls.h"

namespace varnix {
namespace {

// Written first, before any rule existed: replies that show, quote or discuss
// a call, or only look like one. Not one of them may become a call.
struct Negative {
  std::string why;
  std::string content;
};

const std::vector<Negative>& negatives() {
  static const std::vector<Negative> cases = {
      {"example in a fence, then a question",
       "So würde der Aufruf aussehen:\n```json\n{\"name\": \"write_file\", \"arguments\": {\"path\": \"a.txt\", "
       "\"content\": \"x\"}}\n```\nSoll ich das so machen?"},
      {"tool_code example, then an explanation",
       "```tool_code\n[run_command(command=\"rm -rf build\")]\n```\nDieser Befehl würde den Build-Ordner löschen."},
      {"tool schema in a fence",
       "Das Werkzeug ist so beschrieben:\n```json\n{\"name\": \"read_file\", \"description\": \"Liest eine Datei\", "
       "\"parameters\": {\"type\": \"object\", \"properties\": {\"path\": {\"type\": \"string\"}}, \"required\": "
       "[\"path\"]}}\n```"},
      {"tool schema in the nested shape",
       "```json\n{\"type\": \"function\", \"function\": {\"name\": \"run_command\", \"parameters\": {\"type\": "
       "\"object\", \"properties\": {\"command\": {\"type\": \"string\"}}}}}\n```"},
      {"schema of a tool without required arguments",
       "{\"name\": \"list_dir\", \"parameters\": {\"type\": \"object\", \"properties\": {\"path\": {\"type\": "
       "\"string\"}}}}"},
      {"call quoted mid-sentence",
       "Mit {\"name\": \"read_file\", \"arguments\": {\"path\": \"a.txt\"}} liest man eine Datei."},
      {"call quoted after a colon at the end",
       "Ein Aufruf sieht etwa so aus: {\"name\": \"delete_file\", \"arguments\": {\"path\": \"a.txt\"}}"},
      {"inline code at the end", "Dafür gibt es `[run_command(command=\"ls\")]`"},
      {"python fence that looks like a call", "```python\nread_file(path=\"a.txt\")\n```"},
      {"python code calling a function of the same name",
       "def main():\n    write_file(path=\"out.txt\", content=data)\n    run_command(command=\"ls\")"},
      {"javascript list of calls in a fence", "```js\n[readFile(\"a.txt\"), writeFile(\"b.txt\")]\n```"},
      {"positional arguments only", "[readFile(\"a.txt\")]"},
      {"package.json in a fence",
       "Hier die Datei:\n```json\n{\n  \"name\": \"mein-projekt\",\n  \"version\": \"1.0.0\"\n}\n```"},
      {"data that names a tool", "{\"name\": \"search\", \"count\": 3}"},
      {"arguments that do not fit the tool",
       "```json\n{\"name\": \"run_command\", \"arguments\": {\"befehl\": \"ls\", \"dauer\": 5}}\n```"},
      {"unknown tool", "{\"name\": \"zaubern\", \"arguments\": {}}"},
      {"half special token at the end", "Das Token heißt <|tool_call"},
      {"half bracket marker at the end", "Am Ende steht [TOOL_CA"},
      {"half full-width token at the end", "Der Aufruf beginnt mit <｜tool▁calls▁be"},
      {"markdown link at a line start", "[read_file](docs/read_file.md) erklärt das Werkzeug."},
      {"ReAct step explained, then prose",
       "Ein ReAct-Schritt sieht so aus:\nAction: run_command\nAction Input: {\"command\": \"ls\"}\nObservation: die "
       "Ausgabe\nDanach antwortet das Modell."},
      {"channel token mentioned mid-sentence", "gpt-oss schreibt intern <|channel|>commentary, das nur als Beispiel."},
      {"list comprehension", "[print(x) for x in items]"},
      {"marker named in prose", "Mistral nutzt [TOOL_CALLS] als Marke, gefolgt von einer Liste."},
      {"python call, then a question", "[read_file(path=\"a.txt\")]\nSoll ich die Datei lesen?"},
      {"invoke XML in an xml fence",
       "```xml\n<invoke name=\"run_command\">\n<parameter name=\"command\">ls</parameter>\n</invoke>\n```"},
      {"JSON list of tool names", "[\"read_file\", \"write_file\"]"},
      {"full-width tokens explained, then prose",
       "<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>read_file<｜tool▁sep｜>{\"path\": \"a\"}<｜tool▁call▁end｜>"
       "<｜tool▁calls▁end｜> ist das Format, das ich meine."},
      {"python-style call with a name that is no tool", "[launch_rocket(target=\"mond\")]"},
      {"Action line without input", "Action: read_file"},
      {"fenced call inside an open fence",
       "```markdown\nSo ruft man auf:\n```json\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}\n```"},
      {"harmony final answer", "<|start|>assistant<|channel|>final<|message|>Fertig, alles erledigt."},
      {"mistral call followed by prose",
       "[TOOL_CALLS]read_file[ARGS]{\"path\": \"a.txt\"} – so sähe das bei Mistral aus."},
  };
  return cases;
}

struct Want {
  std::string name;
  json args;  // what the tool runs with, after the arguments were fixed
};

struct Positive {
  const char* form;
  std::string content;
  std::string text;  // the reply without its calls
  std::vector<Want> calls;
};

json path(const char* p) { return json{{"path", p}}; }

const std::vector<Positive>& positives() {
  static const std::vector<Positive> cases = {
      // 1. A bare JSON object.
      {"bare JSON", R"({"name": "read_file", "parameters": {"path": "a.txt"}})", "", {{"read_file", path("a.txt")}}},
      {"bare JSON", "Ich lese zuerst die Datei.\n\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"src/x.cpp\"}}",
       "Ich lese zuerst die Datei.", {{"read_file", path("src/x.cpp")}}},
      {"bare JSON", "Ich schaue nach. {\"name\": \"list_dir\", \"arguments\": {\"path\": \".\"}}", "Ich schaue nach.",
       {{"list_dir", path(".")}}},
      {"bare JSON",
       "{\"name\": \"read_file\", \"arguments\": {\"path\": \"a.txt\"}}\n{\"name\": \"read_file\", \"arguments\": "
       "{\"path\": \"b.txt\"}}",
       "", {{"read_file", path("a.txt")}, {"read_file", path("b.txt")}}},
      {"bare JSON", "{\"name\": \"git_status\", \"parameters\": {}}<|eot_id|>", "", {{"git_status", json::object()}}},
      // 2. The same in a fence.
      {"fenced JSON", "```json\n{\"name\": \"run_command\", \"arguments\": {\"command\": \"ls -la\"}}\n```", "",
       {{"run_command", {{"command", "ls -la"}}}}},
      {"fenced JSON",
       "Ich lege die Datei an:\n```tool_call\n{\"name\": \"write_file\", \"arguments\": {\"path\": \"hallo.txt\", "
       "\"content\": \"Hallo\\nWelt\\n\"}}\n```",
       "Ich lege die Datei an:", {{"write_file", {{"content", "Hallo\nWelt\n"}, {"path", "hallo.txt"}}}}},
      {"fenced JSON", "```tool_code\n{\"name\": \"search\", \"arguments\": {\"pattern\": \"TODO\"}}\n```", "",
       {{"search", {{"pattern", "TODO"}}}}},
      {"fenced JSON",
       "```json\n[{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}, {\"name\": \"read_file\", "
       "\"arguments\": {\"path\": \"b\"}}]\n```",
       "", {{"read_file", path("a")}, {"read_file", path("b")}}},
      // 3. <function=NAME> with a JSON body.
      {"function JSON", "<function=read_file>{\"path\": \"a.txt\"}</function>", "", {{"read_file", path("a.txt")}}},
      {"function JSON", "Gleich.\n<function=run_command>{\"command\": \"make test\"}</function><|eom_id|>", "Gleich.",
       {{"run_command", {{"command", "make test"}}}}},
      {"function JSON",
       "<tool_call>\n<function=edit_file>{\"path\": \"a.txt\", \"old_text\": \"x\", \"new_text\": \"y\"}</function>\n"
       "</tool_call>",
       "", {{"edit_file", {{"path", "a.txt"}, {"old_text", "x"}, {"new_text", "y"}}}}},
      // 4. Damaged JSON inside <tool_call>.
      {"damaged tool_call", "<tool_call>\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"a.txt\"}}}\n</tool_call>",
       "", {{"read_file", path("a.txt")}}},
      {"damaged tool_call", "<tool_call>\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"a.txt\"}\n</tool_call>",
       "", {{"read_file", path("a.txt")}}},
      {"damaged tool_call",
       "Zwei Dateien.\n<tool_call>\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}\n<tool_call>\n"
       "{\"name\": \"read_file\", \"arguments\": {\"path\": \"b\"}}",
       "Zwei Dateien.", {{"read_file", path("a")}, {"read_file", path("b")}}},
      {"damaged tool_call", "<tool_call>\n{'name': 'run_command', 'arguments': {'command': 'ls'}}\n</tool_call>", "",
       {{"run_command", {{"command", "ls"}}}}},
      {"damaged tool_call", "<tool_call>{\"name\": \"read_file\", \"args\": {\"path\": \"a.txt\"}}</tool_call>", "",
       {{"read_file", path("a.txt")}}},
      {"damaged tool_call", "<tool_call>{\"name\": \"read_file\", \"path\": \"a.txt\"}</tool_call>", "",
       {{"read_file", path("a.txt")}}},
      {"damaged tool_call",
       "<tool_call>{\"type\": \"function\", \"function\": {\"name\": \"read_file\", \"arguments\": "
       "\"{\\\"path\\\": \\\"a.txt\\\"}\"}}</tool_call>",
       "", {{"read_file", path("a.txt")}}},
      {"damaged tool_call",
       "<tool_call>[{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}, {\"name\": \"git_status\", "
       "\"arguments\": {}}]</tool_call>",
       "", {{"read_file", path("a")}, {"git_status", json::object()}}},
      {"damaged tool_call", "<tool_call>{\"function\": \"read_file\", \"arguments\": {\"path\": \"a.txt\"}}</tool_call>",
       "", {{"read_file", path("a.txt")}}},
      // 5. Bracketed lists.
      {"TOOL_CALLS", "[TOOL_CALLS][{\"name\": \"read_file\", \"arguments\": {\"path\": \"a.txt\"}}]", "",
       {{"read_file", path("a.txt")}}},
      {"TOOL_CALLS", "[TOOL_CALLS]read_file[ARGS]{\"path\": \"a.txt\"}", "", {{"read_file", path("a.txt")}}},
      {"TOOL_CALLS", "[TOOL_CALLS]read_file[ARGS]{\"path\": \"a\"}[TOOL_CALLS]list_dir[ARGS]{\"path\": \".\"}</s>", "",
       {{"read_file", path("a")}, {"list_dir", path(".")}}},
      {"TOOL_CALLS", "Moment.[TOOL_CALLS] [{\"name\": \"git_diff\", \"arguments\": {}, \"id\": \"a1b2c3d4e\"}]",
       "Moment.", {{"git_diff", json::object()}}},
      {"TOOL_CALLS", "[TOOL_CALLS]read_file[CALL_ID]k3Xz9aQ1b[ARGS]{\"path\": \"a\"}", "", {{"read_file", path("a")}}},
      // 6. Python-style calls.
      {"python", "[read_file(path=\"a.txt\")]", "", {{"read_file", path("a.txt")}}},
      {"python", "[read_file(path='a.txt', offset=10), list_dir(path=\".\")]", "",
       {{"read_file", {{"path", "a.txt"}, {"offset", 10}}}, {"list_dir", path(".")}}},
      {"python", "```tool_code\nread_file(path=\"a.txt\")\n```", "", {{"read_file", path("a.txt")}}},
      {"python", "<|tool_call_start|>[run_command(command=\"npm test\")]<|tool_call_end|>", "",
       {{"run_command", {{"command", "npm test"}}}}},
      {"python", "<|python_start|>[list_dir(path=\"src\")]<|python_end|>", "", {{"list_dir", path("src")}}},
      {"python", "Ich prüfe das.\n[write_file(path=\"a.py\", content=\"print('hi')\\n\")]", "Ich prüfe das.",
       {{"write_file", {{"path", "a.py"}, {"content", "print('hi')\n"}}}}},
      {"python",
       "[update_plan(items=[{\"text\": \"Lesen\", \"status\": \"erledigt\"}, {'text': 'Testen', 'status': 'offen'}])]",
       "",
       {{"update_plan",
         {{"items", json::array({{{"text", "Lesen"}, {"status", "erledigt"}}, {{"text", "Testen"}, {"status", "offen"}}})}}}}},
      // 7. Special-token families.
      {"special tokens", "<|python_tag|>{\"name\": \"read_file\", \"parameters\": {\"path\": \"a.txt\"}}<|eom_id|>", "",
       {{"read_file", path("a.txt")}}},
      {"special tokens",
       "<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>function<｜tool▁sep｜>read_file\n```json\n{\"path\": \"a.txt\"}\n```"
       "<｜tool▁call▁end｜><｜tool▁calls▁end｜>",
       "", {{"read_file", path("a.txt")}}},
      {"special tokens",
       "Ich lese.<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>read_file<｜tool▁sep｜>{\"path\": \"a.txt\"}"
       "<｜tool▁call▁end｜><｜tool▁call▁begin｜>git_status<｜tool▁sep｜>{}<｜tool▁call▁end｜><｜tool▁calls▁end｜>",
       "Ich lese.", {{"read_file", path("a.txt")}, {"git_status", json::object()}}},
      {"special tokens",
       "<|tool_calls_section_begin|><|tool_call_begin|>functions.read_file:0<|tool_call_argument_begin|>{\"path\": "
       "\"a.txt\"}<|tool_call_end|><|tool_calls_section_end|>",
       "", {{"read_file", path("a.txt")}}},
      {"special tokens",
       "<minimax:tool_call>\n<invoke name=\"run_command\">\n<parameter name=\"command\">ls -la</parameter>\n</invoke>\n"
       "</minimax:tool_call>",
       "", {{"run_command", {{"command", "ls -la"}}}}},
      {"special tokens",
       "Ich sehe nach.\n<function_calls>\n<invoke name=\"read_file\">\n<parameter name=\"path\">a.txt</parameter>\n"
       "<parameter name=\"offset\">10</parameter>\n</invoke>\n</function_calls>",
       "Ich sehe nach.", {{"read_file", {{"path", "a.txt"}, {"offset", 10}}}}},
      {"special tokens", "<tool_call>read_file\n<arg_key>path</arg_key>\n<arg_value>a.txt</arg_value>\n</tool_call>", "",
       {{"read_file", path("a.txt")}}},
      {"special tokens",
       "<tool_call>update_plan<arg_key>items</arg_key><arg_value>[{\"text\": \"A\", \"status\": \"offen\"}]"
       "</arg_value></tool_call>",
       "", {{"update_plan", {{"items", json::array({{{"text", "A"}, {"status", "offen"}}})}}}}},
      {"special tokens",
       "<|channel|>commentary to=functions.read_file <|constrain|>json<|message|>{\"path\": \"a.txt\"}<|call|>", "",
       {{"read_file", path("a.txt")}}},
      {"special tokens",
       "<|start|>assistant<|channel|>commentary to=functions.run_command <|constrain|>json<|message|>{\"command\": "
       "\"ls\"}<|call|>",
       "", {{"run_command", {{"command", "ls"}}}}},
      {"special tokens", "commentary to=functions.list_dir json\n{\"path\": \".\"}", "", {{"list_dir", path(".")}}},
      {"special tokens", "<|tool_call|>[{\"name\": \"git_status\", \"arguments\": {}}]", "",
       {{"git_status", json::object()}}},
      {"special tokens",
       "<TOOLCALL>[{\"name\": \"read_file\", \"arguments\": {\"path\": \"a.txt\"}}]</TOOLCALL>", "",
       {{"read_file", path("a.txt")}}},
      {"special tokens",
       "<|START_ACTION|>[\n    {\"tool_call_id\": \"0\", \"tool_name\": \"read_file\", \"parameters\": {\"path\": "
       "\"a.txt\"}}\n]<|END_ACTION|>",
       "", {{"read_file", path("a.txt")}}},
      {"special tokens", "<tool_calls>[{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}]</tool_calls>", "",
       {{"read_file", path("a")}}},
      // 8. ReAct lines.
      {"Action", "Thought: Ich muss die Datei lesen.\nAction: read_file\nAction Input: {\"path\": \"a.txt\"}",
       "Thought: Ich muss die Datei lesen.", {{"read_file", path("a.txt")}}},
      {"Action", "Action: run_command\nAction Input: {\"command\": \"ls\"}\nObservation:", "",
       {{"run_command", {{"command", "ls"}}}}},
      // 9. Tool names under other names.
      {"alias", "<tool_call>{\"name\": \"bash\", \"arguments\": {\"command\": \"ls\"}}</tool_call>", "",
       {{"run_command", {{"command", "ls"}}}}},
      {"alias", "{\"name\": \"cat\", \"arguments\": {\"file_path\": \"a.txt\"}}", "", {{"read_file", path("a.txt")}}},
      {"alias", "[shell(cmd=\"make\")]", "", {{"run_command", {{"command", "make"}}}}},
      {"alias", "Action: terminal\nAction Input: {\"command\": \"pwd\"}", "", {{"run_command", {{"command", "pwd"}}}}},
      {"alias", "<function=view>{\"path\": \"a.txt\"}</function>", "", {{"read_file", path("a.txt")}}},
      // 10. functools lists.
      {"functools", "functools[{\"name\": \"read_file\", \"arguments\": {\"path\": \"a.txt\"}}]", "",
       {{"read_file", path("a.txt")}}},
      {"functools",
       "Ich sehe nach. functools[{\"name\": \"list_dir\", \"arguments\": {\"path\": \".\"}}, {\"name\": "
       "\"git_status\", \"arguments\": {}}]<|endoftext|>",
       "Ich sehe nach.", {{"list_dir", path(".")}, {"git_status", json::object()}}},
      {"functools", "Zuerst lesen.\nfunctools[\n  {\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}\n]",
       "Zuerst lesen.", {{"read_file", path("a")}}},
      // 11. Action tokens with a plugin marker.
      {"action plugin",
       "<|action_start|><|plugin|>\n{\"name\": \"read_file\", \"parameters\": {\"path\": \"a.txt\"}}<|action_end|>",
       "", {{"read_file", path("a.txt")}}},
      {"action plugin",
       "Ich führe die Tests aus.<|action_start|> <|plugin|>{\"name\": \"run_command\", \"parameters\": "
       "{\"command\": \"make test\"}}<|action_end|>\n<|im_end|>",
       "Ich führe die Tests aus.", {{"run_command", {{"command", "make test"}}}}},
      // 12. <functioncall> with the arguments as a JSON text in quotes.
      {"functioncall", "<functioncall> {\"name\": \"read_file\", \"arguments\": '{\"path\": \"a.txt\"}'} <|endoftext|>",
       "", {{"read_file", path("a.txt")}}},
      {"functioncall",
       "Ich lege sie an.\n<functioncall> {\"name\": \"write_file\", \"arguments\": \"{\\\"path\\\": \\\"b.txt\\\", "
       "\\\"content\\\": \\\"x\\\"}\"}</functioncall>",
       "Ich lege sie an.", {{"write_file", {{"path", "b.txt"}, {"content", "x"}}}}},
      // 13. Action: and a fenced list of tool_name/parameters.
      {"Action fence",
       "Action: ```json\n[\n    {\n        \"tool_name\": \"read_file\",\n        \"parameters\": {\"path\": "
       "\"a.txt\"}\n    }\n]\n```",
       "", {{"read_file", path("a.txt")}}},
      {"Action fence",
       "Plan: erst lesen, dann suchen.\nAction:\n```json\n[{\"tool_name\": \"read_file\", \"parameters\": {\"path\": "
       "\"a\"}}, {\"tool_name\": \"search\", \"parameters\": {\"pattern\": \"TODO\"}}]\n```<|END_OF_TURN_TOKEN|>",
       "Plan: erst lesen, dann suchen.", {{"read_file", path("a")}, {"search", {{"pattern", "TODO"}}}}},
      // 14. ReAct with action and action_input in a fence.
      {"ReAct fence",
       "Thought: Ich brauche die Datei.\nAction:\n```\n{\n  \"action\": \"read_file\",\n  \"action_input\": {\"path\": "
       "\"a.txt\"}\n}\n```\nObservation:",
       "Thought: Ich brauche die Datei.", {{"read_file", path("a.txt")}}},
      {"ReAct fence", "```json\n{\"action\": \"run_command\", \"action_input\": {\"command\": \"ls\"}}\n```", "",
       {{"run_command", {{"command", "ls"}}}}},
      // 15. The protocol's tool_calls member written as text.
      {"tool_calls text",
       "{\"tool_calls\": [{\"type\": \"function\", \"function\": {\"name\": \"read_file\", \"arguments\": "
       "\"{\\\"path\\\": \\\"a.txt\\\"}\"}}]}",
       "", {{"read_file", path("a.txt")}}},
      {"tool_calls text",
       "Ich lese beide.\n{\"tool_calls\": [\n  {\"type\": \"function\", \"function\": {\"name\": \"read_file\", "
       "\"arguments\": {\"path\": \"a\"}}},\n  {\"type\": \"function\", \"function\": {\"name\": \"read_file\", "
       "\"arguments\": {\"path\": \"b\"}}}\n]}",
       "Ich lese beide.", {{"read_file", path("a")}, {"read_file", path("b")}}},
  };
  return cases;
}

// The ways a reply reaches the filter: whole, a character (byte) at a time, and
// in pieces of random small sizes that cut markers anywhere.
std::vector<std::vector<std::string>> splittings(const std::string& content) {
  std::vector<std::vector<std::string>> out;
  out.push_back({content});
  std::vector<std::string> bytes;
  for (char c : content) bytes.emplace_back(1, c);
  out.push_back(std::move(bytes));
  std::mt19937 random(static_cast<unsigned>(content.size()));
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < content.size();) {
      size_t n = std::uniform_int_distribution<size_t>(1, 6)(random);
      pieces.push_back(content.substr(at, n));
      at += n;
    }
    out.push_back(std::move(pieces));
  }
  return out;
}

struct Stream {
  std::string shown;
  holdFilter filter{[this](std::string_view s) { shown += s; }};
};

TEST(CallForms, RecoveredFromEveryForm) {
  for (const auto& c : positives()) {
    SCOPED_TRACE(std::string(c.form) + ": " + c.content);
    TextCalls r = textCalls(c.content);
    EXPECT_FALSE(r.Failure);
    EXPECT_EQ(r.Text, c.text);
    ASSERT_EQ(r.Calls.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(r.Calls[i].Function.Name, c.calls[i].name);
      EXPECT_EQ(r.Calls[i].Type, "function");
      EXPECT_TRUE(r.Calls[i].ID.ends_with("_" + std::to_string(i))) << r.Calls[i].ID;
      FixedArgs fixed = fixArgs(r.Calls[i].Function.Name, r.Calls[i].Function.Arguments);
      EXPECT_FALSE(fixed.Failure) << fixed.Failure->text();
      auto args = parseJson(fixed.Arguments);
      ASSERT_TRUE(args) << fixed.Arguments;
      EXPECT_EQ(*args, c.calls[i].args) << r.Calls[i].Function.Arguments;
    }
  }
}

// Text that becomes a call is never shown; what comes before it is shown before
// the reply ends.
TEST(CallForms, HoldFilterShowsNothingOfTheCall) {
  for (const auto& c : positives()) {
    for (const auto& pieces : splittings(c.content)) {
      SCOPED_TRACE(std::string(c.form) + ": " + c.content + " in " + std::to_string(pieces.size()) + " pieces");
      Stream s;
      for (const auto& p : pieces) s.filter.add(p);
      EXPECT_EQ(trimSpace(s.shown), c.text);
    }
  }
}

// Each form recovered late gets the same guards: a call written into a
// sentence, into an open code block, to a tool that does not exist, or followed
// by more prose stays text.
std::vector<Negative> guardedForms() {
  struct Form {
    const char* family;
    std::string (*call)(const std::string& tool);
  } forms[] = {
      {"functools",
       [](const std::string& t) { return "functools[{\"name\": \"" + t + "\", \"arguments\": {\"path\": \"a\"}}]"; }},
      {"action plugin",
       [](const std::string& t) {
         return "<|action_start|><|plugin|>{\"name\": \"" + t + "\", \"parameters\": {\"path\": \"a\"}}<|action_end|>";
       }},
      {"functioncall",
       [](const std::string& t) {
         return "<functioncall> {\"name\": \"" + t + "\", \"arguments\": '{\"path\": \"a\"}'}";
       }},
      {"Action fence",
       [](const std::string& t) {
         return "Action: ```json\n[{\"tool_name\": \"" + t + "\", \"parameters\": {\"path\": \"a\"}}]\n```";
       }},
      {"ReAct fence",
       [](const std::string& t) {
         return "Action:\n```json\n{\"action\": \"" + t + "\", \"action_input\": {\"path\": \"a\"}}\n```";
       }},
      {"tool_calls text",
       [](const std::string& t) {
         return "{\"tool_calls\": [{\"type\": \"function\", \"function\": {\"name\": \"" + t +
                "\", \"arguments\": \"{\\\"path\\\": \\\"a\\\"}\"}}]}";
       }},
  };
  std::vector<Negative> out;
  for (const Form& f : forms) {
    std::string family = f.family;
    out.push_back({family + " inside prose", "Manche Modelle schreiben " + f.call("read_file") + " mitten in den Satz."});
    out.push_back({family + " in an open code block", "```text\n" + f.call("read_file")});
    out.push_back({family + " to an unknown tool", f.call("zaubern")});
    out.push_back({family + " not the last act", f.call("read_file") + "\nDanach lese ich die Datei."});
  }
  return out;
}

TEST(CallForms, NegativesStayText) {
  std::vector<Negative> all = negatives();
  for (auto& c : guardedForms()) all.push_back(std::move(c));
  for (const auto& c : all) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.content);
    TextCalls r = textCalls(c.content);
    EXPECT_TRUE(r.Calls.empty());
    EXPECT_FALSE(r.Failure);
    EXPECT_EQ(r.Text, c.content);
    for (const auto& pieces : splittings(c.content)) {
      Stream s;
      for (const auto& p : pieces) s.filter.add(p);
      s.filter.flush();
      EXPECT_EQ(s.shown, c.content) << pieces.size() << " pieces";
    }
  }
}

// Prose that merely resembles the start of a form is shown while it streams,
// not only when the reply ends.
TEST(CallForms, LookalikesAreShownAsTheyArrive) {
  struct Case {
    std::vector<std::string> pieces;
    std::string shownBeforeEnd;
  } cases[] = {
      {{"Hier:\n{", "\n  \"name\": \"mein-projekt\",", "\n}"}, "Hier:\n{\n  \"name\": \"mein-projekt\",\n}"},
      {{"[Link", "](x.md) und mehr"}, "[Link](x.md) und mehr"},
      {{"Also ", "gut.\nAl", "so weiter"}, "Also gut.\nAlso weiter"},
      {{"```js\n", "const a = 1;\n```"}, "```js\nconst a = 1;\n```"},
      // Inside a code block nothing is a call start.
      {{"```text\n{\"name\": \"read_file\"", ", \"arguments\": {}}\n<tool_", "call>\n"},
       "```text\n{\"name\": \"read_file\", \"arguments\": {}}\n<tool_call>\n"},
      {{"<|start|>assistant<|channel|>final", "<|message|>Fertig"}, "<|start|>assistant<|channel|>final<|message|>Fertig"},
  };
  for (const auto& c : cases) {
    Stream s;
    for (const auto& p : c.pieces) s.filter.add(p);
    EXPECT_EQ(s.shown, c.shownBeforeEnd);
  }
}

TEST(CallForms, CutSpecialTokenCallToKnownToolAsksForRepetition) {
  for (std::string content : {"[TOOL_CALLS]write_file[ARGS]{\"path\": \"a.txt\", \"content\": \"hal",
                              "<|python_tag|>{\"name\": \"write_file\", \"parameters\": {\"path\": \"a\", \"content\": \"x"}) {
    TextCalls r = textCalls(content);
    EXPECT_TRUE(r.Calls.empty()) << content;
    ASSERT_TRUE(r.Failure) << content;
    EXPECT_EQ(r.Failure->text(), "unvollständiger Aufruf");
  }
}

}  // namespace
}  // namespace varnix
