#pragma once
// One conversation and its file in the folder "sessions" of the data folder.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "common/message.h"

namespace varnix {

using SessionTime = std::chrono::system_clock::time_point;

struct Session {
  std::string ID;
  // Empty in the chat area.
  std::string Folder;
  bool Chat = false;
  std::string Title;
  // The last save.
  SessionTime Updated{};
  std::vector<Message> Messages;
  std::string Summary;
  // How many leading messages the summary covers.
  int64_t SumTo = 0;
  // A `Mode`; empty when never chosen.
  std::string Mode;
  // Empty: the active profile.
  std::string Profile;
  // Empty: the profile's model.
  std::string Model;
  std::string Think;

  bool operator==(const Session&) const = default;
};

inline constexpr std::string_view kBadSessionID = "ungültige Sitzungs-ID";

// Digits and hyphens only, not empty.
bool validSessionID(std::string_view id);
// An id from the local time, e.g. "20250307-140322-123456"; later calls in
// this process always get later ids.
std::string newSessionID();

std::filesystem::path sessionDir();
// The file of a session; a bad id is refused before any path is formed.
Result<std::filesystem::path> sessionFile(std::string_view id);

// A fresh record with a new id, the folder and the current time; nothing is written.
Session newSession(const std::string& folder);
Status saveSession(const Session& session);
// The id of the result is always `id`, whatever the file says.
Result<Session> loadSession(std::string_view id);
// Removes the checkpoints (a failure is only logged), then the file; a missing file
// gives an error of kind NotFound.
Status deleteSession(std::string_view id);

// The compact JSON text of a session file, and its reading.
std::string encodeSession(const Session& session);
Result<Session> decodeSession(std::string_view text);

// RFC 3339 with fractional seconds and the local zone offset, and back.
std::string formatSessionTime(SessionTime t);
Result<SessionTime> parseSessionTime(std::string_view text);

}  // namespace varnix
