/*
 * Writes events as single JSON lines. eventLine builds {"event","data"}, dumps it compact with
 * invalid UTF-8 replaced, and escapes it through jsonTerminalSafe. write and say share one mutex,
 * so an event line and a message never interleave, and each flushes at once.
 */
#include "shell/terminal/event_output.h"

#include "shell/terminal/terminal_text.h"

namespace varnix {

std::string eventLine(const std::string& name, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json line;
  line["event"] = name;
  line["data"] = payload;
  return jsonTerminalSafe(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void JsonEventOutput::write(const std::string& name, const nlohmann::ordered_json& payload) {
  std::string line = eventLine(name, payload);
  line += '\n';
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void JsonEventOutput::say(std::string_view raw) {
  const std::string text = terminalSafe(raw);
  std::lock_guard lock(mu_);
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
}

}  // namespace varnix
