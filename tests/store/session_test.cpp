/*
 * Tests the session store: ID rules and fresh IDs, file paths under XDG_CONFIG_HOME, saving and
 * loading as compact JSON with a fixed key order, leaving empty fields out, errors for bad IDs and
 * damaged files, deletion together with checkpoints, and RFC 3339 time text in the local zone.
 * Tests that touch files use the SessionTest fixture, so each one works in its own temporary
 * config folder. Tests of time text set the zone with ScopedZone.
 */
#include "store/session.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "store/checkpoints.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using namespace std::chrono;
using varnix::testing::hintMsg;
using varnix::testing::callsMsg;
using varnix::testing::readFile;
using varnix::testing::msg;
using varnix::testing::call;
using varnix::testing::toolMsg;
using varnix::testing::ScopedEnv;
using varnix::testing::TempDir;

// Members are built in declaration order, so the temporary folder exists before its path is put
// into XDG_CONFIG_HOME. Every sessionDir() call in a test then points inside it.
class SessionTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().c_str()};

  // Writes bytes straight into a session file without saveSession, so damaged files can be
  // planted.
  void writeRaw(const std::string& id, const std::string& text) {
    std::filesystem::create_directories(sessionDir());
    std::ofstream(sessionDir() / (id + ".json"), std::ios::binary) << text;
  }
};

// Sets the local zone for one scope; the C library reads it only through tzset.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) : env_("TZ", tz) { ::tzset(); }
  ~ScopedZone() { ::tzset(); }

 private:
  ScopedEnv env_;
};

// Every field is set to something non-empty, so the round trip and the key order cover each one.
// Updated carries nanoseconds so full precision is checked.
Session fullSession() {
  Session s;
  s.ID = "20250307-140322-123456";
  s.Folder = "/home/ich/projekt";
  s.Chat = true;
  s.Title = "Webseite bauen";
  // This is 13:03:22 UTC. In the POSIX zone "UTC-2", two hours east, it is written as
  // 15:03:22.123456789+02:00, as checked below.
  s.Updated = sys_days(2025y / March / 7) + 13h + 3min + 22s + 123456789ns;
  Message user = msg("user", "Bau mir eine Seite");
  user.Images = {"data:image/png;base64,AAAA"};
  Message reply = callsMsg({call("t1", "list_dir", R"({"path":"."})")}, "Mache ich.");
  reply.Thought = "Erst schauen";
  reply.ThoughtSec = 3;
  Message nudge = hintMsg("weiter");
  nudge.Note = "Hinweis";
  s.Messages = {user, reply, toolMsg("t1", "index.html"), nudge};
  s.Summary = "Bisher: nichts";
  s.SumTo = 2;
  s.Mode = "auto";
  s.Profile = "Lokal";
  s.Model = "qwen";
  s.Think = "hoch";
  return s;
}

// ordered_json keeps the keys in file order rather than sorting them, which lets the tests check
// the order that is written.
std::vector<std::string> keysOf(const std::string& text) {
  std::vector<std::string> keys;
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  return keys;
}

TEST(SessionIDTest, OnlyDigitsAndHyphensAreAccepted) {
  struct Case {
    std::string id;
    bool valid;
  };
  // "1" passes, so no length or shape is required. Letters, dots, slashes and spaces each make the
  // ID invalid.
  for (const Case& c : std::vector<Case>{{"20250307-140322-123456", true},
                                         {"1", true},
                                         {"", false},
                                         {"2025a307-140322-123456", false},
                                         {"../20250307", false},
                                         {"20250307.json", false},
                                         {"2025 0307", false},
                                         {"/tmp/1", false}}) {
    EXPECT_EQ(validSessionID(c.id), c.valid) << c.id;
    auto file = sessionFile(c.id);
    EXPECT_EQ(file.has_value(), c.valid) << c.id;
    if (!c.valid) {
      EXPECT_EQ(file.error().text(), "ungültige Sitzungs-ID");
    }
  }
}

// Eight digits, a hyphen, six digits, a hyphen, six digits.
bool idShaped(const std::string& id) {
  // 22 = 8 + 1 + 6 + 1 + 6, so the hyphens sit at index 8 and index 15.
  if (id.size() != 22) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 15;
    if (hyphen ? id[i] != '-' : (id[i] < '0' || id[i] > '9')) return false;
  }
  return true;
}

TEST(SessionIDTest, NewIdsFollowTheLocalClockAndNeverRepeat) {
  // The date in the ID must follow local time. Shifting the zone away from UTC makes a UTC date
  // fail whenever the two differ.
  ScopedZone zone("UTC-2");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &local);

  std::string previous;
  // 2000 calls in a tight loop put many IDs in the same clock second; they still have to rise
  // strictly. The first check passes against the empty string.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = newSessionID();
    ASSERT_TRUE(idShaped(id)) << id;
    // Ids made in a row sort in the order they were made.
    ASSERT_GT(id, previous);
    previous = id;
  }
  EXPECT_EQ(previous.substr(0, 8), day);
}

TEST_F(SessionTest, FilesLiveInTheSessionsFolder) {
  EXPECT_EQ(sessionDir(), home.path() / "varnix" / "sessions");
  EXPECT_EQ(*sessionFile("1-2"), home.path() / "varnix" / "sessions" / "1-2.json");
}

// Updated must fall between the clock readings taken around the call. The sessions folder is not
// created until a save.
TEST_F(SessionTest, NewSessionIsOnlyInMemory) {
  const auto before = system_clock::now();
  Session s = newSession("/projekt");
  const auto after = system_clock::now();
  EXPECT_TRUE(validSessionID(s.ID));
  EXPECT_EQ(s.Folder, "/projekt");
  EXPECT_GE(s.Updated, before);
  EXPECT_LE(s.Updated, after);
  EXPECT_TRUE(s.Messages.empty());
  EXPECT_FALSE(std::filesystem::exists(sessionDir()));
}

TEST_F(SessionTest, SaveAndLoadKeepEveryField) {
  ScopedZone zone("UTC-2");
  const Session s = fullSession();
  ASSERT_TRUE(saveSession(s).has_value());
  const std::string text = readFile(*sessionFile(s.ID));
  // No newline anywhere means compact JSON, since the message contents here contain none.
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact JSON";
  EXPECT_EQ(keysOf(text), (std::vector<std::string>{"id", "folder", "chat", "title", "updated", "messages", "summary",
                                                    "summary_to", "mode", "profile", "model", "think"}));
  EXPECT_NE(text.find(R"("updated":"2025-03-07T15:03:22.123456789+02:00")"), std::string::npos) << text;

  auto loaded = loadSession(s.ID);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // Equality is on the whole Session, so any field lost or changed on the way out and back fails
  // here.
  EXPECT_EQ(*loaded, s);
}

TEST_F(SessionTest, EmptyFieldsAreLeftOut) {
  Session s = newSession("");
  ASSERT_TRUE(saveSession(s).has_value());
  const std::string text = readFile(*sessionFile(s.ID));
  // Even with an empty folder, title and message list, those keys are written. chat, summary,
  // summary_to, mode, profile, model and think are left out.
  EXPECT_EQ(keysOf(text), (std::vector<std::string>{"id", "folder", "title", "updated", "messages"}));
  auto loaded = loadSession(s.ID);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, s);
}

// The id stored inside the copied file is the old one, yet the loaded ID comes from the file name.
TEST_F(SessionTest, TheFileNameGivesTheId) {
  Session s = fullSession();
  ASSERT_TRUE(saveSession(s).has_value());
  std::filesystem::copy_file(*sessionFile(s.ID), *sessionFile("111-222"));
  auto loaded = loadSession("111-222");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->ID, "111-222");
  EXPECT_EQ(loaded->Title, s.Title);
}

TEST_F(SessionTest, BrokenUtf8InOutputDoesNotStopTheSave) {
  Session s = newSession("/p");
  s.Messages.push_back(toolMsg("t1", "Ausgabe \xff\xfe Ende"));
  ASSERT_TRUE(saveSession(s).has_value());
  auto loaded = loadSession(s.ID);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // Each invalid byte, 0xFF and 0xFE, becomes its own U+FFFD (EF BF BD), so the save goes through
  // and the text loads back.
  EXPECT_EQ(loaded->Messages[0].Content, "Ausgabe \xEF\xBF\xBD\xEF\xBF\xBD Ende");
}

// This ID would reach two folders above sessionDir. All three calls refuse it with the same text,
// and not even the sessions folder gets created.
TEST_F(SessionTest, BadIdsAreRefusedBeforeAnyFileIsTouched) {
  Session s = newSession("/p");
  s.ID = "../../entkommen";
  for (const Error& err : {saveSession(s).error(), loadSession(s.ID).error(), deleteSession(s.ID).error()}) {
    EXPECT_EQ(err.text(), "ungültige Sitzungs-ID");
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "entkommen.json"));
  EXPECT_FALSE(std::filesystem::exists(sessionDir()));
}

TEST_F(SessionTest, UnreadableFilesGiveTheirErrorAndStayAsTheyAre) {
  auto missing = loadSession("123");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));

  struct Case {
    std::string text;
    std::string inError;
  };
  // Cases in order: cut-off JSON, a top-level array, a wrong type for title, for messages and for
  // a message's role, and a time that cannot be read. The error must name the field or the
  // problem.
  for (const Case& c : std::vector<Case>{{"{\"id\":\"1\",", "ungültiges JSON"},
                                         {"[]", "kein JSON-Objekt"},
                                         {R"({"title":5})", "\"title\""},
                                         {R"({"messages":"viele"})", "\"messages\""},
                                         {R"({"messages":[{"role":7}]})", "\"role\""},
                                         {R"({"updated":"gestern"})", "ungültiger Zeitpunkt"}}) {
    // The same ID is reused, so each case overwrites the file of the one before.
    writeRaw("124", c.text);
    auto loaded = loadSession("124");
    ASSERT_FALSE(loaded.has_value()) << c.text;
    EXPECT_TRUE(loaded.error().text().starts_with("Sitzung 124 ist beschädigt: ")) << loaded.error().text();
    EXPECT_NE(loaded.error().text().find(c.inError), std::string::npos) << loaded.error().text();
    // A failed load leaves the file byte for byte as it was.
    EXPECT_EQ(readFile(*sessionFile("124")), c.text);
  }
}

TEST_F(SessionTest, DeleteRemovesCheckpointsThenTheFile) {
  Session s = newSession("/p");
  ASSERT_TRUE(saveSession(s).has_value());
  const auto checkpoints = checkpointDir(s.ID);
  std::filesystem::create_directories(checkpoints / "blobs");
  std::ofstream(checkpoints / "index.json") << "[]";

  ASSERT_TRUE(deleteSession(s.ID).has_value());
  EXPECT_FALSE(std::filesystem::exists(checkpoints));
  EXPECT_FALSE(std::filesystem::exists(*sessionFile(s.ID)));

  // Once everything is gone, a second delete reports NotFound instead of succeeding.
  auto again = deleteSession(s.ID);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is(ErrorKind::NotFound));
}

// A session with no checkpoint folder is deleted without error.
TEST_F(SessionTest, DeleteWithoutCheckpointsStillRemovesTheFile) {
  Session s = newSession("/p");
  ASSERT_TRUE(saveSession(s).has_value());
  ASSERT_TRUE(deleteSession(s.ID).has_value());
  EXPECT_FALSE(std::filesystem::exists(*sessionFile(s.ID)));
}

TEST(SessionTimeTest, WrittenInTheLocalZoneWithTrimmedFraction) {
  const SessionTime noon = sys_days(2025y / March / 7) + 12h;
  struct Case {
    const char* zone;
    SessionTime t;
    std::string text;
  };
  // POSIX zone signs are reversed. "UTC+5" is five hours west, so 02:00 UTC on 1 January prints as
  // 21:00 on the previous day with -05:00. The fraction loses trailing zeros (500ms gives .5, 1ns
  // gives nine digits), and a zero offset prints as Z.
  for (const Case& c : std::vector<Case>{{"UTC0", noon + 500ms, "2025-03-07T12:00:00.5Z"},
                                         {"UTC-2", noon + 1ns, "2025-03-07T14:00:00.000000001+02:00"},
                                         {"<-0330>3:30", noon, "2025-03-07T08:30:00-03:30"},
                                         {"UTC+5", sys_days(2025y / January / 1) + 2h, "2024-12-31T21:00:00-05:00"}}) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(formatSessionTime(c.t), c.text) << c.zone;
    auto back = parseSessionTime(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(SessionTimeTest, ReadsEveryRfc3339FormAndRefusesTheRest) {
  const SessionTime noon = sys_days(2025y / March / 7) + 12h;
  struct Good {
    std::string text;
    SessionTime t;
  };
  // Lower-case t and z are accepted and offsets are subtracted: 13:30+01:30 is 12:00. Digits after
  // the ninth are dropped, and -00:00 means UTC.
  for (const Good& c : std::vector<Good>{{"2025-03-07T12:00:00Z", noon},
                                         {"2025-03-07t12:00:00z", noon},
                                         {"2025-03-07T13:30:00+01:30", noon},
                                         {"2025-03-07T12:00:00.1234567891Z", noon + 123456789ns},
                                         {"2025-03-07T12:00:00.25-00:00", noon + 250ms},
                                         {"1700-01-01T00:00:00Z", sys_days(1700y / January / 1)}}) {
    auto t = parseSessionTime(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, c.t) << c.text;
  }
  // Refused: a missing time or offset, month 13, 30 February, hour 24, a dot with no digits, a
  // one-digit offset hour, trailing text and the wrong date separator.
  for (const std::string bad : {"", "2025-03-07", "2025-03-07T12:00:00", "2025-13-07T12:00:00Z",
                                "2025-02-30T12:00:00Z", "2025-03-07T24:00:00Z", "2025-03-07T12:00:00.Z",
                                "2025-03-07T12:00:00+1:00", "2025-03-07T12:00:00Z ", "2025/03/07T12:00:00Z",
                                // Beyond what the clock holds: no overflow into a wrong time.
                                "1035-12-31T23:59:59Z", "2263-01-01T00:00:00Z", "9999-12-31T23:59:59-23:59"}) {
    auto t = parseSessionTime(bad);
    ASSERT_FALSE(t.has_value()) << bad;
    EXPECT_NE(t.error().text().find("ungültiger Zeitpunkt"), std::string::npos);
  }
}

}  // namespace
}  // namespace varnix
