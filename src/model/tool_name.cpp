#include "model/tool_name.h"

#include "base/trim.h"
#include "base/utf8.h"
#include "catalog/catalog.h"

namespace varnix {

namespace {

bool asciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string toolName(std::string_view name) {
  std::string_view trimmed = trimSpace(name);
  if (isBuiltinTool(trimmed)) return std::string(trimmed);

  std::string_view last = trimmed;
  if (size_t dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  std::string snake;
  snake.reserve(last.size() + 4);
  for (size_t i = 0; i < last.size(); ++i) {
    snake += last[i];
    if (asciiLower(last[i]) && i + 1 < last.size() && asciiUpper(last[i + 1])) snake += '_';
  }
  std::string normal = toLower(snake);
  for (char& c : normal) {
    if (c == '-') c = '_';
  }
  if (isBuiltinTool(normal)) return normal;
  return std::string(trimmed);
}

}  // namespace varnix
