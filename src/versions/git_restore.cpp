// Looking at a version and bringing one back.
#include "base/english.h"
#include "versions/git_problem.h"
#include "versions/git_repo.h"
#include "base/utf8.h"
#include "tools/git/git.h"

namespace varnix {

namespace {

// Bytes of patch read at most; longer patches are cut and marked.
constexpr size_t kPatchLimit = 200000;

// Accepts only full lowercase hex object names of 40 to 64 characters, so abbreviations, refs and
// anything starting with "-" are refused before reaching git.
bool validHash(const std::string& hash) {
  if (hash.size() < 40 || hash.size() > 64) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Result<std::string> repo::show(const std::string& hash) const {
  if (!validHash(hash)) return fail(std::string(kNoSuchVersion));
  // Only the beginning is ever shown; git stops once it is read.
  auto patch = runGitHead(context(), folder(), kGitLimit,
                          {"show", "--format=", "--patch", "--no-ext-diff", "--no-textconv", "--first-parent", hash,
                           "--", "."},
                          kPatchLimit);
  if (!patch) return fail(gitProblem(patch.error()));
  // A cut patch is trimmed by utf8Head to kPatchLimit and ends with kCutMark, so the viewer can
  // tell it is incomplete.
  if (patch->cut) return std::string(utf8Head(patch->text, kPatchLimit)) + std::string(kCutMark);
  return std::move(patch->text);
}

noteReply repo::restore(const std::string& hash) const {
  if (!validHash(hash)) return {"", Error(std::string(kNoSuchVersion))};
  // line() returns empty on any error, so an unknown commit is caught here before anything is
  // saved.
  const std::string subject = line({"log", "-1", "--format=%s", hash});
  if (subject.empty()) return {"", Error(std::string(kNoSuchVersion))};

  // The current state becomes a version first, so the restore can be undone; nothing to save is
  // not a failure.
  noteReply safety = save(std::string(inLanguage("Gesichert vor dem Zurückholen", "Saved before restoring")), "");
  if (safety.error && !nothingChanged(*safety.error)) return safety;

  // Restores index and working files together from that version, limited to the session folder.
  auto restored = git({"restore", "--source=" + hash, "--staged", "--worktree", "--", "."});
  if (!restored) {
    return {safety.note, Error::wrap("Das Zurückholen hat nicht ganz geklappt, dein letzter Stand ist aber als Version "
                                     "gesichert. Ist eine Datei in einem anderen Programm offen? %w",
                                     gitProblem(restored.error()))};
  }
  // A second version records the restored state; if it equals the current one, nothing-changed is
  // ignored.
  noteReply after = save(std::string(inLanguage("Zurückgeholt: ", "Restored: ")) + subject, "");
  if (after.error && !nothingChanged(*after.error)) return {safety.note, after.error};
  // The safety save's note (skipped large files or nested projects) reaches the user even on
  // success.
  return {safety.note, std::nullopt};
}

}  // namespace varnix
