// Which profile values a session uses, the models offered for it, and the
// session's choice of profile, model and thinking level.
#include <algorithm>
#include <cstdlib>

#include "agent/agent.h"
#include "app/app.h"
#include "app/local_context.h"
#include "app/think_levels.h"
#include "base/trim.h"

namespace varnix {

namespace {

constexpr std::string_view kUnknownThinkText = "Diese Denkstärke gibt es nicht.";

// Linear search by ID. The returned pointer points into `offered` and is valid only while that
// vector is unchanged.
const ModelInfo* offerOf(const std::vector<ModelInfo>& offered, std::string_view id) {
  auto it = std::find_if(offered.begin(), offered.end(), [&](const ModelInfo& m) { return m.ID == id; });
  return it == offered.end() ? nullptr : &*it;
}

// Only what changes a session's effective values counts.
bool sameOffers(const std::vector<ModelInfo>& a, const std::vector<ModelInfo>& b) {
  // The comparison is ordered and limited to ID, Context, Answer and Pics. A changed display name
  // alone counts as the same, but a reordered list does not.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ModelInfo& x, const ModelInfo& y) {
    return x.ID == y.ID && x.Context == y.Context && x.Answer == y.Answer && x.Pics == y.Pics;
  });
}

bool modelFromEnvironment() {
  const char* v = std::getenv("VARNIX_MODEL");
  // Set but empty counts as unset.
  return v != nullptr && *v != '\0';
}

}  // namespace

StateReply App::afterChange(live& l) {
  refresh(l);
  StateReply reply{state(&l), std::nullopt};
  // A session without messages is not written, so opening and tweaking an empty session leaves no
  // file.
  if (!l.agent->Messages().empty()) store(l);
  return reply;
}

Profile App::profileOf(const Session& session) {
  Profile p = cfg.profile(session.Profile);
  p.Think = session.Think;
  // With VARNIX_MODEL set, the profile's model is used as configured; neither the session's choice
  // nor the server's offers apply.
  if (modelFromEnvironment()) return p;

  static const std::vector<ModelInfo> none;
  const auto found = offers.find(p.Name);
  const std::vector<ModelInfo>& offered = found == offers.end() ? none : found->second;

  // The session's model wins unless the profile is an account with a non-empty offer list that
  // lacks it.
  if (!session.Model.empty() && (!p.Account || offered.empty() || offerOf(offered, session.Model) != nullptr)) {
    p.Model = session.Model;
  }
  if (const ModelInfo* m = offerOf(offered, p.Model); m != nullptr && p.horde()) {
    // The context is the smaller of the configured size (or the model's, if 0) and the model's
    // own. For example, a configured 32000 against a model's 16000 gives 16000.
    const int64_t context = std::min(p.ContextTokens > 0 ? p.ContextTokens : m->Context, m->Context);
    // The answer limit is also capped at half the context. With MaxTokens 12000, Answer 6000 and a
    // context of 16000, the result is min(12000, 6000, 8000) = 6000.
    p.MaxTokens = std::min({p.MaxTokens > 0 ? p.MaxTokens : m->Answer, m->Answer, context / 2});
    p.ContextTokens = context;
    p.Vision = m->Pics;
  }
  if (p.Account && !offered.empty()) {
    const ModelInfo* m = offerOf(offered, p.Model);
    // An account model that is not offered is replaced by the first offer.
    if (m == nullptr) {
      m = &offered.front();
      p.Model = m->ID;
    }
    if (p.MaxTokens < m->Context) p.ContextTokens = m->Context;
  }
  return p;
}

std::vector<ModelInfo> App::Models(const std::string& name) {
  std::lock_guard lock(mu);
  const Profile p = cfg.profile(name);
  std::vector<ModelInfo> offered;
  if (auto found = offers.find(p.Name); found != offers.end()) offered = found->second;

  // The profile's own model is listed separately when there are no offers to check it against, or,
  // for a non-account profile, when it is not among the offers.
  const bool ownModel =
      (!p.Model.empty() && offered.empty()) || (!p.Account && offerOf(offered, p.Model) == nullptr);
  if (!ownModel) return offered;
  ModelInfo own;
  own.ID = p.Model;
  own.Name = plainName(p.Model);
  // With zero or one offer, only the profile's own entry is returned.
  if (offered.size() <= 1) return {own};
  offered.insert(offered.begin(), std::move(own));
  return offered;
}

void App::remember(const std::string& name, std::vector<ModelInfo> offered) {
  std::lock_guard lock(mu);
  // The new list is always stored. Idle sessions are refreshed only when sameOffers sees a
  // difference.
  std::vector<ModelInfo>& stored = offers[name];
  const bool changed = !sameOffers(stored, offered);
  stored = std::move(offered);
  if (!changed) return;
  refreshIdle([&](const live& l) { return cfg.profile(l.sess.Profile).Name == name; });
}

void App::adoptLocal(int64_t n, bool vision, const Profile& profile) {
  if (!believableContext(n)) return;
  std::vector<nlohmann::ordered_json> sizes;
  {
    std::lock_guard lock(mu);
    Config next = cfg;
    auto target = std::find_if(next.Profiles.begin(), next.Profiles.end(), [&](const Profile& p) {
      // Only a non-account profile with the same name and base URL is adjusted, so a renamed or
      // repointed profile is left alone.
      return p.Name == profile.Name && !p.Account && p.BaseURL == profile.BaseURL;
    });
    if (target == next.Profiles.end()) return;

    // A smaller size the user chose wins over the server's.
    if (target->ContextTokens > 0 && target->ContextTokens < n && target->ContextTokens != kUntouchedContext) {
      n = target->ContextTokens;
    }
    // Nothing changed, so nothing is saved or announced.
    if (target->ContextTokens == n && target->Vision == vision) return;
    target->ContextTokens = n;
    target->Vision = vision;
    // An answer limit of at least half the new size drops to a quarter. For n = 8192 and MaxTokens
    // 4096, it becomes 2048.
    if (target->MaxTokens >= n / 2) target->MaxTokens = n / 4;

    // The window shows the old size until the next save succeeds.
    if (!saveConfig(next)) return;
    // The live config is replaced only after the save, so a failed save leaves cfg unchanged.
    cfg = std::move(next);

    const std::string name = profile.Name;
    const auto uses = [&](const live& l) { return cfg.profile(l.sess.Profile).Name == name; };
    refreshIdle(uses);
    for (const auto& [sid, l] : open) {
      // Busy sessions are skipped.
      if (l->cancel || !uses(*l)) continue;
      const TokenUse use = l->agent->Usage();
      sizes.push_back({{"sid", sid}, {"used", use.used}, {"total", use.size}});
    }
  }
  // Emitted after the lock is released, from the values collected under it.
  for (const auto& size : sizes) emit("context", size);
}

StateReply App::SetProfile(const std::string& sid, const std::string& name) {
  // An unknown name is kept: the session then uses the active profile.
  return choose(sid, [&](live& l) -> Status {
    l.sess.Profile = name;
    // The model is cleared so the new profile's model applies, as computed by profileOf.
    l.sess.Model.clear();
    return {};
  });
}

StateReply App::choose(const std::string& sid, const std::function<Status(live&)>& change) {
  std::lock_guard lock(mu);
  const auto found = open.find(sid);
  if (found == open.end()) return {state(nullptr), Error(std::string(kNotLiveText))};
  live& l = *found->second;
  // A running turn (cancel set) blocks every change; the reply still carries the current state.
  if (l.cancel) return {state(&l), Error(std::string(kBusyText))};
  // A rejected change skips afterChange, so nothing is refreshed or stored.
  if (auto changed = change(l); !changed) return {state(&l), changed.error()};
  return afterChange(l);
}

StateReply App::SetModel(const std::string& sid, const std::string& model) {
  return choose(sid, [&](live& l) -> Status {
    const std::string wanted(trimSpace(model));
    // The input is trimmed first, so a name of only spaces is rejected like an empty one.
    if (wanted.empty() || wanted.size() > kLongestModel) return fail(std::string(kUnknownModelText));
    const Profile p = cfg.profile(l.sess.Profile);
    if (p.Account) {
      const auto found = offers.find(p.Name);
      // Only an account with a known, non-empty offer list checks the name; any other profile
      // accepts any model name.
      if (found != offers.end() && !found->second.empty() && offerOf(found->second, wanted) == nullptr) {
        return fail(std::string(kUnknownModelText));
      }
    }
    l.sess.Model = wanted;
    return {};
  });
}

StateReply App::SetThink(const std::string& sid, const std::string& level) {
  return choose(sid, [&](live& l) -> Status {
    // The level also becomes the default for new sessions, which read cfg.Think.
    if (!validThink(level)) return fail(std::string(kUnknownThinkText));
    l.sess.Think = level;
    Config next = cfg;
    next.Think = level;
    // A failed save returns its error before cfg is replaced.
    if (auto saved = saveConfig(next); !saved) return saved;
    cfg = std::move(next);
    return {};
  });
}

}  // namespace varnix
