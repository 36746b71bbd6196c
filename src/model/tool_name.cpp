/*
 * Maps a tool name as a model wrote it to a built-in tool name. A name that already is built-in
 * comes back trimmed. Otherwise a dotted prefix is cut, camelCase is split with underscores, and
 * the name is lowercased with hyphens turned into underscores. The result is then checked as a
 * built-in name and against the alias table. When nothing matches, the trimmed input is returned
 * unchanged.
 */
#include "model/tool_name.h"

#include "base/trim.h"
#include "base/utf8.h"
#include "catalog/catalog.h"

namespace varnix {

namespace {

bool asciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Names other agents and shells taught models for what our tools do.
struct NameAlias {
  std::string_view alias;
  std::string_view tool;
};
// The aliases are written lowercase with underscores because they are compared only against the
// normalised name; they are searched in order, one by one.
constexpr NameAlias kNameAliases[] = {
    {"bash", "run_command"},        {"shell", "run_command"},          {"terminal", "run_command"},
    {"sh", "run_command"},          {"powershell", "run_command"},     {"execute_command", "run_command"},
    {"exec", "run_command"},        {"execute", "run_command"},        {"run_shell_command", "run_command"},
    {"run_terminal_cmd", "run_command"}, {"run_terminal_command", "run_command"}, {"shell_command", "run_command"},
    {"cat", "read_file"},           {"view", "read_file"},             {"read", "read_file"},
    {"open_file", "read_file"},     {"view_file", "read_file"},        {"read_text_file", "read_file"},
    {"write", "write_file"},        {"create_file", "write_file"},     {"save_file", "write_file"},
    {"write_to_file", "write_file"},
    {"edit", "edit_file"},          {"str_replace", "edit_file"},      {"replace_in_file", "edit_file"},
    {"search_replace", "edit_file"},
    {"ls", "list_dir"},             {"list_directory", "list_dir"},    {"list_files", "list_dir"},
    {"grep", "search"},             {"rg", "search"},                  {"grep_search", "search"},
    {"search_files", "search"},     {"search_code", "search"},
    {"glob", "find_files"},         {"find", "find_files"},            {"file_search", "find_files"},
    {"rm", "delete_file"},          {"remove_file", "delete_file"},
    {"mv", "move_file"},            {"rename_file", "move_file"},
    {"fetch", "web_fetch"},         {"fetch_url", "web_fetch"},        {"read_url", "web_fetch"},
    {"websearch", "web_search"},    {"search_web", "web_search"},      {"google_search", "web_search"},
    {"todo_write", "update_plan"},  {"todowrite", "update_plan"},      {"write_todos", "update_plan"},
    {"ask_followup_question", "ask_user"}, {"ask_question", "ask_user"},
};

std::string_view aliasedTool(std::string_view name) {
  for (const auto& a : kNameAliases) {
    if (a.alias == name) return a.tool;
  }
  return {};
}

}  // namespace

std::string toolName(std::string_view name) {
  std::string_view trimmed = trimSpace(name);
  if (isBuiltinTool(trimmed)) return std::string(trimmed);

  std::string_view last = trimmed;
  // Only the part after the last dot is kept, so "functions.readFile" becomes "readFile".
  if (size_t dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  std::string snake;
  snake.reserve(last.size() + 4);
  // An underscore goes in only between an ASCII lowercase letter and an uppercase one. "readFile"
  // becomes "read_File" and then "read_file"; "HTTPGet" gets none and becomes "httpget".
  for (size_t i = 0; i < last.size(); ++i) {
    snake += last[i];
    if (asciiLower(last[i]) && i + 1 < last.size() && asciiUpper(last[i + 1])) snake += '_';
  }
  std::string normal = toLower(snake);
  for (char& c : normal) {
    if (c == '-') c = '_';
  }
  if (isBuiltinTool(normal)) return normal;
  if (std::string_view tool = aliasedTool(normal); !tool.empty()) return std::string(tool);
  // A name that matched nothing keeps its original case and separators.
  return std::string(trimmed);
}

}  // namespace varnix
