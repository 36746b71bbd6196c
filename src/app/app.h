#pragma once
// The one backend object the window binds: the settings, the open sessions
// with their agents and tools, the waiting questions, and the events sent to
// the window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "app/tasks.h"
#include "app/window_shell.h"
#include "base/context.h"
#include "base/error.h"
#include "base/slot.h"
#include "common/message.h"
#include "common/plan.h"
#include "model/model_info.h"
#include "store/checkpoints.h"
#include "store/config.h"
#include "store/session.h"
#include "store/session_list.h"
#include "tools/extensions.h"

namespace varnix {

class Agent;
class Toolbox;

inline constexpr std::string_view kNotLiveText = "Erst einen Projektordner öffnen.";
inline constexpr std::string_view kBusyText = "Die KI arbeitet gerade. Erst stoppen oder warten.";
inline constexpr std::string_view kUpdatingText = "varnix wird gerade aktualisiert.";

// The agent history as it was before an undo.
struct chatRedo {
  std::vector<Message> msgs;
  std::string summary;
  int64_t sumTo = 0;
};

struct answer {
  Decision decision = Decision::Refuse;
  std::string hint;
};

struct pendingPerm {
  std::shared_ptr<Slot<answer>> ch;
  permEvent event;
};

// One open session. The fields below `tools` are guarded by the App's lock.
struct live {
  Session sess;
  std::shared_ptr<Agent> agent;
  std::shared_ptr<Toolbox> tools;
  // The running turn's context; meaningful while `cancel` is set.
  Context turn;
  // Set while a turn task runs: the session is busy exactly then.
  std::function<void()> cancel;
  std::vector<PlanItem> plan;
  std::optional<chatRedo> redo;
  // What was learned about the folder, for the system prompt; empty in the chat area.
  std::string learned;
};

// A snapshot and the error of the command that made it; the window redraws either way.
struct StateReply {
  State state;
  std::optional<Error> error;
};

class App {
 public:
  App();
  // Stops every turn and waits for the turn tasks.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Program life, called by the window shell.
  void startup(std::shared_ptr<WindowShell> shell);
  // True keeps the window open.
  bool beforeClose();
  void shutdown();

  State GetState();
  Status Notify(const std::string& title, const std::string& body);

  // Sessions and turns.
  StateReply PickFolder();
  StateReply NewChat();
  State Home();
  StateReply NewSession(const std::string& sid);
  StateReply OpenSession(const std::string& sid);
  std::vector<SessionInfo> ListSessions(const std::string& query);
  Status RenameSession(const std::string& sid, const std::string& name);
  StateReply DeleteSession(const std::string& sid);
  Result<std::string> ExportSession(const std::string& sid);
  Result<int64_t> Send(const std::string& sid, const std::string& text);
  Result<int64_t> SendImages(const std::string& sid, const std::string& text, const std::vector<std::string>& pictures);
  Status Compact(const std::string& sid);
  void Stop(const std::string& sid);
  Status SetMode(const std::string& sid, const std::string& mode);
  void Answer(const std::string& id, const std::string& how, const std::string& hint);
  Result<std::vector<FileChange>> Changes(const std::string& sid);
  Result<std::vector<UndoFile>> UndoPreview(const std::string& sid, int64_t turn);
  StateReply Undo(const std::string& sid, int64_t turn, bool chat);
  StateReply Redo(const std::string& sid);
  Status RevertFile(const std::string& sid, const std::string& path);

  // Settings, profiles and model choice.
  Config GetSettings();
  Status SaveSettings(Config cfg);
  std::string Ping(const std::string& name);
  Result<std::vector<std::string>> TestProfile(Profile profile);
  StateReply SetProfile(const std::string& sid, const std::string& name);
  std::vector<ModelInfo> Models(const std::string& name);
  StateReply SetModel(const std::string& sid, const std::string& model);
  StateReply SetThink(const std::string& sid, const std::string& level);

  // Skills and plugins.
  Result<::varnix::Extensions> Extensions(const std::string& sid);
  Status DeleteExtension(const std::string& sid, const std::string& kind, const std::string& name, bool project);

  // Not bound to the window. Helpers marked "lock held" expect `mu`.

  void emit(const std::string& name, const nlohmann::ordered_json& payload);
  // The live record of a session, looked up under the lock.
  Result<std::shared_ptr<live>> locked(const std::string& sid);
  // Lock held: makes the session live and current.
  StateReply activate(Session session);
  // Lock held, no turn running: a new client and system prompt from the settings.
  void refresh(live& l);
  // Lock held; no record gives the start page.
  State state(const live* l);
  // Lock held: copies the agent's history into the session and writes it.
  Status store(live& l);
  // `store` under the lock.
  Status storeLocked(live& l);
  // Puts a question of the session to the user and waits for the answer.
  answer ask(const std::string& sid, const PermRequest& request);
  // Lock held: runs `work` as the session's turn task and sends "done" after it.
  void start(const std::shared_ptr<live>& l, std::function<Status(const Context&)> work);
  void applyTheme();
  // Lock held.
  Profile profileOf(const Session& session);
  void remember(const std::string& name, std::vector<ModelInfo> offers);
  void adoptLocal(int64_t n, bool vision, const Profile& profile);
  StateReply choose(const std::string& sid, const std::function<Status(live&)>& change);
  // Removes an account key from every account profile.
  Status forget(const std::string& key);
  // Lock held: refreshes every live session without a running turn that `which` picks.
  void refreshIdle(const std::function<bool(const live&)>& which);

 private:
  // Lock held: the snapshot of the shown session.
  State currentState();
  // Lock held: the live session becomes the shown one.
  StateReply show(const std::string& sid);
  Result<std::shared_ptr<live>> build(Session session);
  void wire(const std::shared_ptr<live>& l);

  std::atomic<std::shared_ptr<WindowShell>> shell_;
  std::mutex mu;
  Config cfg;
  std::map<std::string, std::shared_ptr<live>> open;
  std::map<std::string, std::vector<ModelInfo>> offers;
  std::string current;
  std::map<std::string, pendingPerm> pending;
  int64_t permNo = 0;
  bool updating = false;
  std::once_flag notifyOnce;
  std::optional<Error> notifyErr;
  Tasks tasks_;
};

// The backend object with the settings loaded and the English switch set.
std::unique_ptr<App> NewApp();

// An address with scheme "http" or "https" and a host.
Status checkURL(std::string_view address);

}  // namespace varnix
