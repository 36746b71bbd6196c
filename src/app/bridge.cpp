#include "app/bridge.h"

#include <fmt/format.h>

#include <tuple>
#include <type_traits>

#include "app/app.h"
#include "base/guarded.h"
#include "common/profile.h"
#include "store/config.h"

namespace varnix {

namespace {

using ojson = nlohmann::ordered_json;

// Reading one argument of the page's call into its C++ type.
template <class T>
bool readArg(const json& j, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return false;
    out = j.get<std::string>();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!j.is_number_integer()) return false;
    out = j.get<int64_t>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (j.is_null()) return true;
    if (!j.is_array()) return false;
    for (const json& item : j) {
      if (!item.is_string()) return false;
      out.push_back(item.get<std::string>());
    }
  } else if constexpr (std::is_same_v<T, Config>) {
    auto cfg = configFromJson(j);
    if (!cfg) return false;
    out = std::move(*cfg);
  } else if constexpr (std::is_same_v<T, Profile>) {
    if (!profileFromJson(j, out)) return false;
  } else if constexpr (std::is_same_v<T, NewProject>) {
    if (!newProjectFromJson(j, out)) return false;
  } else {
    static_assert(sizeof(T) == 0, "no reader for this argument type");
  }
  return true;
}

// The value of a call as the page receives it.
ojson valueJson(const State& s) { return toJson(s); }
ojson valueJson(const GitInfo& info) { return toJson(info); }
ojson valueJson(const PushResult& result) { return toJson(result); }
ojson valueJson(const GitHubSignIn& way) { return toJson(way); }
ojson valueJson(const std::string& s) { return s; }
ojson valueJson(const ojson& j) { return j; }
ojson valueJson(int64_t n) { return n; }
ojson valueJson(const Config& cfg) { return configToJson(cfg); }
ojson valueJson(const Extensions& ext) { return toJson(ext); }
ojson valueJson(const Profile& p) { return profileToJson(p); }
ojson valueJson(const FileView& v) { return toJson(v); }
ojson valueJson(const AccountInfo& a) { return toJson(a); }
ojson valueJson(const UpdateInfo& u) { return toJson(u); }
ojson valueJson(const FoundServers& f) { return toJson(f); }
ojson valueJson(const NewProjectStart& start) { return toJson(start); }
ojson valueJson(const OlderItemsReply& r) { return toJson(r); }
template <class T>
ojson valueJson(const std::vector<T>& items) {
  ojson out = ojson::array();
  for (const T& item : items) {
    if constexpr (std::is_same_v<T, std::string>) out.push_back(item);
    else if constexpr (std::is_same_v<T, FileChange> || std::is_same_v<T, UndoFile>) out.push_back(ojson(json(item)));
    else out.push_back(toJson(item));
  }
  return out;
}

Result<ojson> replyJson(const StateReply& r) {
  if (r.error) return fail(*r.error);
  return toJson(r.state);
}
Result<ojson> replyJson(const Status& s) {
  if (!s) return fail(s.error());
  return ojson();
}
template <class T>
Result<ojson> replyJson(const Result<T>& r) {
  if (!r) return fail(r.error());
  return valueJson(*r);
}
template <class T>
Result<ojson> replyJson(const T& value) {
  return valueJson(value);
}

// Checks the argument count and types, calls the member function and turns
// its result into the page's value.
template <class R, class... Args>
Result<ojson> call(const std::string& name, R (App::*method)(Args...), App& app, const json& args) {
  constexpr size_t count = sizeof...(Args);
  const size_t given = args.is_array() ? args.size() : 0;
  if ((!args.is_array() && !args.is_null()) || given != count) {
    return fail(fmt::format("Aufruf {}: {} Argumente erwartet, {} erhalten", name, count, given));
  }
  std::tuple<std::decay_t<Args>...> values;
  Status read;
  size_t index = 0;
  std::apply(
      [&](auto&... value) {
        ((read ? (readArg(args[index], value)
                      ? void(++index)
                      : void(read = fail(fmt::format("Aufruf {}: Argument {} hat den falschen Typ", name, index + 1))))
               : void()),
         ...);
      },
      values);
  if (!read) return fail(read.error());
  if constexpr (std::is_void_v<R>) {
    std::apply([&](auto&... value) { (app.*method)(value...); }, values);
    return ojson();
  } else {
    return replyJson(std::apply([&](auto&... value) { return (app.*method)(value...); }, values));
  }
}

// Binds a member function. An exception a library throws on the way becomes
// the call's error: nothing above the bridge could catch it, and on a
// window's thread it would end the program.
template <class R, class... Args>
BridgeMethod bound(std::string name, R (App::*method)(Args...)) {
  return [name = std::move(name), method](App& app, const json& args) -> Result<ojson> {
    return guarded(fmt::format("Aufruf {}", name), [&] { return call(name, method, app, args); });
  };
}

std::map<std::string, BridgeMethod, std::less<>> makeTable() {
  std::map<std::string, BridgeMethod, std::less<>> table;
  auto add = [&table](const std::string& name, auto method) { table.emplace(name, bound(name, method)); };
  add("GetState", &App::GetState);
  add("Notify", &App::Notify);

  add("PickFolder", &App::PickFolder);
  add("NewChat", &App::NewChat);
  add("Home", &App::Home);
  add("NewSession", &App::NewSession);
  add("OpenSession", &App::OpenSession);
  add("ListSessions", &App::ListSessions);
  add("RenameSession", &App::RenameSession);
  add("DeleteSession", &App::DeleteSession);
  add("ExportSession", &App::ExportSession);
  add("Send", &App::Send);
  add("SendImages", &App::SendImages);
  add("Compact", &App::Compact);
  add("Stop", &App::Stop);
  add("SetMode", &App::SetMode);
  add("Answer", &App::Answer);
  add("Changes", &App::Changes);
  add("UndoPreview", &App::UndoPreview);
  add("Undo", &App::Undo);
  add("Redo", &App::Redo);
  add("OlderItems", &App::OlderItems);  // (sid, before) → {items, from}
  add("RevertFile", &App::RevertFile);

  add("GetSettings", &App::GetSettings);
  add("SaveSettings", &App::SaveSettings);
  add("McpServers", &App::McpServers);        // () → {folder, servers: [{name, project, enabled, state, error, tools}], consents}
  add("McpReconnect", &App::McpReconnect);    // (name)
  add("McpSetEnabled", &App::McpSetEnabled);  // (name, on)
  add("McpRevoke", &App::McpRevoke);          // (folder, name)
  add("Ping", &App::Ping);
  add("TestProfile", &App::TestProfile);
  add("SetProfile", &App::SetProfile);
  add("Models", &App::Models);
  add("SetModel", &App::SetModel);
  add("SetThink", &App::SetThink);
  add("LocalServers", &App::LocalServers);      // () → {servers: [{address, kind, models, context}]}
  add("UseLocalServer", &App::UseLocalServer);  // (address, model) → the active profile

  add("ConnectAccount", &App::ConnectAccount);
  add("CancelConnect", &App::CancelConnect);
  add("Account", &App::Account);
  add("Logout", &App::Logout);
  add("OpenAccount", &App::OpenAccount);
  add("HordeProfile", &App::HordeProfile);
  add("HordeSite", &App::HordeSite);
  add("HordeModels", &App::HordeModels);
  add("CheckUpdate", &App::CheckUpdate);
  add("InstallUpdate", &App::InstallUpdate);

  add("ListFiles", &App::ListFiles);
  add("ViewFile", &App::ViewFile);
  add("SuggestFiles", &App::SuggestFiles);
  add("BackgroundOutput", &App::BackgroundOutput);
  add("StopBackground", &App::StopBackground);
  add("Preview", &App::Preview);

  add("Extensions", &App::Extensions);
  add("DeleteExtension", &App::DeleteExtension);

  // ProjectInfo: {folder, name, pinned, archived, sessions, updated, busy, waiting, git, missing}
  add("Projects", &App::Projects);              // () → [ProjectInfo]
  add("OpenProject", &App::OpenProject);        // (folder, fresh) → State
  add("RenameProject", &App::RenameProject);    // (folder, name) → null
  add("PinProject", &App::PinProject);          // (folder, on) → null
  add("ArchiveProject", &App::ArchiveProject);  // (folder, on) → null
  add("ShowFolder", &App::ShowFolder);          // (folder) → null
  add("ProjectStart", &App::ProjectStart);      // () → {parent, git, login, mode}
  add("PickParent", &App::PickParent);          // (start) → folder, empty on cancel
  // ({name, parent, kind, about, tech, parts: [text], readme, mode}) → State
  add("CreateProject", &App::CreateProject);

  add("Learned", &App::Learned);  // (sid) → [text]
  add("Forget", &App::Forget);    // (sid) → null

  // GitInfo: {installed, repo, outer, blocked, branch, files: [{path, status}],
  // more, versions: [{hash, text, when, who, local}], auto, remote, web, ahead, login, note}
  add("Git", &App::Git);                      // (sid) → GitInfo
  add("GitSetup", &App::GitSetup);            // (sid) → GitInfo
  add("GitSave", &App::GitSave);              // (sid, text) → GitInfo
  add("GitShow", &App::GitShow);              // (sid, hash) → patch text
  add("GitRestore", &App::GitRestore);        // (sid, hash) → GitInfo
  add("GitAuto", &App::GitAuto);              // (sid, on) → GitInfo
  add("GitHubLogin", &App::GitHubLogin);      // () → login name
  add("GitHubCancel", &App::GitHubCancel);    // () → null
  add("GitHubLogout", &App::GitHubLogout);    // () → null
  add("GitHubCreate", &App::GitHubCreate);    // (sid, name, public) → GitInfo
  add("GitDisconnect", &App::GitDisconnect);  // (sid) → GitInfo
  add("GitPush", &App::GitPush);              // (sid, confirmed) → {info: GitInfo, secrets?: [path]}
  add("GitPull", &App::GitPull);              // (sid) → GitInfo
  add("GitHubWay", &App::GitHubWay);          // () → {way, tokenPage}
  add("GitHubToken", &App::GitHubToken);      // (token) → login name
  return table;
}

}  // namespace

const std::map<std::string, BridgeMethod, std::less<>>& bridgeMethods() {
  static const auto table = makeTable();
  return table;
}

Result<ojson> callBridge(App& app, std::string_view method, const json& args) {
  const auto& table = bridgeMethods();
  auto it = table.find(method);
  if (it == table.end()) return fail(fmt::format("Unbekannter Aufruf: {}", method));
  return it->second(app, args);
}

}  // namespace varnix
