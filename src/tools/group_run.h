#pragma once
// Runs a program in a process group of its own until it ends, or until the
// context ends and the whole group is killed.
#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace varnix {

struct GroupEnd {
  int code = -1;
  // The context ended first and the group was killed.
  bool killed = false;
};

// A program that ended by itself leaves what it detached running. On return
// the output has reached the callbacks of `spec`; what a detached process
// still writes after its `outputWait` is not read, and is no failure.
Result<GroupEnd> runToEnd(const Context& ctx, ProcessSpec spec);

}  // namespace varnix
