#pragma once
// The patterns of one ignore file (".gitignore" syntax): "#" comments, "!"
// takes a path back in, a trailing "/" names folders only, a "/" at the start
// or inside ties the pattern to the file's folder, "*" "?" "[...]" stay within
// one name, "**" spans folders. The last pattern that matches decides.
// Matching runs in linear time however the patterns are written: a project's
// ignore file is as hostile as the rest of it.
#include <re2/set.h>

#include <memory>
#include <string_view>
#include <vector>

namespace varnix {

enum class IgnoreVerdict { None, Ignored, Included };

class IgnoreRules {
 public:
  // Lines that cannot be understood are left out, as git leaves them out.
  explicit IgnoreRules(std::string_view text);
  IgnoreRules(const IgnoreRules&) = delete;
  IgnoreRules& operator=(const IgnoreRules&) = delete;

  // `path` relative to the ignore file's folder, "/" between names.
  IgnoreVerdict judge(std::string_view path, bool folder) const;

 private:
  struct flags {
    bool negated;
    bool folderOnly;
  };
  std::vector<flags> patterns_;
  std::unique_ptr<re2::RE2::Set> set_;
};

}  // namespace varnix
