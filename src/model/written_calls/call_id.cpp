/*
 * Joins the clock's current nanoseconds with the index, so calls numbered within one reply still
 * get distinct ids.
 */
#include "model/written_calls/call_id.h"

#include <chrono>

namespace varnix {

std::string newCallID(size_t index) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return "call_" + std::to_string(nanos) + "_" + std::to_string(index);
}

}  // namespace varnix
