/*
 * Stores the language switch in an atomic, so any thread may read or change it.
 */
#include "base/english.h"

#include <atomic>

namespace varnix {

namespace {
std::atomic<bool> englishOn{false};
}

bool english() { return englishOn.load(); }
void setEnglish(bool on) { englishOn.store(on); }

}  // namespace varnix
