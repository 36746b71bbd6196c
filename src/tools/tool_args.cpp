/*
 * Decodes the model's argument JSON into one flat ToolArgs, whichever tool is called. Every known
 * key is read through tables that pair the key with a field pointer. Absent or null keys leave the
 * defaults, and the first value of the wrong type stops decoding with a German message from
 * wrongType. Plan items and questions are handed to planFromJson and questionsFromJson.
 */
#include "tools/tool_args.h"

#include <cmath>
#include <limits>

namespace varnix {

namespace {

Error wrongType(std::string_view key, std::string_view want) {
  return Error("Feld \"" + std::string(key) + "\" muss " + std::string(want) + " sein");
}

Status readString(const json& obj, std::string_view key, std::string& out) {
  const json* m = findMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_string()) return fail(wrongType(key, "ein Text"));
  out = m->get<std::string>();
  return {};
}

Status readBool(const json& obj, std::string_view key, bool& out) {
  const json* m = findMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_boolean()) return fail(wrongType(key, "true oder false"));
  out = m->get<bool>();
  return {};
}

// Whole floats are accepted, so 30.0 reads as 30 while 30.5 fails. The bound 9.2e18 stays below
// 2^63, so the cast cannot leave the int64_t range.
Status readInt(const json& obj, std::string_view key, int64_t& out) {
  const json* m = findMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (m->is_number_integer()) {
    out = m->get<int64_t>();
    return {};
  }
  if (m->is_number_float()) {
    const double d = m->get<double>();
    if (std::trunc(d) == d && std::abs(d) < 9.2e18) {
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return fail(wrongType(key, "eine ganze Zahl"));
}

// A null entry adds an empty EditArgs, so positions are kept. For an object, all three reads run
// before any status is checked, and the first failure in the order old_text, new_text, replace_all
// is the one returned.
Status readEdits(const json& obj, std::vector<EditArgs>& out) {
  const json* m = findMember(obj, "edits");
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_array()) return fail(wrongType("edits", "eine Liste"));
  for (const json& entry : *m) {
    EditArgs e;
    if (!entry.is_null()) {
      if (!entry.is_object()) return fail(wrongType("edits", "eine Liste von Objekten"));
      for (auto st : {readString(entry, "old_text", e.OldText), readString(entry, "new_text", e.NewText),
                      readBool(entry, "replace_all", e.ReplaceAll)}) {
        if (!st) return st;
      }
    }
    out.push_back(std::move(e));
  }
  return {};
}

// Null entries become empty strings, so the list keeps its positions.
Status readStrings(const json& obj, std::string_view key, std::vector<std::string>& out) {
  const json* m = findMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_array()) return fail(wrongType(key, "eine Liste"));
  for (const json& entry : *m) {
    if (entry.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!entry.is_string()) return fail(wrongType(key, "eine Liste von Texten"));
    out.push_back(entry.get<std::string>());
  }
  return {};
}

}  // namespace

Result<ToolArgs> decodeToolArgs(std::string_view arguments) {
  auto parsed = parseJson(arguments);
  if (!parsed) return fail(parsed.error());
  const json& obj = *parsed;
  ToolArgs a;
  // Literal null arguments decode to all defaults.
  if (obj.is_null()) return a;
  if (!obj.is_object()) return fail("die Argumente müssen ein JSON-Objekt sein");
  const std::pair<const char*, std::string*> strings[] = {
      {"path", &a.Path},         {"content", &a.Content},   {"pattern", &a.Pattern},
      {"command", &a.Command},   {"from", &a.From},         {"to", &a.To},
      {"id", &a.ID},             {"message", &a.Message},   {"query", &a.Query},
      {"url", &a.URL},           {"group", &a.Group},       {"click", &a.Click},
      {"question", &a.Question}, {"name", &a.Name},         {"description", &a.Description},
      {"language", &a.Language}, {"code", &a.Code},         {"old_text", &a.OldText},
      {"new_text", &a.NewText},  {"file_glob", &a.FileGlob},
  };
  // The key order here is the order in which a wrong type is found, so with several bad fields
  // only the first one listed is reported.
  for (const auto& [key, field] : strings) {
    if (auto st = readString(obj, key, *field); !st) return fail(st.error());
  }
  const std::pair<const char*, bool*> bools[] = {{"project", &a.Project},
                                                 {"replace_all", &a.ReplaceAll},
                                                 {"ignore_case", &a.IgnoreCase},
                                                 {"staged", &a.Staged}};
  for (const auto& [key, field] : bools) {
    if (auto st = readBool(obj, key, *field); !st) return fail(st.error());
  }
  const std::pair<const char*, int64_t*> ints[] = {
      {"wait", &a.Wait}, {"offset", &a.Offset}, {"limit", &a.Limit}, {"timeout_sec", &a.TimeoutSec}};
  for (const auto& [key, field] : ints) {
    if (auto st = readInt(obj, key, *field); !st) return fail(st.error());
  }
  if (auto st = readEdits(obj, a.Edits); !st) return fail(st.error());
  if (auto st = readStrings(obj, "files", a.Files); !st) return fail(st.error());
  // "params" is kept as raw JSON and checked here only for being a list.
  if (const json* params = findMember(obj, "params"); params != nullptr && !params->is_null()) {
    if (!params->is_array()) return fail(wrongType("params", "eine Liste"));
    a.Params = *params;
  }
  // Unlike the other keys, "items" and "questions" are handed on even when null. questionsFromJson
  // turns a null into an empty list.
  if (const json* items = findMember(obj, "items")) {
    auto plan = planFromJson(*items);
    if (!plan) return fail(plan.error());
    a.Items = std::move(*plan);
  }
  if (const json* questions = findMember(obj, "questions")) {
    auto list = questionsFromJson(*questions);
    if (!list) return fail(list.error());
    a.Questions = std::move(*list);
  }
  return a;
}

}  // namespace varnix
