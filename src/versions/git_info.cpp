/*
 * Turns the versions view's state into ordered JSON, with keys in a fixed order. Each GitFile
 * becomes a path/status object, each Version a hash/text/when/who/local object, and the GitInfo
 * fields sit beside them. A PushResult wraps that state under "info".
 */
#include "versions/git_info.h"

namespace varnix {

nlohmann::ordered_json toJson(const GitInfo& info) {
  // Starting from an explicit array keeps an empty Files list as [] instead of the null a default
  // json value would stay.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const GitFile& f : info.Files) files.push_back({{"path", f.Path}, {"status", f.Status}});
  nlohmann::ordered_json versions = nlohmann::ordered_json::array();
  for (const Version& v : info.Versions) {
    versions.push_back({{"hash", v.Hash}, {"text", v.Text}, {"when", v.When}, {"who", v.Who}, {"local", v.Local}});
  }
  return {{"installed", info.Installed}, {"repo", info.Repo},     {"outer", info.Outer}, {"blocked", info.Blocked},
          {"branch", info.Branch},       {"files", files},        {"more", info.More},   {"versions", versions},
          {"auto", info.Auto},           {"remote", info.Remote}, {"web", info.Web},     {"ahead", info.Ahead},
          {"login", info.Login},         {"note", info.Note}};
}

nlohmann::ordered_json toJson(const PushResult& result) {
  nlohmann::ordered_json out{{"info", toJson(result.Info)}};
  // "secrets" appears only when at least one finding exists, so a clean upload yields just
  // {"info": …}.
  if (!result.Secrets.empty()) out["secrets"] = result.Secrets;
  return out;
}

}  // namespace varnix
