#pragma once
// Every way a repository can make git start a program, and what varnix puts
// in its place, so that git run on its own never starts one. The repository
// is someone else's: its .git/config, config.worktree, every file they
// include, its hooks folder and its .gitattributes are written by whoever
// made the folder.
//
// On every call, whatever the repository holds:
//   core.fsmonitor=false            the fsmonitor hook
//   core.hooksPath=/dev/null        hooks of every kind (a path that holds no file)
//   protocol.ext.allow=never        "ext::" addresses are commands
//   submodule.recurse=false, fetch.recurseSubmodules=false,
//   push.recurseSubmodules=no, status.submoduleSummary=false,
//   diff.ignoreSubmodules=dirty     nested repositories bring settings of their own
//   --no-pager                      core.pager, pager.<command>
//   GIT_EDITOR=true                 core.editor
//   status, diff: --ignore-submodules=dirty      (no git started inside a submodule)
//   diff, show, log: --no-ext-diff --no-textconv
//   show, log: --no-show-signature               (log.showSignature starts gpg)
//   GIT_SEQUENCE_EDITOR=true unless the user set it   sequence.editor
//
// Where the repository's own settings name one, the user's value (system,
// global or command line) is set again after it, else a harmless one:
//   filter.<d>.clean, .smudge, .process   ""  (no filter)
//   filter.<d>.required                   false
//   diff.<d>.textconv, diff.<d>.command, diff.external    ""  (git refuses rather than runs)
//   merge.<d>.driver                      ""  (the merge fails rather than runs)
//   core.sshCommand                       ssh
//   core.askPass, core.alternateRefsCommand, gpg.ssh.defaultKeyCommand   ""
//   gpg.program, gpg.openpgp.program      gpg
//   gpg.x509.program                      gpgsm
//   gpg.ssh.program                       ssh-keygen
//   remote.<r>.uploadpack, .receivepack   the first value counts, so pull, fetch and
//                                         ls-remote get --upload-pack=git-upload-pack,
//                                         push --receive-pack=git-receive-pack
//   credential.helper, credential.<url>.helper   the list is emptied, the user's helpers added again
//   core.gitProxy                         GIT_PROXY_COMMAND="" (git then reads no setting)
//
// Left to git itself: uploadpack.packObjectsHook and safe.directory count
// only from the user's and the machine's settings. Tools git starts only on
// request (difftool, mergetool, web.browser, sendemail, interactive.diffFilter,
// submodule.<name>.update) are never requested.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace varnix {

struct GitSetting {
  std::string key;
  std::string value;
};

struct GitProgramsOff {
  // Set on git's command line in this order, after the fixed settings.
  std::vector<GitSetting> settings;
  // Set in git's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // The repository names the program a transfer starts on the other side,
  // which for a local address runs here.
  bool uploadPack = false;
  bool receivePack = false;
};

// The fixed settings of every call.
const std::vector<GitSetting>& gitAlwaysOff();

// The flags git gets for `command` right after its name.
std::vector<std::string> gitCommandFlags(std::string_view command, const GitProgramsOff& off);

// What the listing of `git config --show-scope -z --list` makes git run, and
// what replaces it. Fails when the repository names more programs than a
// command line carries.
Result<GitProgramsOff> gitProgramsOff(std::string_view listing);

}  // namespace varnix
