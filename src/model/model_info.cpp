/*
 * Helpers for model entries: JSON output with German keys, short display names from file-style
 * ids, and the filtering, ordering and describing of horde offers.
 */
#include "model/model_info.h"

#include <algorithm>

#include "base/utf8.h"

namespace varnix {

nlohmann::ordered_json toJson(const ModelInfo& m) {
  nlohmann::ordered_json j;
  j["id"] = m.ID;
  j["name"] = m.Name;
  j["text"] = m.Text;
  j["kontext"] = m.Context;
  // When Ready is unset, "bereit" is left out rather than written as null.
  if (m.Ready) j["bereit"] = *m.Ready;
  return j;
}

std::string plainName(std::string_view id) {
  constexpr std::string_view ending = ".gguf";
  // The ending is matched without regard to case: "dir/Model.GGUF" gives "Model". Any other id is
  // returned whole.
  if (id.size() < ending.size() || !equalFold(id.substr(id.size() - ending.size()), ending)) return std::string(id);
  std::string_view name = id.substr(0, id.size() - ending.size());
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name);
}

std::string hordeInfo(int64_t context, bool pics, int64_t workers, double queued) {
  // Integer division rounds down to whole thousands: 32768 gives "32.000".
  std::string out = std::to_string(context / 1000) + ".000 Tokens Kontext";
  if (pics) out += ", sieht Bilder";
  out += workers == 1 ? ", 1 Rechner" : ", " + std::to_string(workers) + " Rechner";
  out += queued > 0 ? ", gerade Wartezeit" : ", sofort frei";
  return out;
}

std::vector<ModelInfo> hordeModels(std::vector<ModelInfo> offers) {
  // An offer is kept only with at least 16000 tokens of context, at least 1024 answer tokens and
  // tool use; stable_sort keeps the input order among equal contexts.
  std::erase_if(offers, [](const ModelInfo& m) { return m.Context < 16000 || m.Answer < 1024 || m.noTools; });
  std::stable_sort(offers.begin(), offers.end(), [](const ModelInfo& a, const ModelInfo& b) { return a.Context > b.Context; });
  return offers;
}

}  // namespace varnix
