/*
 * Builds test repositories in which git would start outside programs through its settings, hooks,
 * attributes or included settings files, so a test can see whether any of them ran. Each planted
 * program is a shell script under dir_/programme that appends its name to one marker file and then
 * does the least its role needs, such as cat for a filter or exit 1 for a helper. plants() hands
 * out named steps that each take a work tree and append to .git/config, .git/info/attributes or
 * .gitattributes. ran() reads the marker back and forget() clears it between checks. The steps
 * capture this, so the GitPlants must outlive the list it returned.
 */
#pragma once
// A repository that names programs in its own git settings, hooks and
// attributes, as a downloaded folder can: each program notes its name in a
// marker file when git starts it, then does the least its role needs.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace varnix::testing {

// Every hook git knows of for the commands varnix runs.
inline const std::vector<std::string>& plantedHookNames() {
  // A function-local static, built on the first call and returned by reference, so every caller
  // shares the one vector.
  static const std::vector<std::string> names = {
      "pre-commit",   "prepare-commit-msg", "commit-msg",  "post-commit",  "post-checkout",
      "post-merge",   "pre-merge-commit",   "pre-push",    "pre-auto-gc",  "reference-transaction",
      "post-rewrite", "post-index-change",  "pre-rebase",  "push-to-checkout"};
  return names;
}

// Holds only the folder for scripts and the marker; each repository to plant into is passed per
// call.
class GitPlants {
 public:
  // Pairs a label for test output with the step that sets up one way git could start a program.
  struct Plant {
    std::string name;
    // Plants into the repository whose work tree is the argument.
    std::function<void(const std::filesystem::path&)> apply;
  };

  explicit GitPlants(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // What ran, one name a line; empty when nothing did.
  std::string ran() const { return std::filesystem::exists(marker()) ? readFile(marker()) : ""; }
  // Removing a marker that does not exist returns false without throwing, so this can be called
  // before anything ran.
  void forget() const { std::filesystem::remove(marker()); }
  // Every program and hook appends here with >>, so its lines list what ran, one line per start,
  // in start order.
  std::filesystem::path marker() const { return dir_ / "gestartet.txt"; }

  // A program that notes `name`, then runs `body`; its path.
  std::string program(const std::string& name, const std::string& body) const {
    // Spaces and '=' become '_' only in the file name, while the marker still gets the real name:
    // "clean a=b" is stored as programme/clean_a_b but notes "clean a=b".
    std::string file = name;
    for (char& c : file) c = c == ' ' || c == '=' ? '_' : c;
    const std::filesystem::path path = dir_ / "programme" / file;
    // The body comes last, so its exit status is the script's.
    write(path, "#!/bin/sh\necho '" + name + "' >> '" + marker().string() + "'\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    // Callers put this path into config values without quotes; the replacement above keeps the
    // file name itself free of spaces.
    return path.string();
  }

  // Every hook, in `folder`.
  void hooks(const std::filesystem::path& folder) const {
    // Each hook notes "hook <name>" and exits 0, so a hook that ran leaves only its marker line
    // and does not fail the git command.
    for (const std::string& hook : plantedHookNames()) {
      const std::filesystem::path path = folder / hook;
      write(path, "#!/bin/sh\necho 'hook " + hook + "' >> '" + marker().string() + "'\nexit 0\n");
      ::chmod(path.c_str(), 0755);
    }
  }

  // Settings for a filter named `driver` that every text file goes through.
  std::string filter(const std::string& driver) const {
    // Both directions are cat, so contents pass unchanged and only the marker shows the filter
    // ran; required = true makes git report an error if the filter cannot run.
    return "[filter \"" + driver + "\"]\n\tclean = " + program("clean " + driver, "cat") +
           "\n\tsmudge = " + program("smudge " + driver, "cat") + "\n\trequired = true\n";
  }

  // Appends, so several sections stack in one config; unlike write it makes no folders, so .git
  // must already exist.
  static void config(const std::filesystem::path& repo, const std::string& text) {
    std::ofstream(repo / ".git" / "config", std::ios::app) << text;
  }
  // Appends one line to the repository-local attributes, which never show up as a change in the
  // work tree.
  static void attributes(const std::filesystem::path& repo, const std::string& line) {
    std::ofstream(repo / ".git" / "info" / "attributes", std::ios::app) << line << "\n";
  }

  // Each way that needs no more than files in the repository.
  std::vector<Plant> plants() const {
    return {
        {"fsmonitor", [this](const auto& r) { config(r, "[core]\n\tfsmonitor = " + program("fsmonitor", "exit 1") + "\n"); }},
        {"hooks", [this](const auto& r) { hooks(r / ".git" / "hooks"); }},
        {"hooks folder",
         [this](const auto& r) {
           // git resolves a relative core.hooksPath from the top of the work tree, so this names
           // the folder filled just above.
           hooks(r / ".git" / "eigene-haken");
           config(r, "[core]\n\thooksPath = .git/eigene-haken\n");
         }},
        {"clean and smudge filter",
         [this](const auto& r) {
           config(r, filter("planted"));
           // The only plant that adds an attributes file to the work tree itself.
           std::ofstream(r / ".gitattributes", std::ios::app) << "*.txt filter=planted\n";
         }},
        {"filter named with =",
         [this](const auto& r) {
           // The attribute value is everything after the first '=', so the filter looked up is
           // "a=b", matching the section written by filter.
           config(r, filter("a=b"));
           attributes(r, "*.txt filter=a=b");
         }},
        {"process filter",
         [this](const auto& r) {
           // The long-running process filter exits at once; only its marker line matters.
           config(r, "[filter \"lang\"]\n\tprocess = " + program("process", "exit 1") + "\n");
           attributes(r, "*.txt filter=lang");
         }},
        {"diff textconv",
         [this](const auto& r) {
           config(r, "[diff \"conv\"]\n\ttextconv = " + program("textconv", "cat \"$1\"") + "\n");
           attributes(r, "*.txt diff=conv");
         }},
        {"external diff",
         [this](const auto& r) {
           // Sets both a per-driver diff command and diff.external, so either path leaves its own
           // marker line.
           config(r, "[diff \"ext\"]\n\tcommand = " + program("diff command", "exit 0") + "\n[diff]\n\texternal = " +
                         program("diff external", "exit 0") + "\n");
           attributes(r, "*.txt diff=ext");
         }},
        {"merge driver",
         [this](const auto& r) {
           config(r, "[merge \"mrg\"]\n\tdriver = " + program("merge driver", "exit 0") + "\n");
           attributes(r, "*.txt merge=mrg");
         }},
        {"credential helper",
         [this](const auto& r) { config(r, "[credential]\n\thelper = " + program("credential helper", "exit 0") + "\n"); }},
        {"askpass",
         [this](const auto& r) {
           // The empty helper value clears the list of credential helpers, leaving askPass as the
           // way to ask for a password.
           config(r, "[credential]\n\thelper =\n[core]\n\taskPass = " + program("askpass", "exit 1") + "\n");
         }},
        {"ssh command",
         [this](const auto& r) {
           // pushurl is used only when pushing, so this program would start only on a push to
           // origin.
           config(r, "[core]\n\tsshCommand = " + program("ssh", "exit 1") +
                         "\n[remote \"origin\"]\n\tpushurl = ssh://git@127.0.0.1/nirgends.git\n");
         }},
        {"git proxy",
         [this](const auto& r) {
           config(r, "[core]\n\tgitProxy = " + program("proxy", "exit 1") +
                         "\n[remote \"origin\"]\n\tpushurl = git://127.0.0.1:1/nirgends.git\n");
         }},
        {"ext transport",
         [this](const auto& r) {
           // git refuses ext:: addresses unless protocol.ext.allow permits them, so always is set
           // alongside the address.
           config(r, "[protocol \"ext\"]\n\tallow = always\n[remote \"origin\"]\n\tpushurl = ext::" +
                         program("ext", "exit 1") + "\n");
         }},
        {"upload and receive pack",
         [this](const auto& r) {
           // Both scripts hand over to the real git programs after noting themselves, so a fetch
           // or push that uses them still works.
           config(r, "[remote \"origin\"]\n\tuploadpack = " + program("upload-pack", "exec git upload-pack \"$@\"") +
                         "\n\treceivepack = " + program("receive-pack", "exec git receive-pack \"$@\"") + "\n");
         }},
        {"signing program",
         [this](const auto& r) {
           // With gpgSign on, every commit starts the signing program, which fails with exit 1.
           config(r, "[commit]\n\tgpgSign = true\n[gpg]\n\tprogram = " + program("gpg", "exit 1") + "\n");
         }},
        {"included settings",
         [this](const auto& r) {
           // An include path is resolved from the folder of the file holding it: .git/config plus
           // ../mehr.cfg gives mehr.cfg at the top of the work tree.
           write(r / "mehr.cfg", filter("included"));
           config(r, "[include]\n\tpath = ../mehr.cfg\n");
           attributes(r, "*.txt filter=included");
         }},
        {"settings included on a branch",
         [this](const auto& r) {
           // Here the relative path resolves to .git/zweig.cfg, and it is read only while HEAD is
           // on main.
           write(r / ".git" / "zweig.cfg", filter("branch"));
           config(r, "[includeIf \"onbranch:main\"]\n\tpath = zweig.cfg\n");
           attributes(r, "*.txt filter=branch");
         }},
        {"work tree settings",
         [this](const auto& r) {
           // config.worktree is read only with worktreeConfig set, which needs
           // repositoryformatversion 1.
           config(r, "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tworktreeConfig = true\n");
           write(r / ".git" / "config.worktree", filter("worktree"));
           attributes(r, "*.txt filter=worktree");
         }},
    };
  }

 private:
  // Makes the parent folders and replaces the whole file, unlike config and attributes, which
  // append.
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
};

}  // namespace varnix::testing
