// The toolbox's path, write and picture services shared by the tools.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "search/walk.h"
#include "store/checkpoints.h"
#include "tools/paths.h"
#include "tools/pictures/pictures.h"
#include "tools/toolbox.h"

namespace varnix {

Result<std::string> Toolbox::resolve(std::string_view path) const {
  auto resolved = varnix::resolve(Root, path);
  if (!resolved) return fail(resolved.error());
  return resolved->string();
}

std::string Toolbox::rel(const std::string& absolute) const { return varnix::rel(Root, absolute); }

BeneathPath Toolbox::beneath(const std::string& absolute) const { return beneathOf(Root, absolute); }

Status Toolbox::put(const std::string& absolute, std::optional<std::string_view> bytes) {
  const std::string relative = rel(absolute);
  Status written = Checkpoints ? Checkpoints->apply(static_cast<int>(turn()), relative, beneath(absolute), bytes)
                               : putFile(beneath(absolute), bytes);
  if (!written) return written;
  if (OnFile) OnFile(relative);
  return {};
}

void Toolbox::addPic(std::string address) {
  std::lock_guard lock(mu_);
  pics_.push_back(std::move(address));
}

std::vector<std::string> Toolbox::takePics() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.swap(pics_);
  return out;
}

Result<std::string> Toolbox::readPicture(const std::string& absolute) {
  return varnix::readPicture(Root, absolute, [this](std::string address) { addPic(std::move(address)); });
}

Result<std::string> Toolbox::withPictures(const std::function<Result<std::string>()>& tool) {
  using FileClock = std::chrono::system_clock;
  const auto since = FileClock::now() - std::chrono::milliseconds(50);
  Result<std::string> result = tool();
  if (!result) return result;

  struct Candidate {
    std::string path;
    struct timespec mtime;
  };
  std::vector<Candidate> found;
  int visited = 0;
  const auto sinceNs = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
  walk(Root, [&](std::string_view path, std::string_view name) {
    ++visited;
    if (isPicture(name)) {
      struct stat st {};
      const std::string p(path);
      if (::stat(p.c_str(), &st) == 0 && st.st_size > 0 &&
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec >= sinceNs) {
        found.push_back({p, st.st_mtim});
      }
    }
    return visited < 20000 && found.size() < 4;
  });
  if (found.empty() || found.size() >= 4) return result;

  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  std::string shown;
  for (const Candidate& c : found) {
    auto pic = picture(beneath(c.path));
    if (!pic) continue;
    addPic(std::move(pic->dataUrl));
    if (!shown.empty()) shown += ", ";
    shown += rel(c.path);
  }
  if (!shown.empty()) *result += "\n(Neue Bilder, der Nutzer sieht sie schon im Chat: " + shown + ")";
  return result;
}

}  // namespace varnix
