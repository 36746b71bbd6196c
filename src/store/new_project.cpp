/*
 * Turns the answers of the new-project dialog into a title, the texts of the notes file and the
 * README, and a folder name. Every text starts from the trimmed first line of its field: 80 bytes
 * at most for the name and 200 for each part. The title, the notes heading, the README heading and
 * the folder name therefore all come from the same cut name. The JSON functions connect the page's
 * record and the dialog's defaults.
 */
#include "store/new_project.h"

#include "base/trim.h"
#include "base/utf8.h"

namespace varnix {

namespace {

constexpr size_t kNameLimit = 80;
constexpr size_t kPartLimit = 200;

// Characters no folder name of a project may carry, so that the folder can be
// copied to any system and typed in any shell.
bool unwanted(unsigned char c) {
  // Bytes of 128 and up are not refused, so the UTF-8 bytes of non-ASCII letters stay in the name.
  return c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' ||
         c == '*';
}

std::string_view trimEnds(std::string_view s) {
  // Both ends lose spaces, dots and hyphens, including a hyphen that a run of unwanted characters
  // became at an edge: "?Plan." turns into "-Plan." and then "Plan".
  auto edge = [](char c) { return c == ' ' || c == '.' || c == '-'; };
  while (!s.empty() && edge(s.front())) s.remove_prefix(1);
  while (!s.empty() && edge(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string NewProject::title() const { return firstLine(trimSpace(Name), kNameLimit); }

std::string NewProject::notes(bool english) const {
  std::string out = "# " + title() + "\n\n";
  const std::pair<std::string_view, std::string_view> facts[] = {
      {english ? "Type" : "Art", trimSpace(Kind)},
      {english ? "Technology" : "Technik", trimSpace(Tech)},
      {english ? "What it is about" : "Worum es geht", trimSpace(About)},
  };
  // A fact is written only when its trimmed value is non-empty, so an unfilled field leaves no
  // bare label.
  for (const auto& [word, value] : facts) {
    if (!value.empty()) out += std::string(word) + ": " + std::string(value) + "\n\n";
  }
  // The heading for the parts appears only when at least one part was given.
  if (!Parts.empty()) {
    out += std::string("## ") + (english ? "What must be included" : "Das soll drin sein") + "\n\n";
    for (const std::string& part : Parts) out += "- " + firstLine(part, kPartLimit) + "\n";
    out += "\n";
  }
  out += english ? "The AI reads this file for every task. Change it when the project changes.\n"
                 : "Diese Datei liest die KI bei jedem Auftrag. Ändere sie, wenn sich am Projekt etwas ändert.\n";
  return out;
}

std::string NewProject::readme() const {
  const std::string_view about = trimSpace(About);
  // Falls back to the trimmed kind when there is no description; with neither, only the heading
  // and empty lines remain.
  return "# " + title() + "\n\n" + std::string(about.empty() ? trimSpace(Kind) : about) + "\n";
}

bool newProjectFromJson(const json& j, NewProject& out) {
  if (!j.is_object()) return false;
  // The && chain stops at the first read that fails, so members after it keep what `out` held
  // before.
  return readMember(j, "name", out.Name) && readMember(j, "parent", out.Parent) && readMember(j, "kind", out.Kind) &&
         readMember(j, "about", out.About) && readMember(j, "tech", out.Tech) &&
         readMember(j, "parts", out.Parts) && readMember(j, "readme", out.Readme) &&
         readMember(j, "mode", out.Mode);
}

nlohmann::ordered_json toJson(const NewProjectStart& start) {
  return {{"parent", start.Parent}, {"git", start.Git}, {"login", start.Login}, {"mode", start.Mode}};
}

Result<std::string> folderName(const std::string& name) {
  const std::string line = firstLine(trimSpace(name), kNameLimit);
  std::string replaced;
  replaced.reserve(line.size());
  // A whole run of unwanted characters becomes one hyphen: "a<>b" gives "a-b", not "a--b".
  for (size_t i = 0; i < line.size();) {
    if (!unwanted(static_cast<unsigned char>(line[i]))) {
      replaced += line[i++];
      continue;
    }
    while (i < line.size() && unwanted(static_cast<unsigned char>(line[i]))) ++i;
    replaced += '-';
  }
  // Names Windows reserves for devices (CON, NUL, LPT1, …) are ordinary names
  // here and stay allowed.
  const std::string_view folder = trimEnds(replaced);
  // Empty when the name held nothing but unwanted characters, spaces, dots and hyphens, e.g. "<>"
  // gives "-", which trimEnds removes.
  if (folder.empty()) return fail("Gib dem Projekt einen Namen.");
  return std::string(folder);
}

}  // namespace varnix
