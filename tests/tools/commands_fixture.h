#pragma once
// A toolbox on a fresh folder whose permission questions are answered by the test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/temp_dir.h"
#include "tools/background/background.h"
#include "tools/shell.h"
#include "tools/toolbox.h"

namespace varnix::testing {

struct ToolboxOnFolder {
  TempDir dir;
  Toolbox tb;
  std::function<PermAnswer(const PermRequest&)> answer = [](const PermRequest&) {
    return PermAnswer{Decision::Once, ""};
  };

  ToolboxOnFolder() {
    tb.Root = dir.path().string();
    tb.Shell = defaultShell();
    tb.Bg = std::make_shared<Background>();
    tb.Ask = [this](const PermRequest& r) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(r);
      }
      return answer(r);
    };
  }

  std::vector<PermRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::vector<PermRequest> requests_;
};

// The text of a tool result that must have succeeded, or of one that must have failed.
inline std::string ok(const Result<std::string>& r) {
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : std::string();
}

inline std::string err(const Result<std::string>& r) {
  EXPECT_FALSE(r) << *r;
  return r ? std::string() : r.error().text();
}

}  // namespace varnix::testing
