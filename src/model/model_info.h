#pragma once
// What a server offers: its models and its own facts.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

struct ModelInfo {
  // The model name to send in requests.
  std::string ID;
  std::string Name;
  // One-line description.
  std::string Text;
  // Context size in tokens, 0 when the server does not say.
  int64_t Context = 0;
  // The hosted service's sign that the model is available now.
  std::optional<bool> Ready;
  // AI Horde only, not stored: largest answer, sees pictures, cannot use tools.
  int64_t Answer = 0;
  bool Pics = false;
  bool noTools = false;

  bool operator==(const ModelInfo&) const = default;
};

// "id", "name", "text", "kontext", and "bereit" when known.
nlohmann::ordered_json toJson(const ModelInfo& m);

struct ServerFacts {
  int64_t Context = 0;
  bool Vision = false;
  bool operator==(const ServerFacts&) const = default;
};

// A short display name: a ".gguf" file name without folder and ending, else the id.
std::string plainName(std::string_view id);
// The description of an AI Horde model, e.g. "32.000 Tokens Kontext, sieht Bilder, 3 Rechner, sofort frei".
std::string hordeInfo(int64_t context, bool pics, int64_t workers, double queued);
// The AI Horde models an agent can work with, largest context first.
std::vector<ModelInfo> hordeModels(std::vector<ModelInfo> offers);

}  // namespace varnix
