#pragma once
// The conversation an agent keeps for its session, the summary standing in
// for its older part, and the requests built from both within the model's
// context. One mutex guards it all; it is never held while the model is
// called or `changed` runs, so the window can read the history during a turn.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/cut_point.h"
#include "base/context.h"
#include "base/error.h"
#include "common/message.h"
#include "common/profile.h"
#include "model/chat_types.h"

namespace varnix {

class Client;
class Toolbox;

inline constexpr std::string_view kSummaryHeader = "[Zusammenfassung des bisherigen Gesprächs, erstellt von der App]\n";
inline constexpr std::string_view kSummaryFooter =
    "\n\n[Hinweis der App: Alle Werkzeuge funktionieren, auch read_file. Steht oben etwas anderes, stimmt es nicht: "
    "Nur die App hat alte Ergebnisse gekürzt. Lies Dateien nicht noch einmal ganz. Such die Stelle für den nächsten "
    "Schritt (Zeilennummern oder search), lies nur diesen Abschnitt und ändere ihn gleich danach.]";

struct SummaryState {
  std::string summary;
  // Leading messages the summary replaces in requests.
  int64_t upTo = 0;
  bool operator==(const SummaryState&) const = default;
};

// Messages the history gained since a reader last looked.
struct HistoryTail {
  // Counts resets and summaries: a different one means the history was replaced.
  uint64_t generation = 0;
  // Index of the first message in `messages`.
  size_t from = 0;
  std::vector<Message> messages;
};

// Estimated context use for the window.
struct TokenUse {
  int64_t used = 0;
  // The profile's context size; 0 when unknown.
  int64_t size = 0;
  bool operator==(const TokenUse&) const = default;
};

class History {
 public:
  // `loaded` is repaired before use; `changed` runs outside the lock after
  // every appended message and every new summary (the session is stored then).
  explicit History(std::vector<Message> loaded = {}, std::function<void()> changed = {});

  History(const History&) = delete;
  History& operator=(const History&) = delete;

  std::vector<Message> Messages() const;
  // The messages from `from` on, when `generation` is still the history's
  // (it only grew since); otherwise all of them, from 0.
  HistoryTail since(uint64_t generation, size_t from) const;
  SummaryState Summary() const;
  // Replaces the history; a summary end outside 0..messages keeps no summary.
  void reset(std::vector<Message> messages, std::string summary, int64_t upTo);

  // A waiting note gains the text after one space; otherwise the text becomes the note.
  void setNote(std::string_view text);
  void clearNote();
  // The waiting note, which is cleared.
  std::string takeNote();
  // User messages the user wrote (not the application): the number of the last user request.
  int64_t userRequests() const;

  void add(Message m);

  double ratio() const;
  // Carries a ratio over, e.g. from the agent that sends an explorer.
  void setRatio(double ratio);
  // After a successful call that sent `sent` bytes (messages and definitions).
  void learn(int64_t sent, const Stats& stats);
  // After the server said the context is full: later budgets come out smaller.
  void lowerRatio();

  // Character budget of the history for a request with these definitions; 0 = no limit known.
  int64_t budget(const Profile& profile, const std::vector<ToolDef>& defs) const;

  // The next request before shortening: the system message with `systemText`,
  // the summary as a user message, the messages after the summary. Pictures
  // of tool results go only to profiles that see pictures (or the account).
  std::vector<Message> request(std::string_view systemText, const Profile& profile) const;
  // messagesSize(request(...)) without building it.
  int64_t requestSize(std::string_view systemText, const Profile& profile) const;
  TokenUse Usage(std::string_view systemText, const Profile& profile, const std::vector<ToolDef>& defs) const;

  CutPoint cutPoint(int64_t keep) const;
  // The amount to keep when a request of this size calls for a summary
  // before it is sent (above 85 % of the budget, with more than 15 % of
  // it to summarise when 35 % is kept); 0 when none is due.
  int64_t compactionKeep(std::string_view systemText, const Profile& profile, int64_t budget) const;

  // Summarises the history before the cut that keeps `keep` bytes, with a
  // copy of `client`. With a toolbox, outlines of the files used last are
  // added. On failure the summary stays as it was.
  Status Compact(const Context& ctx, int64_t keep, const Client& client, Toolbox* tools);

 private:
  void notifyChanged() const;
  // Appends messages [from, end) to `out` a slice at a time, taking the lock
  // for each slice only, so that a reader never waits for a whole long
  // history to be copied. Messages are only ever added at the end, so the
  // slices make one list; false when the history was replaced meanwhile.
  // Lock held: the sums below, counted afresh after the history or its summary changed.
  void recount();
  // Lock held: the size of the next request before shortening.
  int64_t sizeLocked(std::string_view systemText, bool pictures) const;
  bool copySlices(std::vector<Message>& out, size_t from, size_t end, uint64_t generation, bool pictures) const;

  std::function<void()> changed_;
  mutable std::mutex mu_;
  std::vector<Message> msgs_;
  std::string summary_;
  size_t upTo_ = 0;
  std::string note_;
  double ratio_;
  // Counts resets and summaries, so that a summary made of an outdated history is not installed.
  uint64_t generation_ = 0;
  // The messages after the summary: their size and the pictures in their tool
  // results, kept as they grow, so that the window's context meter costs the
  // same however long the session is.
  int64_t tailBytes_ = 0;
  int64_t tailToolPictures_ = 0;
};

// Pictures of tool results reach only models that take pictures.
bool seesPictures(const Profile& profile);

}  // namespace varnix
