/*
 * Pages backward through a live session's view items, returning up to kItemWindow items that end
 * just before a given index.
 */
#include <algorithm>

#include "app/app.h"

namespace varnix {

Result<OlderItemsReply> App::OlderItems(const std::string& sid, int64_t before) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return fail(std::string(kNotLiveText));
  const std::vector<ViewItem>& all = items(*it->second);
  // Clamped to the list: a before of 0 or below returns no items and From 0, and a before past the
  // end counts back from the last item.
  const size_t end = static_cast<size_t>(std::clamp<int64_t>(before, 0, static_cast<int64_t>(all.size())));
  const size_t from = end > kItemWindow ? end - kItemWindow : 0;
  OlderItemsReply reply;
  reply.Items.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(end));
  reply.From = static_cast<int64_t>(from);
  return reply;
}

}  // namespace varnix
