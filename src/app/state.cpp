/*
 * Turns the window's snapshot and the replies around it into ordered JSON objects, so keys come
 * out in the order they are written here. The snapshot's vectors all go through listJson, which
 * calls the toJson overload of each element type. A permEvent becomes one flat object: id and sid
 * first, then the request's own members merged in after them.
 */
#include "app/state.h"

namespace varnix {

nlohmann::ordered_json toJson(const permEvent& e) {
  nlohmann::ordered_json j;
  j["id"] = e.ID;
  j["sid"] = e.SID;
  const nlohmann::ordered_json request = toJson(e.Request);
  // Each key of the converted request is copied to the top level, so the window reads the
  // request's fields beside id and sid rather than under a nested key.
  for (auto& [key, value] : request.items()) j[key] = value;
  return j;
}

namespace {

template <class T>
nlohmann::ordered_json listJson(const std::vector<T>& items) {
  // Starting from an explicit array keeps an empty vector as [] rather than null.
  auto out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(toJson(item));
  return out;
}

}  // namespace

nlohmann::ordered_json toJson(const State& s) {
  nlohmann::ordered_json j;
  j["version"] = s.Version;
  j["folder"] = s.Folder;
  j["project"] = s.Project;
  j["chat"] = s.Chat;
  j["sessionId"] = s.SessionID;
  j["title"] = s.Title;
  j["profile"] = s.Profile;
  // Set to an empty array first, so a state with no profiles still sends [] instead of null.
  j["profiles"] = nlohmann::ordered_json::array();
  for (const std::string& name : s.Profiles) j["profiles"].push_back(name);
  j["model"] = s.Model;
  j["mode"] = s.Mode;
  j["busy"] = s.Busy;
  j["items"] = listJson(s.Items);
  j["itemsFrom"] = s.ItemsFrom;
  j["plan"] = listJson(s.Plan);
  j["perms"] = listJson(s.Perms);
  j["bg"] = listJson(s.Bg);
  j["used"] = s.Used;
  j["total"] = s.Total;
  j["canRedo"] = s.CanRedo;
  j["theme"] = s.Theme;
  j["notify"] = s.Notify;
  j["needSetup"] = s.NeedSetup;
  j["think"] = s.Think;
  j["auto"] = s.Auto;
  j["lang"] = s.Lang;
  j["welcomed"] = s.Welcomed;
  return j;
}

nlohmann::ordered_json toJson(const OlderItemsReply& r) {
  nlohmann::ordered_json j;
  j["items"] = listJson(r.Items);
  j["from"] = r.From;
  return j;
}

}  // namespace varnix
