// AI Horde: the ready profile, its web pages and its models.
#include "app/app.h"
#include "common/service_settings.h"
#include "model/client.h"

namespace varnix {

// A fixed preset: the base URL comes from the configured Horde host, with a 3072-token answer
// limit inside a 19456-token context.
Profile App::HordeProfile() {
  Profile p;
  p.Name = "AI Horde";
  p.BaseURL = "https://" + serviceSettings().hordeHost + "/v1";
  p.Model = "Qwen/Qwen4-35B-A3B";
  p.MaxTokens = 3072;
  p.ContextTokens = 19456;
  return p;
}

Status App::HordeSite(const std::string& page) {
  // Only the empty page, register, privacy and terms open; any other name fails before anything is
  // browsed.
  if (!page.empty() && page != "register" && page != "privacy" && page != "terms") {
    return fail("Diese Seite gibt es nicht.");
  }
  browse(serviceSettings().hordeSite + "/" + page);
  return {};
}

Result<std::vector<ModelInfo>> App::HordeModels(Profile profile) {
  if (!profile.horde()) return fail("Das ist kein AI-Horde-Profil.");
  Client client(profile);
  return client.Offers(Context());
}

}  // namespace varnix
