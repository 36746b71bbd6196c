/*
 * Turns a JSON script into replies and fixed endpoint answers for the fake model server.
 * loadScript reads the file, scriptFromJson splits it into replies, model ids and props, and
 * replyFromJson and stepFromJson build each reply and stream step. Every level returns a Result
 * and passes the first failure up unchanged, so one bad step rejects the whole script. apply then
 * queues the replies on a server and adds the /v1/models and /props routes only when the script
 * named them.
 */
#include "fakes/script.h"

#include <fstream>
#include <sstream>

namespace varnix::fake {

namespace {

// A missing or non-string key gives an empty string, so {"text": 5} becomes empty text rather than
// an error.
std::string str(const ojson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A missing or non-numeric key gives 0, so a step without "delay_ms" waits no time.
int64_t num(const ojson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// The first key found in this fixed order decides the kind, so {"text": "a", "finish": "stop"} is
// a text step and "finish" is ignored; only "delay_ms" is read next to any kind.
Result<Step> stepFromJson(const ojson& j) {
  if (!j.is_object()) return fail("Skript: ein Schritt ist kein JSON-Objekt");
  std::optional<Step> step;
  if (j.contains("text")) {
    step = text(str(j, "text"));
  } else if (j.contains("reasoning")) {
    const std::string member = str(j, "member");
    // An absent or empty "member" falls back to "reasoning_content".
    step = reasoning(str(j, "reasoning"), member.empty() ? "reasoning_content" : member);
  } else if (auto t = j.find("tool"); t != j.end() && t->is_object()) {
    step = toolCall(static_cast<int>(num(*t, "index")), str(*t, "id"), str(*t, "name"), str(*t, "arguments"));
  } else if (j.contains("finish")) {
    step = finish(str(j, "finish"));
  } else if (auto u = j.find("usage"); u != j.end() && u->is_object()) {
    // "per_second" is read as a double and becomes 0.0 when missing or not a number.
    auto tps = u->find("per_second");
    step = usage(num(*u, "prompt"), num(*u, "completion"),
                 tps != u->end() && tps->is_number() ? tps->get<double>() : 0.0);
  } else if (auto p = j.find("progress"); p != j.end() && p->is_object()) {
    step = progress(num(*p, "total"), num(*p, "cache"), num(*p, "processed"));
  } else if (j.contains("queue")) {
    step = queue(num(j, "queue"));
  } else if (auto e = j.find("error"); e != j.end() && e->is_object()) {
    auto code = e->find("code");
    // A text code takes the string overload; any other code goes through num, so a missing code
    // becomes 0.
    if (code != e->end() && code->is_string()) {
      step = error(str(*e, "message"), code->get<std::string>());
    } else {
      step = error(str(*e, "message"), num(*e, "code"));
    }
  } else if (j.contains("comment")) {
    step = comment(str(j, "comment"));
  } else if (j.contains("start")) {
    step = start();
  } else if (auto d = j.find("data"); d != j.end()) {
    step = data(*d);
  } else if (j.contains("raw")) {
    step = raw(str(j, "raw"));
  } else {
    return fail("Skript: unbekannter Schritt " + j.dump());
  }
  // Every branch that does not return sets step, so the optional always holds a value here.
  step->delay = Ms(num(j, "delay_ms"));
  return *step;
}

}  // namespace

// The kinds are tried in order: stream, answer, status, silence_ms, json; the first key present
// wins.
Result<Reply> replyFromJson(const ojson& j) {
  if (!j.is_object()) return fail("Skript: eine Antwort ist kein JSON-Objekt");
  if (auto s = j.find("stream"); s != j.end()) {
    if (!s->is_array()) return fail("Skript: \"stream\" ist keine Liste");
    std::vector<Step> steps;
    for (const auto& item : *s) {
      auto step = stepFromJson(item);
      if (!step) return fail(step.error());
      steps.push_back(std::move(*step));
    }
    Reply r = Reply::stream(std::move(steps));
    // Only a boolean overrides the default that Reply::stream gives.
    if (auto d = j.find("done"); d != j.end() && d->is_boolean()) r.withDone = d->get<bool>();
    // A true "cut" replaces the reply with one built by Reply::cutOff from the same steps; false
    // or a non-boolean leaves it as it is.
    if (auto c = j.find("cut"); c != j.end() && c->is_boolean() && c->get<bool>()) r = Reply::cutOff(std::move(r.steps));
    return r;
  }
  if (j.contains("answer")) return Reply::answer(str(j, "answer"));
  // Only an integer counts, so {"status": 503.5} falls through to the later kinds.
  if (auto st = j.find("status"); st != j.end() && st->is_number_integer()) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (auto h = j.find("headers"); h != j.end() && h->is_object()) {
      for (auto it = h->begin(); it != h->end(); ++it) {
        // A non-string header value is sent as its JSON text, so {"Retry-After": 2} sends "2".
        headers.emplace_back(it.key(), it->is_string() ? it->get<std::string>() : it->dump());
      }
    }
    std::string body;
    // A string body is sent as it is; an object or number is sent as its JSON text.
    if (auto b = j.find("body"); b != j.end()) body = b->is_string() ? b->get<std::string>() : b->dump();
    return Reply::status(st->get<int>(), std::move(body), std::move(headers));
  }
  if (j.contains("silence_ms")) return Reply::silent(Ms(num(j, "silence_ms")));
  if (auto body = j.find("json"); body != j.end()) return Reply::plain(*body);
  return fail("Skript: unbekannte Antwort " + j.dump());
}

Result<std::vector<Reply>> repliesFromJson(const ojson& list) {
  if (!list.is_array()) return fail("Skript: die Antworten sind keine Liste");
  std::vector<Reply> out;
  for (const auto& item : list) {
    auto reply = replyFromJson(item);
    if (!reply) return fail(reply.error());
    out.push_back(std::move(*reply));
  }
  return out;
}

// All three keys are optional; {} gives a script with no replies and neither optional set.
Result<Script> scriptFromJson(const ojson& j) {
  if (!j.is_object()) return fail("Skript: kein JSON-Objekt");
  Script script;
  if (auto r = j.find("replies"); r != j.end()) {
    auto replies = repliesFromJson(*r);
    if (!replies) return fail(replies.error());
    script.replies = std::move(*replies);
  }
  if (auto m = j.find("models"); m != j.end()) {
    if (!m->is_array()) return fail("Skript: \"models\" ist keine Liste");
    std::vector<std::string> ids;
    for (const auto& id : *m) {
      // One non-string id rejects the whole script.
      if (!id.is_string()) return fail("Skript: ein Modell ist kein Text");
      ids.push_back(id.get<std::string>());
    }
    script.models = std::move(ids);
  }
  if (auto p = j.find("props"); p != j.end()) {
    if (!p->is_object()) return fail("Skript: \"props\" ist kein JSON-Objekt");
    auto vision = p->find("vision");
    // Vision is on only for a boolean true; a missing "n_ctx" gives a context of 0.
    script.props = propsBody(num(*p, "n_ctx"), vision != p->end() && vision->is_boolean() && vision->get<bool>());
  }
  return script;
}

Result<Script> loadScript(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Skript nicht lesbar: " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  // With no callback and exceptions off, invalid JSON yields a discarded value instead of
  // throwing.
  const ojson j = ojson::parse(text.str(), nullptr, false);
  if (j.is_discarded()) return fail("Skript ist kein gültiges JSON: " + path.string());
  return scriptFromJson(j);
}

// Taken by value, so the replies can be moved into the server's queue.
void apply(Script script, FakeModelServer& server) {
  server.push(std::move(script.replies));
  if (script.models) server.route("GET", "/v1/models", Reply::plain(modelsBody(*script.models)));
  if (script.props) server.route("GET", "/props", Reply::plain(*script.props));
}

}  // namespace varnix::fake
