// Making a stored session live, rebuilding its client and prompt, and the
// snapshot the window draws.
#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "agent/agent.h"
#include "agent/prompts.h"
#include "app/app.h"
#include "app/app_sink.h"
#include "app/events.h"
#include "base/english.h"
#include "base/log.h"
#include "base/version.h"
#include "common/service_settings.h"
#include "model/client.h"
#include "platform/data_dir.h"
#include "store/learned.h"
#include "store/session_list.h"
#include "store/session_plan.h"
#include "store/session_view.h"
#include "store/write_notes.h"
#include "tools/background/background.h"
#include "tools/command_changes.h"
#include "catalog/catalog.h"
#include "tools/shell.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// This is the default tool output limit and the highest one refresh allows. The smallest limit
// below is the floor refresh uses when the context size is known.
constexpr size_t kOutputLimit = 30000;
constexpr size_t kSmallestOutputLimit = 4000;

// The chat area's working folder, readable only by its owner.
Result<std::string> chatFolder() {
  // The parent folders are made first. mkdir with mode 0700 then makes the chat folder itself. If
  // another caller made it in between, EEXIST is accepted. A folder that already exists keeps its
  // mode.
  const std::filesystem::path dir = dataDir() / "chat";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(errnoError("Der Chat-Ordner lässt sich nicht anlegen", errno));
    }
  }
  return dir.string();
}

// Opening a session of an archived project takes it out of the archive.
void unarchiveProject(const Session& session) {
  // Chat sessions have no project, so there is nothing to take out of the archive.
  if (session.Chat) return;
  if (auto done = unarchive(session.Folder); !done) logError(LogLevel::Warn, "Projekt aus dem Archiv holen", done.error());
}

}  // namespace

// A session that is already open is only shown. Otherwise it is built, registered, made current
// and refreshed before the snapshot. If building fails, the reply carries the current snapshot
// together with the error.
StateReply App::activate(Session session) {
  if (open.contains(session.ID)) return show(session.ID);
  auto built = build(std::move(session));
  if (!built) return {currentState(), built.error()};
  const std::shared_ptr<live>& l = *built;
  open[l->sess.ID] = l;
  current = l->sess.ID;
  unarchiveProject(l->sess);
  refresh(*l);
  return {state(l.get()), std::nullopt};
}

StateReply App::show(const std::string& sid) {
  current = sid;
  const live* l = open.at(sid).get();
  unarchiveProject(l->sess);
  return {state(l), std::nullopt};
}

// Chat sessions work in the private chat folder and are always in ask mode. A stored mode that is
// not valid falls back to the settings' mode.
Result<std::shared_ptr<live>> App::build(Session session) {
  std::string folder = session.Folder;
  if (session.Chat) {
    auto dir = chatFolder();
    if (!dir) return fail(dir.error());
    folder = *dir;
    session.Mode = std::string(kModeAsk);
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return fail("Ordner nicht gefunden: " + folder);
  if (!validMode(session.Mode)) session.Mode = cfg.Mode;

  auto file = sessionFile(session.ID);
  if (!file) return fail(file.error());
  auto l = std::make_shared<live>();
  l->sess = std::move(session);
  l->plan = lastPlan(l->sess.Messages);
  // The saver reports a failed write both in the log and as a notice for the window.
  l->saver = std::make_unique<LatestWrite>(*file, [this, sid = l->sess.ID](const Error& e) {
    logError(LogLevel::Warn, "Sitzung " + sid + " speichern", e);
    emit("notice", textEvent(sid, "Sitzung konnte nicht gespeichert werden: " + e.text()));
  });

  auto tools = std::make_shared<Toolbox>();
  tools->Root = folder;
  tools->Shell = defaultShell();
  tools->MaxOutput = kOutputLimit;
  tools->Bg = std::make_shared<Background>();
  tools->Checkpoints = openCheckpoints(checkpointDir(l->sess.ID));
  // Command changes are tracked only for project sessions. They use the same checkpoints as the
  // toolbox.
  if (!l->sess.Chat) {
    SnapshotOptions options;
    options.morePatterns = cfg.IgnoreMore;
    tools->CmdChanges = std::make_shared<CommandChanges>(folder, tools->Checkpoints, std::move(options));
  }
  clearWriteLeftovers(folder);
  tools->SetMode(l->sess.Mode);
  l->tools = tools;
  // The hooks are wired before the agent exists, so tool calls already see them.
  wire(l);

  // From here on the agent holds the history; the record keeps the rest.
  auto agent = NewAgent(nullptr, tools, std::make_shared<appSink>(this, l), "", std::exchange(l->sess.Messages, {}));
  // The summary and the point it covers are restored on top of the moved history.
  agent->reset(agent->Messages(), l->sess.Summary, l->sess.SumTo);
  l->agent = std::shared_ptr<Agent>(std::move(agent));
  if (l->sess.Chat) {
    tools->restrictTo(chatTools(), true);
  } else {
    // A project session gets its learned notes for the prompt, hides the tools those notes mark as
    // unused, and shares the app's MCP hub.
    const ::varnix::Learned learned = loadLearned(folder);
    l->learned = learned.prompt();
    tools->Hide(learned.unused());
    tools->setMcp(mcp_);
  }
  return l;
}

void App::wire(const std::shared_ptr<live>& l) {
  // The hooks outlive nothing: they hold the record weakly and the app by
  // pointer, and the app waits for every turn before it goes.
  std::weak_ptr<live> weak = l;
  const std::string sid = l->sess.ID;
  Toolbox& tools = *l->tools;
  // The tool that asks blocks until the user's answer comes through ask.
  tools.Ask = [this, sid](const PermRequest& request) {
    answer a = ask(sid, request);
    return PermAnswer{a.decision, a.hint};
  };
  // The plan is stored only while the record still exists, but the event is sent either way.
  tools.OnPlan = [this, weak, sid](const std::vector<PlanItem>& items) {
    if (auto rec = weak.lock()) {
      std::lock_guard lock(mu);
      rec->plan = items;
    }
    nlohmann::ordered_json payload{{"sid", sid}, {"items", nlohmann::ordered_json::array()}};
    for (const PlanItem& item : items) payload["items"].push_back(toJson(item));
    emit("plan", payload);
  };
  tools.OnFile = [this, sid](const std::string& path) { emit("file", {{"sid", sid}, {"path", path}}); };
  // The toolbox owns Bg and Bg holds this hook, so the hook keeps only a weak reference to the
  // toolbox. A strong one would make a cycle.
  tools.Bg->OnChange = [this, sid, box = std::weak_ptr<Toolbox>(l->tools)](const BgInfo& info) {
    // What a background command changed until its end is its own, too.
    if (auto held = box.lock(); held && !info.Running) recordCommandChanges(*held, info.Command);
    emit("bg", {{"sid", sid}, {"info", toJson(info)}});
  };
  tools.Bg->OnOutput = [this, sid](const std::string& id, const std::string& text) {
    emit("bgOutput", {{"sid", sid}, {"id", id}, {"text", text}});
  };
}

// Each refresh builds a new client from the session's profile, so profile and model changes take
// effect. The search token is passed only for the hosted account's profile.
void App::refresh(live& l) {
  const Profile profile = profileOf(l.sess);
  l.agent->client = std::make_shared<Client>(profile);
  l.agent->Auto = cfg.Auto;
  l.agent->system = buildSystem({.Chat = l.sess.Chat,
                                 .Folder = l.sess.Folder,
                                 .Extensions = l.tools->loadExtensions().prompt(),
                                 .Learned = l.learned,
                                 .English = english()});

  SearchConfig search{.Provider = cfg.Search, .URL = cfg.SearchURL, .Key = cfg.SearchKey, .Home = "", .Token = ""};
  const std::string home = serviceSettings().homeURL;
  if (profile.Account && profile.BaseURL == home + "/v1") {
    search.Home = home;
    search.Token = profile.APIKey;
  }
  l.tools->Search = search;

  size_t limit = kOutputLimit;
  // The limit is three quarters of the context size, clamped. 8192 tokens give 6144, 2000 give
  // 1500 raised to 4000, and 128000 give 96000 cut to 30000.
  if (profile.ContextTokens > 0) {
    limit = std::clamp(static_cast<size_t>(profile.ContextTokens) * 3 / 4, kSmallestOutputLimit, kOutputLimit);
  }
  l.tools->MaxOutput = limit;
}

void App::refreshIdle(const std::function<bool(const live&)>& which) {
  for (auto& [id, l] : open) {
    // Sessions with a running turn are skipped; their agent and tools are in use.
    if (!l->cancel && which(*l)) refresh(*l);
  }
}

const std::vector<ViewItem>& App::items(const live& l) {
  // Copies only the messages added since the last snapshot, not the whole history.
  HistoryTail tail = l.agent->since(l.viewGeneration, l.viewCount);
  // If the tail does not continue where the view ended, the builder starts over empty before the
  // new messages are added. The first call always starts over this way, since viewCount begins at
  // 0.
  if (tail.from != l.viewCount) l.view = ViewBuilder();
  for (const Message& m : tail.messages) l.view.add(m);
  l.viewGeneration = tail.generation;
  l.viewCount = tail.from + tail.messages.size();
  return l.view.items();
}

State App::state(const live* l) {
  State s;
  s.Version = std::string(kVersion);
  s.Mode = cfg.Mode;
  s.Theme = cfg.Theme;
  s.Notify = cfg.Notify;
  s.Think = cfg.Think;
  s.Auto = cfg.Auto;
  s.Lang = cfg.Lang;
  s.Welcomed = cfg.Welcomed;
  for (const Profile& p : cfg.Profiles) s.Profiles.push_back(p.Name);

  const Profile active = cfg.profile();
  // An account profile needs setup until it has a key. Any other profile needs setup while it is
  // still equal to the built-in one.
  s.NeedSetup = active.Account ? active.APIKey.empty() : active == builtinProfile();
  if (l == nullptr) {
    s.Profile = active.Name;
    s.Model = active.Model;
    return s;
  }

  const Profile chosen = profileOf(l->sess);
  s.Think = l->sess.Think;
  s.Folder = l->sess.Folder;
  s.Chat = l->sess.Chat;
  s.SessionID = l->sess.ID;
  s.Title = l->sess.Title;
  if (!s.Folder.empty() && !s.Chat) s.Project = projectIndex(loadProjects()).titleOf(s.Folder);
  s.Mode = l->tools->Mode();
  s.Busy = static_cast<bool>(l->cancel);
  const std::vector<ViewItem>& all = items(*l);
  // Only the newest kItemWindow items are sent, and ItemsFrom gives the index of the first one so
  // OlderItems can page back. With 250 items and a window of 100, from is 150.
  const size_t from = all.size() > kItemWindow ? all.size() - kItemWindow : 0;
  s.Items.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  s.ItemsFrom = static_cast<int64_t>(from);
  s.Plan = l->plan;
  s.Bg = l->tools->Bg->list();
  const TokenUse use = l->agent->Usage();
  s.Used = use.used;
  s.Total = use.size;
  s.CanRedo = l->redo.has_value();
  // Of all the pending questions, only those of this session are included.
  for (const auto& [id, p] : pending) {
    if (p.event.SID == l->sess.ID) s.Perms.push_back(p.event);
  }
  s.Profile = chosen.Name;
  s.Model = chosen.Model;
  return s;
}

void App::store(live& l) {
  // The timestamp is set before the record is copied, so the written file and the list entry both
  // carry it.
  l.sess.Updated = std::chrono::system_clock::now();
  // The history is copied and encoded when the write's turn comes, on the
  // writer's thread: only the small record is copied here, under the lock.
  l.saver->queue([record = l.sess, agent = l.agent] {
    Session whole = record;
    whole.Messages = agent->Messages();
    const SummaryState summary = agent->Summary();
    whole.Summary = summary.summary;
    whole.SumTo = summary.upTo;
    return encodeSession(whole);
  }, [record = l.sess] { listedSessionWritten(record); });
}

void App::storeLocked(live& l) {
  std::lock_guard lock(mu);
  store(l);
}

Status App::saved(const std::string& sid) {
  auto l = openRecord(sid);
  if (!l) return fail(l.error());
  return (*l)->saver->settle();
}

}  // namespace varnix
