#pragma once
// The snapshot the window draws, and the record of a waiting question.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "common/plan.h"
#include "store/session_view.h"
#include "tools/background/background.h"
#include "tools/permission.h"

namespace varnix {

// A permission question or a question to the user, as the window gets it.
struct permEvent {
  std::string ID;
  std::string SID;
  PermRequest Request;
};

// "id", "sid", then the request's members at the same level.
nlohmann::ordered_json toJson(const permEvent& e);

struct State {
  std::string Version;
  std::string Folder;
  std::string Project;
  bool Chat = false;
  std::string SessionID;
  std::string Title;
  std::string Profile;
  std::vector<std::string> Profiles;
  std::string Model;
  std::string Mode;
  bool Busy = false;
  std::vector<ViewItem> Items;
  std::vector<PlanItem> Plan;
  std::vector<permEvent> Perms;
  std::vector<BgInfo> Bg;
  int64_t Used = 0;
  int64_t Total = 0;
  bool CanRedo = false;
  std::string Theme;
  bool Notify = false;
  bool NeedSetup = false;
  std::string Think;
  bool Auto = false;
  std::string Lang;
  bool Welcomed = false;
};

// Every member always present; lists are arrays, never null.
nlohmann::ordered_json toJson(const State& s);

}  // namespace varnix
