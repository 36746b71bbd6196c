#pragma once
// One model server profile; its JSON form is the one in "config.json".
#include <string>

#include "base/json.h"

namespace varnix {

struct Profile {
  std::string Name;
  bool Account = false;
  std::string BaseURL;
  std::string APIKey;
  std::string Model;
  int64_t MaxTokens = 0;
  int64_t ContextTokens = 0;
  bool Vision = false;
  // Thinking level of one request; never stored.
  std::string Think;

  // The profile points to AI Horde's gateway (and is no account profile).
  bool horde() const;

  bool operator==(const Profile&) const = default;
};

// The profile used where none is configured.
Profile builtinProfile();

// Members in the stored order; "vision" only when true.
nlohmann::ordered_json profileToJson(const Profile& p);
// Fills `p` from the members present in `j` (names matched without regard to
// case); absent members keep their value. Fails on a member of the wrong type.
Status profileFromJson(const json& j, Profile& p);

}  // namespace varnix
