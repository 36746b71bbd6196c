// The session file's JSON form and its time stamps.
#include <cstdio>
#include <ctime>

#include "store/session.h"

namespace varnix {

namespace {

using namespace std::chrono;

Error wrongType(const char* key) { return Error(std::string("Feld \"") + key + "\" hat den falschen Typ"); }

template <class T>
Status take(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  // A null member counts as absent and leaves `out` unchanged; a member of another type gives
  // wrongType instead of an exception.
  if (it == j.end() || it->is_null()) return {};
  if (!fitsInteger<T>(*it)) return fail(wrongType(key));
  try {
    out = it->get<T>();
  } catch (const json::exception&) {
    return fail(wrongType(key));
  }
  return {};
}

// Reads `width` digits at `pos`; -1 when there are none.
int digits(std::string_view s, size_t pos, size_t width) {
  // The length is checked before any index is read, so a string that is too short gives -1.
  if (pos + width > s.size()) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

std::string formatSessionTime(SessionTime t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  // Division truncates toward zero, so a time before 1970 has a negative remainder, which is moved
  // into the seconds: -1.5 s becomes secs -2 and frac 500000000.
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) frac += 1000000000, --secs;
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm local{};
  ::localtime_r(&tt, &local);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  // tm_gmtoff is the local offset east of UTC in seconds; an offset of zero is written as Z.
  const long offset = local.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    const long abs = offset < 0 ? -offset : offset;
    // An offset of 19800 seconds gives "+05:30": 19800 / 3600 is 5, and 19800 / 60 % 60 is 30.
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
    out += buf;
  }
  return out;
}

Result<SessionTime> parseSessionTime(std::string_view s) {
  const auto bad = [&] { return fail("ungültiger Zeitpunkt \"" + std::string(s) + "\""); };
  const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return bad();
  // All these indexes lie below 19, and the digits check at position 17 has already proven that
  // the string reaches that far.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return bad();
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // Second 60 is allowed for leap seconds; when the time is computed it rolls into the next
  // minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return bad();
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t count = 0;
    for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++count) {
      // Digits beyond nanoseconds cannot be kept.
      if (count < 9) frac = frac * 10 + (s[pos] - '0');
    }
    if (count == 0) return bad();
    // Fewer than nine digits are scaled up: ".5" gives 500000000 ns.
    for (; count < 9; ++count) frac *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    // The digits check at pos + 4 proves the string reaches pos + 5, so s[pos + 3] lies inside it;
    // the zone must have the form +hh:mm.
    if (oh < 0 || om < 0 || s[pos + 3] != ':' || oh > 23 || om > 59) return bad();
    // The offset is subtracted below, so 10:00+02:00 becomes 08:00 UTC.
    offset = (s[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    pos += 6;
  } else {
    return bad();
  }
  // Anything after the zone, even a space, makes the time invalid.
  if (pos != s.size()) return bad();
  const sys_seconds point = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - seconds(offset);
  // The clock counts nanoseconds, which reach only from 1677 to 2262; a time
  // beyond would overflow.
  constexpr seconds earliest = duration_cast<seconds>(SessionTime::duration::min()) + seconds(1);
  constexpr seconds latest = duration_cast<seconds>(SessionTime::duration::max()) - seconds(1);
  // The range is checked in seconds before converting to nanoseconds, because the conversion
  // itself would overflow; one second of margin leaves room for the fraction.
  if (point.time_since_epoch() < earliest || point.time_since_epoch() > latest) return bad();
  return SessionTime(duration_cast<SessionTime::duration>(point.time_since_epoch()) + nanoseconds(frac));
}

namespace {

// Files from before tool results carried "failed": their text tells, as the model read it.
bool readsAsFailed(std::string_view result) {
  if (result.starts_with("FEHLER:")) return true;
  return result.starts_with("Exit-Code: ") && !result.starts_with("Exit-Code: 0\n");
}

}  // namespace

std::string encodeSession(const Session& s) {
  nlohmann::ordered_json j;
  j["id"] = s.ID;
  j["folder"] = s.Folder;
  if (s.Chat) j["chat"] = true;
  j["title"] = s.Title;
  j["updated"] = formatSessionTime(s.Updated);
  auto messages = nlohmann::ordered_json::array();
  for (const Message& m : s.Messages) {
    nlohmann::ordered_json stored = toJson(m);
    // Written out for every result, so that a good one reading "FEHLER: …" stays good.
    if (m.Role == "tool" && !m.Failed) stored["failed"] = false;
    messages.push_back(std::move(stored));
  }
  j["messages"] = std::move(messages);
  if (!s.Summary.empty()) j["summary"] = s.Summary;
  // A zero summary_to is left out, and decodeSession then leaves SumTo at 0.
  if (s.SumTo != 0) j["summary_to"] = s.SumTo;
  if (!s.Mode.empty()) j["mode"] = s.Mode;
  if (!s.Profile.empty()) j["profile"] = s.Profile;
  if (!s.Model.empty()) j["model"] = s.Model;
  if (!s.Think.empty()) j["think"] = s.Think;
  // Command output may carry broken UTF-8; it must not stop the save.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Session> decodeSession(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return fail(parsed.error());
  const json& j = *parsed;
  if (!j.is_object()) return fail("keine Sitzung (kein JSON-Objekt)");
  Session s;
  // All ten reads run while the list is built; the loop then returns the first failure in list
  // order and drops the partly filled session.
  for (Status st : {take(j, "id", s.ID), take(j, "folder", s.Folder), take(j, "chat", s.Chat),
                    take(j, "title", s.Title), take(j, "summary", s.Summary), take(j, "summary_to", s.SumTo),
                    take(j, "mode", s.Mode), take(j, "profile", s.Profile), take(j, "model", s.Model),
                    take(j, "think", s.Think)}) {
    if (!st) return fail(st.error());
  }
  std::string updated;
  // A missing or empty "updated" leaves Updated at the clock's epoch instead of failing.
  if (auto st = take(j, "updated", updated); !st) return fail(st.error());
  if (!updated.empty()) {
    auto t = parseSessionTime(updated);
    if (!t) return fail(t.error());
    s.Updated = *t;
  }
  if (auto it = j.find("messages"); it != j.end() && !it->is_null()) {
    // A missing or null "messages" gives no messages; any other non-array is an error, and one bad
    // message fails the whole session.
    if (!it->is_array()) return fail(wrongType("messages"));
    s.Messages.reserve(it->size());
    for (const json& item : *it) {
      auto m = messageFromJson(item);
      if (!m) return fail(m.error());
      // Only results stored without a "failed" member are judged by their text; encodeSession
      // writes that member for every good result, so a good result from a newer file never reaches
      // this guess.
      if (m->Role == "tool" && !item.contains("failed")) m->Failed = readsAsFailed(m->Content);
      s.Messages.push_back(std::move(*m));
    }
  }
  return s;
}

}  // namespace varnix
