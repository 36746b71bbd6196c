/*
 * Shows events in readable form. write takes `mu_` and hands each known event to its handler;
 * names it does not know are dropped. The answer text streams to out_, thoughts and status lines
 * go to err_. `block_` records whether a text or thought block is running, and
 * `outOpen_`/`errOpen_` record an unended line on each stream. Starting another block or a status
 * line therefore first ends those lines through endBlock. put escapes each piece with terminalSafe
 * and dims only standard error.
 */
#include "shell/terminal/human_output.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/trim.h"
#include "base/utf8.h"
#include "shell/terminal/json_field.h"
#include "shell/terminal/terminal_text.h"

namespace varnix {

namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kPlain = "\x1b[0m";

bool blank(std::string_view s) { return trimSpace(s).empty(); }

// Any other or missing status shows an empty box.
std::string planMark(const std::string& status) {
  if (status == "fertig") return "[x]";
  if (status == "aktiv") return "[>]";
  return "[ ]";
}

}  // namespace

// Dims only when standard error is a terminal, NO_COLOR is not set at all (even an empty value
// turns dimming off), and TERM is set and not "dumb".
bool dimOnStderr() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDERR_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr && term != nullptr &&
         std::strcmp(term, "dumb") != 0;
}

void HumanEventOutput::write(const std::string& name, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mu_);
  // A missing or non-string "text" becomes empty, which text and thought then ignore outside a
  // running block.
  if (name == "text") text(stringField(payload, "text"));
  else if (name == "thought") thought(stringField(payload, "text"));
  else if (name == "toolStart") toolStart(payload);
  else if (name == "toolEnd") toolEnd(payload);
  else if (name == "notice") line("Hinweis: " + stringField(payload, "text"));
  else if (name == "plan") plan(payload);
  else if (name == "bg" && payload.is_object() && payload.contains("info")) background(payload["info"]);
  else if (name == "discard") discard();
  else if (name == "done") endBlock();
  // Progress, context use, live output and file changes would only flood the terminal.
}

void HumanEventOutput::say(std::string_view raw) {
  // Escaped before the lock is taken; say always ends the running block and writes to standard
  // error without dimming.
  const std::string text = terminalSafe(raw);
  std::lock_guard lock(mu_);
  endBlock();
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
}

void HumanEventOutput::finish() {
  std::lock_guard lock(mu_);
  endBlock();
}

void HumanEventOutput::put(FILE* to, std::string_view raw) {
  // An empty piece leaves the line flags as they were.
  if (raw.empty()) return;
  const std::string text = terminalSafe(raw);
  // The reset code follows every piece, so faint text never carries over into the next write.
  const bool dim = dim_ && to == err_;
  if (dim) std::fwrite(kDim.data(), 1, kDim.size(), to);
  std::fwrite(text.data(), 1, text.size(), to);
  if (dim) std::fwrite(kPlain.data(), 1, kPlain.size(), to);
  std::fflush(to);
  (to == out_ ? outOpen_ : errOpen_) = text.back() != '\n';
}

void HumanEventOutput::endBlock() {
  // The answer's own line break goes to standard output, so a saved answer keeps its paragraphs.
  if (outOpen_) put(out_, "\n");
  if (errOpen_) put(err_, "\n");
  // Returns to no block even when no line was open.
  block_ = Block::None;
}

void HumanEventOutput::line(std::string_view text) {
  endBlock();
  put(err_, std::string(text) + "\n");
}

void HumanEventOutput::text(std::string_view piece) {
  if (block_ != Block::Text) {
    // A blank piece never opens a block, so whitespace between tool calls adds no empty
    // paragraphs; inside a running block, whitespace passes through.
    if (blank(piece)) return;
    endBlock();
    block_ = Block::Text;
  }
  put(out_, piece);
  streamed_ = true;
}

void HumanEventOutput::thought(std::string_view piece) {
  if (block_ != Block::Thought) {
    if (blank(piece)) return;
    endBlock();
    block_ = Block::Thought;
    put(err_, "Denkt nach: ");
    // Only the first piece loses its leading spaces after the label.
    piece = trimLeftSpace(piece);
  }
  put(err_, piece);
  streamed_ = true;
}

void HumanEventOutput::toolStart(const nlohmann::ordered_json& payload) {
  std::string summary = stringField(payload, "summary");
  if (summary == ".") summary = "Projektordner";
  std::string label = stringField(payload, "label");
  if (label.empty()) label = stringField(payload, "name");
  // Example: no label, name "read", summary "." gives "read Projektordner"; an empty summary
  // leaves just "read" after the trim.
  std::string what = std::string(trimSpace(label + " " + summary));
  // A repeated id replaces the earlier entry.
  tools_[stringField(payload, "id")] = what;
  // After a tool call a discard says nothing until new text has been streamed.
  streamed_ = false;
  line("→ " + what);
}

void HumanEventOutput::toolEnd(const nlohmann::ordered_json& payload) {
  const std::string id = stringField(payload, "id");
  // An id without a matching toolStart is shown as the id itself.
  std::string what = id;
  if (auto it = tools_.find(id); it != tools_.end()) {
    what = it->second;
    tools_.erase(it);
  }
  if (!flagField(payload, "failed")) {
    line("✓ " + what);
    return;
  }
  std::string result = stringField(payload, "result");
  // Drops the 8-character prefix "FEHLER: ", then keeps what firstLine leaves with a limit of 200.
  if (result.starts_with("FEHLER: ")) result.erase(0, 8);
  result = firstLine(trimSpace(result), 200);
  line("✗ " + what + " – fehlgeschlagen" + (result.empty() ? "" : ": " + result));
}

void HumanEventOutput::plan(const nlohmann::ordered_json& payload) {
  std::string text = "Plan:";
  const auto items = payload.is_object() ? payload.value("items", nlohmann::ordered_json::array())
                                         : nlohmann::ordered_json::array();
  // A payload that is no object, or "items" that are missing, not an array or empty, gives "Plan:
  // (leer)".
  if (!items.is_array() || items.empty()) text += " (leer)";
  else {
    for (const auto& item : items) text += "\n  " + planMark(stringField(item, "status")) + " " + stringField(item, "text");
  }
  line(text);
}

void HumanEventOutput::background(const nlohmann::ordered_json& info) {
  const std::string command = firstLine(stringField(info, "command"), 200);
  if (flagField(info, "running")) {
    const std::string url = stringField(info, "url");
    line("Hintergrund läuft: " + command + (url.empty() ? "" : " – " + url));
    return;
  }
  int64_t code = -1;
  // A missing, non-integer or negative code leaves out the "(Code …)" part.
  if (info.is_object() && info.contains("code") && info["code"].is_number_integer()) code = info["code"].get<int64_t>();
  line("Hintergrund beendet" + (code >= 0 ? " (Code " + std::to_string(code) + ")" : std::string()) + ": " + command);
}

void HumanEventOutput::discard() {
  // The notice is shown only if text or thoughts were streamed since the last tool call or
  // discard.
  if (!streamed_) return;
  streamed_ = false;
  line("(Die Antwort bis hier ist ungültig; sie kommt neu.)");
}

}  // namespace varnix
