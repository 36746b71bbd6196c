#pragma once
// The one backend object the window binds: the settings, the open sessions
// with their agents and tools, the waiting questions, and the events sent to
// the window.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account/account.h"
#include "app/folder_locks.h"
#include "versions/git_info.h"
#include "versions/github_sign_in.h"
#include "account/install_kind.h"
#include "app/local_servers.h"
#include "app/state.h"
#include "app/tasks.h"
#include "account/update_files.h"
#include "app/window_shell.h"
#include "base/context.h"
#include "base/error.h"
#include "base/latest_write.h"
#include "base/slot.h"
#include "mcp/consent.h"
#include "mcp/hub.h"
#include "common/message.h"
#include "common/plan.h"
#include "model/model_info.h"
#include "store/checkpoints.h"
#include "store/config.h"
#include "store/new_project.h"
#include "store/projects.h"
#include "store/session.h"
#include "store/session_list.h"
#include "store/session_view.h"
#include "tools/extensions/extensions.h"
#include "preview/project_server.h"
#include "tools/files/project_view.h"

namespace varnix {

class Agent;
class Toolbox;
class repo;
struct noteReply;
struct repoHooks;

inline constexpr std::string_view kNotLiveText = "Erst einen Projektordner öffnen.";
inline constexpr std::string_view kBusyText = "Die KI arbeitet gerade. Erst stoppen oder warten.";
inline constexpr std::string_view kUpdatingText = "varnix wird gerade aktualisiert.";
inline constexpr std::string_view kVersionsBusyText =
    "Gerade wird eine Version gespeichert, zurückgeholt oder heruntergeladen. Warte einen Moment.";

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
  // The local web server of the preview, started on first use.
  std::unique_ptr<ProjectServer> preview;
  // Writes the session file off the App's lock; set once when the record is built.
  std::unique_ptr<LatestWrite> saver;
  // The window's items, brought up to date with each snapshot (which only
  // reads the record, hence mutable).
  mutable ViewBuilder view;
  // The history generation and message count `view` was built from.
  mutable uint64_t viewGeneration = UINT64_MAX;
  mutable size_t viewCount = 0;
  // The project's MCP servers the user let start for this session only, and
  // those refused; touched only by the session's turn.
  std::set<std::string> mcpOnce, mcpRefused;
  // The MCP failures already told in this session.
  std::set<std::string> mcpTold;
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
  // How an update starts the program again: the front end's own start
  // arguments, and what it hands over to keep an open page connected.
  void setRestart(RestartPlan plan);
  // True keeps the window open.
  bool beforeClose();
  void shutdown();

  State GetState();
  // The settings' language ("de", "en", or empty before the first choice):
  // the shells hand it to the page with the page itself.
  std::string language();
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
  // Up to kItemWindow items of a live session before item number `before`.
  Result<OlderItemsReply> OlderItems(const std::string& sid, int64_t before);
  Status RevertFile(const std::string& sid, const std::string& path);

  // Settings, profiles and model choice.
  Config GetSettings();
  Status SaveSettings(Config cfg);
  // The MCP servers of the current session's folder with their state and
  // tools, and the folders' agreements to project servers:
  // {folder, servers: [{name, project, enabled, state, error, tools}], consents: [{folder, server}]}.
  nlohmann::ordered_json McpServers();
  // Ends the server of the current folder and starts it afresh.
  Status McpReconnect(const std::string& name);
  // Switches a server of the settings on or off.
  Status McpSetEnabled(const std::string& name, bool on);
  // Takes back the agreement to a project's server for a folder.
  Status McpRevoke(const std::string& folder, const std::string& name);
  std::string Ping(const std::string& name);
  Result<std::vector<std::string>> TestProfile(Profile profile);
  StateReply SetProfile(const std::string& sid, const std::string& name);
  std::vector<ModelInfo> Models(const std::string& name);
  StateReply SetModel(const std::string& sid, const std::string& model);
  StateReply SetThink(const std::string& sid, const std::string& level);
  // Model servers running on this machine, looked for on the usual ports.
  FoundServers LocalServers();
  // Makes a server on this machine with `model` the active profile: a new
  // one, or the profile that already has its address.
  Result<Profile> UseLocalServer(const std::string& address, const std::string& model);

  // The hosted account, AI Horde and updates.
  Status ConnectAccount(bool fresh);
  void CancelConnect();
  AccountInfo Account(const std::string& name);
  // A note when the service could not be told; signed out on this computer either way.
  Result<std::string> Logout();
  Status OpenAccount();
  Profile HordeProfile();
  Status HordeSite(const std::string& page);
  Result<std::vector<ModelInfo>> HordeModels(Profile profile);
  Result<UpdateInfo> CheckUpdate(bool force);
  Status InstallUpdate();

  // The project beside the chat: files, background output, preview.
  Result<std::vector<TreeEntry>> ListFiles(const std::string& sid, const std::string& folder);
  Result<FileView> ViewFile(const std::string& sid, const std::string& path);
  std::vector<std::string> SuggestFiles(const std::string& sid, const std::string& query);
  Result<std::string> BackgroundOutput(const std::string& sid, const std::string& id);
  Status StopBackground(const std::string& sid, const std::string& id);
  Result<std::string> Preview(const std::string& sid, const std::string& path);
  // Files dropped on the window; answered with the event "drop".
  void dropped(const std::vector<std::string>& paths);

  // Skills and plugins.
  Result<::varnix::Extensions> Extensions(const std::string& sid);
  Status DeleteExtension(const std::string& sid, const std::string& kind, const std::string& name, bool project);

  // The projects of the coding area.
  std::vector<ProjectInfo> Projects();
  // The newest session of the folder, or with `fresh` a new one.
  StateReply OpenProject(const std::string& folder, bool fresh);
  Status RenameProject(const std::string& folder, const std::string& name);
  Status PinProject(const std::string& folder, bool on);
  Status ArchiveProject(const std::string& folder, bool on);
  // Opens the folder in the desktop's file manager.
  Status ShowFolder(const std::string& folder);
  NewProjectStart ProjectStart();
  // The folder dialog for the place of a new project; empty on cancel.
  Result<std::string> PickParent(const std::string& start);
  StateReply CreateProject(NewProject request);

  // What was learned about the session's folder, as lines for the window.
  Result<std::vector<std::string>> Learned(const std::string& sid);
  // Forgets it; the session works without it from the next request on.
  Status Forget(const std::string& sid);

  // Versions of the session's folder.
  Result<GitInfo> Git(const std::string& sid);
  Result<GitInfo> GitSetup(const std::string& sid);
  Result<GitInfo> GitSave(const std::string& sid, const std::string& text);
  Result<std::string> GitShow(const std::string& sid, const std::string& hash);
  Result<GitInfo> GitRestore(const std::string& sid, const std::string& hash);
  Result<GitInfo> GitAuto(const std::string& sid, bool on);

  // The GitHub connection.
  Result<std::string> GitHubLogin();
  void GitHubCancel();
  Status GitHubLogout();
  Result<GitInfo> GitHubCreate(const std::string& sid, const std::string& name, bool isPublic);
  Result<GitInfo> GitDisconnect(const std::string& sid);
  Result<PushResult> GitPush(const std::string& sid, bool confirmed);
  Result<GitInfo> GitPull(const std::string& sid);
  // Which way to GitHub is in use, for the window to say so.
  Result<GitHubSignIn> GitHubWay();
  // Checks a token the user made at GitHub and keeps it sealed; the login.
  Result<std::string> GitHubToken(const std::string& token);

  // Not bound to the window; the tests drive these too.

  // The record of an open session. Looked up under the lock; its fields
  // below `tools` are read and changed only under it.
  Result<std::shared_ptr<live>> openRecord(const std::string& sid);
  // Returns once everything queued for the session is written (tests, and a
  // turn before it reports "done").
  Status saved(const std::string& sid);
  // Stores a freshly redeemed account profile and makes it active.
  Status useAccount(Profile profile);
  // CheckUpdate and InstallUpdate for a given installation.
  Result<UpdateInfo> checkUpdate(bool force, const Installation& install);
  Status installUpdate(const Installation& install);

 private:
  friend class appSink;

  // Helpers marked "lock held" expect `mu`.
  void emit(const std::string& name, const nlohmann::ordered_json& payload);
  // Lock held: makes the session live and current.
  StateReply activate(Session session);
  // Lock held, no turn running: a new client and system prompt from the settings.
  void refresh(live& l);
  // Lock held; no record gives the start page.
  State state(const live* l);
  // Lock held: brings the record's items for the window up to date.
  const std::vector<ViewItem>& items(const live& l);
  // Lock held: queues the session with the agent's history for writing and
  // returns at once; a failed write is logged and shown as a notice.
  void store(live& l);
  // `store` under the lock.
  void storeLocked(live& l);
  // Puts a question of the session to the user and waits for the answer.
  answer ask(const std::string& sid, const PermRequest& request);
  // Before a turn of a coding session: the settings' MCP servers and the
  // project's ones the user agreed to are connected for its folder.
  void prepareMcp(const std::shared_ptr<live>& l, const Context& ctx);
  // Whether a server the project defines may start; asks once when unknown.
  bool projectServerAllowed(live& l, const McpServerConfig& server);
  // Lock held: runs `work` as the session's turn task and sends "done" after it.
  Status start(const std::shared_ptr<live>& l, std::function<Status(const Context&)> work);
  // Not under the lock: tells the shell the theme of the settings.
  void applyTheme();
  // The cancel functions of every running turn, to be called without the lock.
  std::vector<std::function<void()>> turnCancels();
  // Lock held.
  Profile profileOf(const Session& session);
  void remember(const std::string& name, std::vector<ModelInfo> offers);
  void adoptLocal(int64_t n, bool vision, const Profile& profile);
  StateReply choose(const std::string& sid, const std::function<Status(live&)>& change);
  // Lock held: the session's snapshot after a change, saved when it has a conversation.
  StateReply afterChange(live& l);
  // Takes over the limits the service reports for an account key.
  void adopt(const std::string& key, int64_t context, int64_t answer);
  // Opens an address in the system browser.
  void browse(const std::string& address);
  // The running program's installation, found once.
  Result<Installation> installation();
  // Removes an account key from every account profile.
  Status forget(const std::string& key);
  // Lock held: fills `Busy` and `Waiting` of listed sessions from the live ones.
  void markLive(std::vector<SessionInfo>& list);
  // Lock held: refreshes every live session without a running turn that `which` picks.
  void refreshIdle(const std::function<bool(const live&)>& which);
  // The folder of a coding session. With `busy`, refused while a turn works
  // in it, else marked as changed by versions work (no turn starts there)
  // until `changeDone`.
  Result<std::string> repoOf(const std::string& sid, bool busy);
  void changeDone(const std::string& folder);
  // Lock held: versions work changes the folder right now.
  bool changingLocked(const std::string& folder) const;
  // Runs `work` on the session's folder under the versions lock; the fresh
  // state carries the work's note.
  Result<GitInfo> withRepo(const std::string& sid, bool busy, const std::function<noteReply(const repo&)>& work);
  // The hooks folder of `found` when the user lets its hooks run; empty otherwise.
  std::string allowedHooks(const repoHooks& found);
  // Tells the session's agent that files changed outside its tools, and the window.
  void filesChanged(const std::string& sid, std::string_view note);
  // Saves a version of the folder when automatic saving is on for it. True when one was saved.
  Result<bool> autoSave(const Context& ctx, const std::string& folder, const std::string& task);
  // After a coding turn: the automatic version and its notice.
  void versionAfterTurn(const std::string& sid, const std::string& folder, const std::string& task);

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
  RestartPlan restart;
  std::optional<Installation> installed;
  // Cancels a running GitHub sign-in; empty when none runs.
  std::function<void()> githubStop;
  // Around the repository work of each folder.
  FolderLocks versionsLocks;
  // The folders versions work is changing, once per running work.
  std::vector<std::string> changing;
  // Cancels the running sign-in; empty when none runs.
  std::function<void()> connecting;
  // Ends with the backend (shutdown): background work and versions work that
  // would otherwise outlive it.
  Context life_ = Context().withCancel();
  // Every folder's MCP servers; they end with the program.
  std::shared_ptr<McpHub> mcp_;
  McpConsents mcpConsents_;
  std::once_flag notifyOnce;
  std::optional<Error> notifyErr;
  Tasks tasks_;
};

// The backend object with the settings loaded and the English switch set.
std::unique_ptr<App> NewApp();

// An address with scheme "http" or "https" and a host.
Status checkURL(std::string_view address);

}  // namespace varnix
