// The model list and the context size a server reports.
#include <algorithm>

#include "base/json.h"
#include "base/utf8.h"
#include "model/client.h"
#include "model/errors.h"
#include "model/server_facts.h"

namespace varnix {

namespace {

// Requests for server facts are limited to four seconds, whatever deadline the caller's context
// has.
constexpr auto kFactsLimit = std::chrono::seconds(4);
// The most a "/props" or model-list body may hold when it is read for the context size.
constexpr size_t kFactsBodyLimit = 4 * 1024 * 1024;
// At most this many model entries are kept from a list.
constexpr size_t kMaxOffers = 300;
// An error answer's body is cut to this length before it goes into the error.
constexpr size_t kOfferErrorLimit = 300;

// A missing member or one that is not a string gives "".
std::string str(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// A missing member, one that is not a number, or one that fitsInteger rejects gives 0. Floating
// values are truncated toward zero, so 8192.7 gives 8192.
int64_t integer(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number() || !fitsInteger<int64_t>(*it)) return 0;
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

// Returns a static empty object when the member is missing or not an object, so lookups can be
// chained without checks.
const json& object(const json& obj, const char* key) {
  static const json empty = json::object();
  auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? *it : empty;
}

// True only when the member is an array that holds `value` as a string element.
bool listHas(const json& obj, const char* key, std::string_view value) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const json& v) { return v.is_string() && v.get<std::string>() == value; });
}

}  // namespace

Result<std::vector<ModelInfo>> Client::Offers(const Context& ctx) {
  const Profile cfg = profile();
  const Context limited = ctx.withTimeout(kFactsLimit);
  HttpRequest req;
  req.url = endpoint("/models");
  auth(req);
  auto res = doRequest(limited, req);
  if (!res) return fail(std::move(res.error()));
  auto body = res->readUpTo(kModelListLimit);
  if (!body) return fail(std::move(body.error()));
  // Any status from 400 up fails with the body cut to kOfferErrorLimit.
  if (res->status() >= 400) return fail(apiError(res->status(), cutEnd(*body, kOfferErrorLimit)));

  std::vector<ModelInfo> out;
  // Parsing does not throw. A malformed body, or one without a "data" array, gives an empty list
  // rather than an error.
  const json list = json::parse(*body, nullptr, false);
  if (!list.is_object() || !list.contains("data") || !list["data"].is_array()) return out;
  const bool horde = cfg.horde();
  for (const json& entry : list["data"]) {
    if (out.size() >= kMaxOffers) break;
    if (!entry.is_object()) continue;
    ModelInfo m;
    m.ID = str(entry, "id");
    if (m.ID.empty()) continue;
    const std::string name = str(entry, "name");
    // The server's "name" is used only for an account profile; otherwise the name is derived from
    // the ID.
    m.Name = cfg.Account && !name.empty() ? firstLine(name, 60) : plainName(m.ID);
    m.Text = firstLine(str(entry, "text"), 160);
    m.Context = integer(entry, "kontext");
    if (auto ready = entry.find("bereit"); ready != entry.end() && ready->is_boolean()) m.Ready = ready->get<bool>();
    // On horde, Context and Text are replaced from the horde members.
    if (horde) {
      m.Context = integer(entry, "context_length");
      m.Answer = integer(object(entry, "top_provider"), "max_completion_tokens");
      m.Pics = listHas(object(entry, "architecture"), "input_modalities", "image");
      m.noTools = !listHas(entry, "supported_parameters", "tools");
      const json& x = object(entry, "x_horde");
      auto queued = x.find("queued");
      m.Text = hordeInfo(m.Context, m.Pics, integer(x, "workers"),
                         queued != x.end() && queued->is_number() ? queued->get<double>() : 0.0);
      const size_t slash = m.ID.find_last_of('/');
      // The name is the part after the last slash, so "org/model-7b" gives "model-7b".
      m.Name = slash == std::string::npos ? m.ID : m.ID.substr(slash + 1);
    }
    out.push_back(std::move(m));
  }
  if (horde) out = hordeModels(std::move(out));
  return out;
}

Result<std::vector<std::string>> Client::Models(const Context& ctx) {
  auto offers = Offers(ctx);
  if (!offers) return fail(std::move(offers.error()));
  std::vector<std::string> ids;
  ids.reserve(offers->size());
  for (auto& m : *offers) ids.push_back(std::move(m.ID));
  return ids;
}

ServerFacts Client::ServerContext(const Context& ctx) {
  const Profile cfg = profile();
  // A horde profile gets default facts, and no request is made.
  if (cfg.horde()) return {};
  const Context limited = ctx.withTimeout(kFactsLimit);
  // Any failure gives a null value: no answer, a status other than 200, a body over the limit, or
  // unparsable JSON. A null value is not an object, so factsFromProps rejects it.
  const auto getJson = [&](std::string url) -> json {
    HttpRequest req;
    req.url = std::move(url);
    auth(req);
    auto res = doRequest(limited, req);
    if (!res || res->status() != 200) return json();
    auto body = res->readUpTo(kFactsBodyLimit);
    if (!body) return json();
    json parsed = json::parse(*body, nullptr, false);
    return parsed.is_discarded() ? json() : parsed;
  };

  std::string_view base = cfg.BaseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.ends_with("/v1")) base.remove_suffix(3);
  // "/props" is asked first; the model list is asked only when props name no positive context
  // size.
  if (auto facts = factsFromProps(getJson(std::string(base) + "/props"))) return *facts;
  return factsFromModelList(getJson(endpoint("/models")), cfg.Model).value_or(ServerFacts{});
}

std::optional<ServerFacts> factsFromProps(const json& props) {
  if (!props.is_object()) return std::nullopt;
  const int64_t nCtx = integer(object(props, "default_generation_settings"), "n_ctx");
  // A missing, non-numeric or non-positive n_ctx means the answer gives no facts.
  if (nCtx <= 0) return std::nullopt;
  const json& modalities = object(props, "modalities");
  auto vision = modalities.find("vision");
  // Vision counts only when "modalities.vision" is the boolean true.
  return ServerFacts{nCtx, vision != modalities.end() && vision->is_boolean() && vision->get<bool>()};
}

std::optional<ServerFacts> factsFromModelList(const json& list, std::string_view model) {
  const json* data = findMember(list, "data");
  if (data == nullptr || !data->is_array()) return std::nullopt;
  for (const json& entry : *data) {
    const auto len = memberInt(entry, "max_model_len");
    // Entries without a positive max_model_len are skipped whatever their ID.
    if (!len || *len < 1) continue;
    // A one-entry list is taken without comparing IDs. The model-list path never reports vision.
    if (data->size() == 1 || memberString(entry, "id").value_or("") == model) return ServerFacts{*len, false};
  }
  return std::nullopt;
}

}  // namespace varnix
