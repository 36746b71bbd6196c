// Finding a text in one session, with the words around the hit.
#include "base/utf8.h"
#include "store/session_list.h"

namespace varnix {

namespace {

constexpr size_t kBefore = 30;
constexpr size_t kAfter = 60;
constexpr size_t kLineLimit = 80;

// The hit's surroundings in the line as written.
std::string around(std::string_view line, std::string_view lowered, size_t hit) {
  // Lower case changed byte offsets: the hit's place in the original is unknown.
  if (lowered.size() != line.size()) return firstLine(line, kLineLimit);
  const size_t start = hit > kBefore ? hit - kBefore : 0;
  const size_t end = std::min(line.size(), hit + kAfter);
  return toValidUtf8(line.substr(start, end - start), "");
}

}  // namespace

std::optional<std::string> findInSession(const Session& session, std::string_view query) {
  const std::string q = toLower(query);
  if ((toLower(session.Title) + "\n" + toLower(session.Folder)).find(q) != std::string::npos) return std::string();
  for (const Message& m : session.Messages) {
    if (m.Auto || (m.Role != "user" && m.Role != "assistant")) continue;
    std::string_view rest = m.Content;
    while (true) {
      const size_t br = rest.find('\n');
      const std::string_view line = rest.substr(0, br);
      const std::string lowered = toLower(line);
      if (const size_t hit = lowered.find(q); hit != std::string::npos) return around(line, lowered, hit);
      if (br == std::string_view::npos) break;
      rest.remove_prefix(br + 1);
    }
  }
  return std::nullopt;
}

}  // namespace varnix
