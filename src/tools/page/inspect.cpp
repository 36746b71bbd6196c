/*
 * Runs one headless browser check from start to end. The order is: private profile folder, browser
 * process group, DevTools port from the profile, connection, then Fetch interception on the
 * browser before the page target exists. After that it attaches to the page, enables its domains,
 * navigates, waits, optionally clicks, reads the page state and takes a screenshot. Events flow
 * from the connection's reading thread into PageGuard and PageReport. Locals are destroyed in
 * reverse order, which gives the teardown sequence: guard lookups stop, the connection closes and
 * its thread joins, the browser group is killed, and the profile folder is removed last.
 */
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/base64.h"
#include "base/file_read.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "tools/page/cdp.h"
#include "tools/page/check.h"
#include "tools/page/guard.h"

namespace varnix {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Poll interval for the port file and for each slice of pause.
constexpr milliseconds kPortPoll{50};
// Time the page gets to react after a click.
constexpr milliseconds kAfterClick{1500};
// A page that stopped loading before it had anything to draw never yields a
// screenshot; the report then goes without one.
constexpr milliseconds kShotLimit{10000};

// A private browser profile, removed at the end; the browser may still hold
// files for a moment after it was ended.
class Profile {
 public:
  // mkdtemp replaces the X's in place and creates the folder, so concurrent checks never share a
  // profile.
  static Result<Profile> make() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "varnix-seite-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
      return fail("Für den Prüf-Browser ließ sich kein Profilordner anlegen");
    }
    return Profile(pattern);
  }
  // The moved-from object is cleared, so only one destructor removes the folder.
  Profile(Profile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  Profile(const Profile&) = delete;
  ~Profile() {
    if (path_.empty()) return;
    // Up to ten attempts 100 ms apart. After that the folder is left as it is.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::error_code ec;
      fs::remove_all(path_, ec);
      if (!ec && !fs::exists(path_, ec)) return;
      std::this_thread::sleep_for(milliseconds(100));
    }
  }
  const std::string& path() const { return path_; }

 private:
  explicit Profile(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

// The browser's process group, ended with everything in it on every way out.
class Browser {
 public:
  // The waiter blocks in wait. exited_ is atomic because devToolsAddress reads it from another
  // thread.
  explicit Browser(std::shared_ptr<ProcGroup> g) : group_(std::move(g)) {
    waiter_ = std::thread([this] {
      group_->wait();
      exited_ = true;
    });
  }
  Browser(const Browser&) = delete;
  ~Browser() {
    // Kills the group first so that wait returns and the join cannot hang.
    group_->kill();
    waiter_.join();
    group_->release(false);
    group_->finishOutput();
  }
  bool exited() const { return exited_; }

 private:
  std::shared_ptr<ProcGroup> group_;
  std::thread waiter_;
  std::atomic<bool> exited_ = false;
};

// Port 0 lets the browser pick a free port, which it writes to DevToolsActivePort in the profile.
// The listener stays on 127.0.0.1.
std::vector<std::string> browserArgs(const std::string& profile) {
  std::vector<std::string> args = {"--headless=new",
                                   "--remote-debugging-port=0",
                                   "--remote-debugging-address=127.0.0.1",
                                   "--user-data-dir=" + profile,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--disable-sync",
                                   "--disable-background-networking",
                                   "--mute-audio",
                                   "--hide-scrollbars",
                                   "--enable-unsafe-swiftshader",
                                   "--window-size=1280,800",
                                   "--disable-gpu",
                                   "--disable-component-update"};
  // The browser's sandbox refuses to start for the administrator.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  // The browser starts blank; the checked page is a target created later over the protocol.
  args.push_back("about:blank");
  return args;
}

// The DevTools address once the browser has written its port file.
Result<std::string> devToolsAddress(const Context& ctx, const Profile& profile, const Browser& browser) {
  const fs::path portFile = fs::path(profile.path()) / "DevToolsActivePort";
  while (true) {
    // A half-written file without a newline or a path is simply read again on the next poll.
    if (auto text = readFileBytes(portFile, 4096)) {
      const std::string_view t = trimSpace(*text);
      const size_t nl = t.find('\n');
      if (nl != std::string_view::npos) {
        const std::string_view port = trimSpace(t.substr(0, nl));
        const std::string_view path = trimSpace(t.substr(nl + 1));
        if (!port.empty() && !path.empty()) return fmt::format("ws://127.0.0.1:{}{}", port, path);
      }
    }
    // Checked after the read, so a file written just before the browser ended is still used.
    if (browser.exited()) return fail("Der Browser hat sich gleich nach dem Start beendet");
    if (ctx.wait(kPortPoll)) return fail(*ctx.err());
  }
}

// Waits for the page; a browser that ended meanwhile ends the wait too.
Status pause(const Context& ctx, const Cdp& cdp, milliseconds d) {
  // Sleeps in slices of at most 50 ms, so a 2-second wait takes about 40 slices. Each slice checks
  // both the context and the connection.
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (ctx.wait(std::min(left, kPortPoll))) return fail(*ctx.err());
    if (cdp.gone()) return fail("der Prüf-Browser hat sich beendet");
  }
  return {};
}

// Ends the guard's lookups before the connection closes: its reading thread may wait in one.
struct GuardStop {
  PageGuard& guard;
  ~GuardStop() { guard.stop(); }
};

// Evaluated in the page. The body text is cut to 1500 characters, and a page without a body gives
// "".
constexpr std::string_view kPageState =
    "({url: location.href, title: document.title, text: document.body ? "
    "String(document.body.innerText || '').slice(0, 1500) : ''})";

}  // namespace

Result<PageFindings> inspectPage(const Context& ctx, const std::string& browser, const std::string& address,
                                 const std::string& click, milliseconds wait, std::string_view root) {
  auto profile = Profile::make();
  if (!profile) return fail(profile.error());
  ProcessSpec spec;
  spec.program = browser;
  spec.args = browserArgs(profile->path());
  // The browser's output is discarded.
  spec.output = [](std::string_view) {};
  spec.outputWait = milliseconds(500);
  auto group = startGroup(std::move(spec));
  if (!group) return fail(group.error());
  // From here on, every return kills the browser and everything it started.
  Browser running(std::move(*group));

  auto ws = devToolsAddress(ctx, *profile, running);
  if (!ws) return fail(ws.error());

  PageReport report{std::string(root)};
  PageGuard guard(ctx, address, [&report](std::string text) { report.blocked(text); });
  // Runs on the reading thread. Paused requests go only to the guard and are not reported. An
  // accepted dialog still falls through to the report, but not when the answer could not be sent.
  auto cdp = Cdp::dial(ctx, *ws, [&report, &guard](Cdp& c, const json& msg) {
    const std::string method = memberString(msg, "method").value_or("");
    if (method == "Fetch.requestPaused") return guard.paused(c, msg);
    // A dialog would stop the page until someone answers it.
    if (method == "Page.javascriptDialogOpening") {
      // Fails only when the connection is gone, which ends the check anyway.
      if (auto sent = c.answer(msg, "Page.handleJavaScriptDialog", json{{"accept", true}}); !sent) return;
    }
    report.event(msg);
  });
  if (!cdp) return fail(cdp.error());
  Cdp& c = **cdp;
  const GuardStop guardStop{guard};

  // On the browser itself, before the page exists: every request of every
  // frame and worker is held until the guard answers it.
  auto held = c.call(ctx, "Fetch.enable", json{{"patterns", json::array({json{{"urlPattern", "*"}}})}});
  if (!held) return fail(held.error());
  // The page is created only after Fetch is enabled, so its very first request is already held.
  auto target = c.call(ctx, "Target.createTarget", json{{"url", "about:blank"}});
  if (!target) return fail(target.error());
  const std::string targetId = memberString(*target, "targetId").value_or("");
  // Set before navigating, so the first Document request of this frame is judged as top-level.
  guard.setPage(targetId);
  auto attached = c.call(ctx, "Target.attachToTarget", json{{"targetId", targetId}, {"flatten", true}});
  if (!attached) return fail(attached.error());
  // From here on, every call goes to the page's session rather than the browser.
  c.attach(memberString(*attached, "sessionId").value_or(""));
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable"}) {
    if (auto r = c.call(ctx, domain); !r) return fail(r.error());
  }
  auto nav = c.call(ctx, "Page.navigate", json{{"url", address}});
  if (!nav) return fail(nav.error());
  // Navigation can succeed as a call yet report a failed load in errorText.
  if (std::string err = memberString(*nav, "errorText").value_or(""); !err.empty()) {
    return fail(fmt::format("Die Seite lässt sich nicht öffnen ({}). Läuft der Server?", err));
  }
  if (auto s = pause(ctx, c, wait); !s) return fail(s.error());

  if (!click.empty()) {
    auto clicked = c.click(ctx, click);
    // The click outcome is recorded even when clicking failed.
    report.setClicked(clicked ? *clicked : clicked.error().text());
    if (!clicked) return fail(clicked.error());
    if (auto s = pause(ctx, c, kAfterClick); !s) return fail(s.error());
  }

  auto state = c.eval(ctx, kPageState);
  if (!state) return fail(state.error());
  const std::string url = memberString(*state, "url").value_or("");
  // Besides the guard, the final location must still be a local http(s) address, or the check
  // fails.
  if (!isLocalPage(url)) {
    return fail(fmt::format("Die Seite hat auf eine fremde Adresse weitergeleitet ({}). Das wird nicht geprüft",
                            std::string(utf8Head(url.substr(0, url.find('\n')), 150))));
  }

  std::string shot;
  // The screenshot has its own 10-second limit. If it fails while the outer context is still live,
  // the report goes without a picture.
  auto picture =
      c.call(ctx.withTimeout(kShotLimit), "Page.captureScreenshot", json{{"format", "jpeg"}, {"quality", 60}});
  if (picture) {
    // Missing or undecodable data gives an empty screenshot.
    shot = base64Decode(memberString(*picture, "data").value_or("")).value_or("");
  } else if (auto err = ctx.err()) {
    return fail(*err);
  }
  return report.finish(memberString(*state, "title").value_or(""), memberString(*state, "text").value_or(""),
                       std::move(shot));
}

}  // namespace varnix
