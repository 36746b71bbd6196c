/*
 * Reads and writes plan steps as JSON and normalises a plan before use. planFromJson accepts null
 * as an empty plan and reads each entry through planItemFromJson. cleanPlan then trims and caps
 * the steps and maps the many status spellings onto "offen", "aktiv" and "fertig".
 */
#include "common/plan.h"

#include "base/utf8.h"
#include "base/trim.h"

namespace varnix {

nlohmann::ordered_json toJson(const PlanItem& item) {
  nlohmann::ordered_json j;
  j["text"] = item.Text;
  j["status"] = item.Status;
  return j;
}

Result<PlanItem> planItemFromJson(const json& j) {
  if (!j.is_object()) return fail("Schritt ist kein JSON-Objekt");
  PlanItem item;
  // Both members are strings, so one loop over name and field pairs checks and assigns them; an
  // absent or null member keeps its empty value.
  for (auto [key, field] : {std::pair{"text", &item.Text}, std::pair{"status", &item.Status}}) {
    const json* m = findMember(j, key);
    if (m == nullptr || m->is_null()) continue;
    if (!m->is_string()) return fail(std::string("Feld \"") + key + "\" muss ein Text sein");
    *field = m->get<std::string>();
  }
  return item;
}

Result<std::vector<PlanItem>> planFromJson(const json& list) {
  std::vector<PlanItem> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return fail("die Schritte müssen eine Liste sein");
  for (const json& entry : list) {
    // A null entry becomes an empty step here, and cleanPlan later drops it because its text is
    // empty.
    if (entry.is_null()) {
      out.emplace_back();
      continue;
    }
    auto item = planItemFromJson(entry);
    if (!item) return fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

std::vector<PlanItem> cleanPlan(const std::vector<PlanItem>& items) {
  std::vector<PlanItem> out;
  for (const PlanItem& item : items) {
    // The cap counts kept steps, not input steps, so empty steps skipped below do not use it up.
    if (out.size() >= 40) break;
    std::string text = firstLine(trimSpace(item.Text), 200);
    if (text.empty()) continue;
    const std::string status = toLower(item.Status);
    // Any unknown or empty status becomes "offen"; for example, "DONE" is lowered to "done" and
    // maps to "fertig".
    std::string clean = "offen";
    if (status == "fertig" || status == "done" || status == "erledigt" || status == "completed") {
      clean = "fertig";
    } else if (status == "aktiv" || status == "active" || status == "läuft" || status == "in_progress") {
      clean = "aktiv";
    }
    out.push_back({std::move(text), std::move(clean)});
  }
  return out;
}

}  // namespace varnix
