#pragma once
// Conversations of a realistic shape for the benchmarks that store, load and
// show sessions.
#include <string>
#include <vector>

#include "common/message.h"

namespace varnix::bench {

// German prose of exactly `bytes` bytes, numbered by `seed`.
inline std::string filler(size_t bytes, int seed) {
  static const std::string words =
      "Die Funktion liest die Datei ein, prüft jede Zeile und schreibt das Ergebnis zurück. ";
  std::string out = "Abschnitt " + std::to_string(seed) + ": ";
  while (out.size() < bytes) out += words;
  out.resize(bytes);
  return out;
}

// A history in the usual rhythm: a request, calls with their results, an answer.
inline std::vector<Message> sampleHistory(int count, int seed) {
  std::vector<Message> out;
  out.reserve(count);
  for (int i = 0; static_cast<int>(out.size()) < count; ++i) {
    const int kind = i % 5;
    Message m;
    if (kind == 0) {
      m.Role = "user";
      m.Content = filler(200, seed + i);
    } else if (kind == 1 || kind == 3) {
      m.Role = "assistant";
      m.Thought = filler(150, i);
      m.ThoughtSec = 2;
      ToolCall call;
      call.ID = "t" + std::to_string(i);
      call.Function.Name = kind == 1 ? "read_file" : "edit_file";
      call.Function.Arguments = R"({"path":"src/modul)" + std::to_string(i) + R"(.cpp","old":"a","new":"b"})";
      m.ToolCalls.push_back(std::move(call));
    } else {
      m.Role = "tool";
      m.ToolCallID = "t" + std::to_string(i - 1);
      m.Content = filler(1200, i);
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace varnix::bench
