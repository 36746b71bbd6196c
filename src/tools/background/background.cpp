/*
 * Keeps a registry of shell commands that run in the background of a session, each with its
 * process group, its live output writer and a signal that opens when it ends. start registers an
 * entry under the lock, announces it through OnChange and hands it to a detached thread running
 * watch. watch waits for the process, drains its output, marks the entry ended, announces that and
 * only then closes the done signal. Output flushes pass through output, which records the first
 * local address found. stop, stopAll and the destructor kill groups and wait on done; BgInfo
 * fields are touched only under mu_, callbacks only outside it.
 */
#include "tools/background/background.h"

#include "base/log.h"
#include "base/quote.h"
#include "base/trim.h"
#include "tools/background/url.h"
#include "tools/shell.h"

namespace varnix {

namespace {

// start refuses a new command while this many entries have Running set, so six running block a
// seventh.
constexpr size_t kMaxRunning = 6;
// How long stop waits for done after the kill before it reports that the command did not react.
constexpr auto kStopWait = std::chrono::seconds(6);

// Wall-clock milliseconds since the Unix epoch, the unit of BgInfo::Started.
int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ordered_json keeps keys in insertion order, so the fields come out in the order set here.
nlohmann::ordered_json toJson(const BgInfo& info) {
  nlohmann::ordered_json j;
  j["id"] = info.ID;
  j["command"] = info.Command;
  j["running"] = info.Running;
  j["code"] = info.Code;
  j["started"] = info.Started;
  j["url"] = info.URL;
  return j;
}

// The flag is set under the lock and the notify follows, so a waiter either sees closed_ true in
// its predicate or is asleep and gets woken; nothing reopens it.
void DoneSignal::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool DoneSignal::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// The cancel hook briefly takes mu_ so its notify cannot fall between a waiter's predicate check
// and its sleep. The result is true only when closed_ is set; a cancel or an expired limit gives
// false.
bool DoneSignal::wait(const Context& ctx, std::chrono::steady_clock::duration limit) const {
  CancelHook hook(ctx, [this] {
    // Taking the lock orders the wake-up after the waiter's check.
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return closed_ || ctx.done(); }) && closed_;
}

// Two stages: stopAll kills and waits a bounded time, then every entry, ended or not, is waited
// for in full so no watcher still touches the registry afterwards. The copy of procs_ lets those
// waits run without the lock.
Background::~Background() {
  stopAll();
  std::vector<std::shared_ptr<BgProc>> procs;
  {
    std::lock_guard lock(mu_);
    procs = procs_;
  }
  // A waiter touches the registry only before it closes `done`.
  for (const auto& p : procs) {
    {
      std::lock_guard lock(mu_);
      // Dropped from its own change callback: the thread cannot wait for itself.
      if (p->waiterId == std::this_thread::get_id()) continue;
    }
    // A context that never ends and one-hour rounds mean this loop leaves only once done is
    // closed.
    while (!p->done.wait(Context::background(), std::chrono::hours(1))) {
    }
  }
}

// The lock covers the cap check, the spawn and the push, so two concurrent starts cannot both pass
// the cap or share an ID. IDs count every entry ever registered: with three entries, ended or not,
// the next is b4. A failed spawn registers nothing and announces nothing.
Result<std::shared_ptr<BgProc>> Background::start(const std::vector<std::string>& shell, const std::string& folder,
                                                  const std::string& command) {
  auto entry = std::make_shared<BgProc>();
  BgInfo announced;
  {
    std::lock_guard lock(mu_);
    size_t running = 0;
    for (const auto& p : procs_) running += p->info.Running ? 1 : 0;
    if (running >= kMaxRunning) {
      return fail("Es laufen schon " + std::to_string(running) +
                  " Hintergrund-Befehle. Erst einen mit stop_background beenden");
    }
    entry->info.ID = "b" + std::to_string(procs_.size() + 1);
    entry->info.Command = command;
    entry->info.Running = true;
    entry->info.Started = nowMillis();
    // The writer is owned by the entry; its callback holds a raw pointer, since a captured
    // shared_ptr would make the entry own itself.
    BgProc* raw = entry.get();
    entry->out = std::make_shared<LiveWriter>([this, raw](const std::string& text) { output(*raw, text); });

    ProcessSpec spec = shellCommand(shell, folder, command);
    spec.output = [out = entry->out](std::string_view bytes) { out->Write(bytes); };
    auto group = startGroup(std::move(spec));
    if (!group) return fail(group.error());
    entry->group = std::move(*group);
    procs_.push_back(entry);
    announced = entry->info;
  }
  // Runs after the lock is released, on a copy of the info.
  if (OnChange) OnChange(announced);
  // Started only now, so that the end is never announced before the start.
  try {
    // Detached, so that it is gone as soon as the command has ended; the
    // registry waits for `done` instead of joining it.
    std::thread([this, entry] { watch(entry); }).detach();
  } catch (const std::system_error&) {
    // Without a new thread the command is killed and watch runs here, so the entry still ends, is
    // announced and has done closed before start returns.
    entry->group->kill();
    watch(entry);
  }
  return entry;
}

// Records its thread id first so the destructor can skip waiting when it runs from an OnChange
// call on this same thread. Output is finished and the writer closed before Running turns false,
// so the final text is in place when the end is seen.
void Background::watch(const std::shared_ptr<BgProc>& entry) {
  {
    std::lock_guard lock(mu_);
    entry->waiterId = std::this_thread::get_id();
  }
  const int code = entry->group->wait();
  // Whatever the command left behind ends with it.
  entry->group->release(false);
  entry->group->finishOutput();
  entry->out->close();
  BgInfo ended;
  {
    std::lock_guard lock(mu_);
    entry->info.Running = false;
    entry->info.Code = code;
    ended = entry->info;
  }
  // Announced before `done` opens, so that whoever waits for the end sees it reported.
  if (OnChange) OnChange(ended);
  // Closing last lets stop and the destructor rely on the info being final and the end already
  // reported.
  entry->done.close();
}

// Called for each flush of the writer. Only the first address found is kept; later ones leave URL
// alone and trigger no OnChange.
void Background::output(BgProc& entry, const std::string& text) {
  const std::string address = localAddress(text);
  BgInfo changed;
  bool found = false;
  {
    std::lock_guard lock(mu_);
    if (!address.empty() && entry.info.URL.empty()) {
      entry.info.URL = address;
      changed = entry.info;
      found = true;
    }
  }
  if (found && OnChange) OnChange(changed);
  // The ID never changes after the start.
  if (OnOutput) OnOutput(entry.info.ID, text);
}

// Spaces around the id are trimmed before comparing, so " b2 " finds b2; the error message quotes
// the id as given.
Result<std::shared_ptr<BgProc>> Background::find(std::string_view id) const {
  const std::string_view wanted = trimSpace(id);
  {
    std::lock_guard lock(mu_);
    for (const auto& p : procs_) {
      if (p->info.ID == wanted) return p;
    }
  }
  return fail("Hintergrund-Befehl " + quoteText(id) +
                  " gibt es nicht (mehr). Nach einem Neustart der App laufen alte Hintergrund-Befehle nicht weiter. "
                  "Bei Bedarf mit start_background neu starten",
              ErrorKind::NotFound);
}

std::vector<BgInfo> Background::list() const {
  std::lock_guard lock(mu_);
  std::vector<BgInfo> out;
  out.reserve(procs_.size());
  for (const auto& p : procs_) out.push_back(p->info);
  return out;
}

BgInfo Background::info(const BgProc& entry) const {
  std::lock_guard lock(mu_);
  return entry.info;
}

// An entry whose done is already closed returns success without a kill. Otherwise the group is
// killed and done awaited up to kStopWait, ignoring cancellation.
Status Background::stop(std::string_view id) {
  auto entry = find(id);
  if (!entry) return fail(entry.error());
  if ((*entry)->done.closed()) return {};
  (*entry)->group->kill();
  if (!(*entry)->done.wait(Context::background(), kStopWait)) return fail("Der Befehl reagiert nicht auf das Beenden");
  return {};
}

// One thread per running command lets the kills and their waits overlap: three stuck commands take
// about six seconds, not eighteen. Failures are only logged; an entry that ends meanwhile takes
// stop's closed shortcut.
void Background::stopAll() {
  std::vector<std::shared_ptr<BgProc>> running;
  {
    std::lock_guard lock(mu_);
    for (const auto& p : procs_) {
      if (p->info.Running) running.push_back(p);
    }
  }
  std::vector<std::thread> stoppers;
  for (const auto& p : running) {
    // The ID is copied, since stop looks the entry up again by it.
    stoppers.emplace_back([this, id = p->info.ID] {
      if (auto stopped = stop(id); !stopped) logError(LogLevel::Warn, "Hintergrundbefehl " + id + " beenden", stopped.error());
    });
  }
  for (std::thread& t : stoppers) t.join();
}

}  // namespace varnix
