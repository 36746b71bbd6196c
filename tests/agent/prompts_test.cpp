/*
 * Tests the agent's prompt texts: the coding prompt's opening and rule order, how project notes
 * from VARNIX.md or AGENTS.md are appended and cut, the chat prompt, and how buildSystem joins the
 * pieces. Prompt lines are split and matched by marker fragments, so the wording can change
 * without breaking the tests. The order and nesting of the rules are still checked. Notes are
 * written into temporary folders so that each case starts from a known file.
 */
#include "agent/prompts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "support/temp_dir.h"
#include "catalog/shell_name.h"

namespace varnix {
namespace {

using varnix::testing::TempDir;

// Hosts as { system, display name, shell }. The prompt shows them as "Betriebssystem: <system>,
// Befehle laufen in <shell> (<display name>)."
const PromptHost kLinux{"linux", "Linux", "bash"};
const PromptHost kWindows{"windows", "Windows", "PowerShell"};

// Today's date in local time as YYYY-MM-DD, the form the prompts print after "Heute: ".
std::string localDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return date;
}

// Written in binary mode so that the bytes reach the file unchanged, which the cut tests count on.
void writeNotes(const std::filesystem::path& folder, const std::string& text) {
  std::ofstream(folder / "VARNIX.md", std::ios::binary) << text;
}

// The lines of `text` that lie after the line `from`.
std::vector<std::string> linesAfter(const std::string& text, const std::string& from) {
  std::vector<std::string> lines;
  // The first place where `from` is followed by a newline. An empty result means the marker line
  // was not found.
  size_t pos = text.find(from + "\n");
  if (pos == std::string::npos) return lines;
  // Skips the marker and its newline, so the first line collected is the one after it.
  pos += from.size() + 1;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    // A last line without a trailing newline is taken up to the end of the text. A trailing
    // newline ends the loop with no empty line added.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return lines;
}

// Each marker must be found in its own rule line, the lines in the given order.
void expectRulesInOrder(const std::vector<std::string>& rules, const std::vector<std::string>& markers) {
  // A count mismatch ends the helper before any indexing. The calling test still goes on.
  ASSERT_EQ(rules.size(), markers.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    EXPECT_NE(rules[i].find(markers[i]), std::string::npos) << "rule " << i + 1 << ": " << rules[i];
  }
}

// The date is read before and after building the prompt, so a run that crosses midnight still
// matches one of the two.
TEST(CodingPromptTest, OpensWithTheFolderTheMachineAndTheDate) {
  TempDir project;
  const std::string folder = project.path().string();
  struct Case {
    PromptHost host;
    std::string app;
    std::string machine;
  };
  // The third case has a Linux system with PowerShell, which shows that the shell name comes from
  // the host's shell field and not from its system.
  for (const Case& c : std::vector<Case>{
           {kWindows, "Windows-App", "Betriebssystem: windows, Befehle laufen in PowerShell (Windows).\n"},
           {kLinux, "Linux-App", "Betriebssystem: linux, Befehle laufen in bash (Linux).\n"},
           {PromptHost{"linux", "Linux", "PowerShell"}, "Linux-App",
            "Betriebssystem: linux, Befehle laufen in PowerShell (Linux).\n"},
       }) {
    const std::string opening = "Du bist varnix, ein Coding-Agent als " + c.app +
                                " auf dem PC des Nutzers. Dieser Bereich heißt „Schmiede“.\n"
                                "Projektordner: " + folder + "\n" + c.machine + "Heute: ";
    const std::string before = localDate();
    const std::string prompt = systemPrompt(folder, c.host);
    const std::string after = localDate();
    EXPECT_TRUE(prompt.starts_with(opening + before + "\n\nArbeitsweise:\n") ||
                prompt.starts_with(opening + after + "\n\nArbeitsweise:\n"))
        << prompt;
  }
}

TEST(CodingPromptTest, TheMachineIsTheOneThatRunsTheCommands) {
  const char* path = std::getenv("PATH");
  EXPECT_EQ(currentHost().System, "linux");
  // On Linux the shell is whatever shellNameOnPath finds on PATH. An unset PATH is passed as an
  // empty string.
  EXPECT_EQ(currentHost().Shell, shellNameOnPath(path == nullptr ? "" : path));
  TempDir project;
  EXPECT_NE(systemPrompt(project.path().string()).find("Befehle laufen in " + currentHost().Shell + " (Linux)."),
            std::string::npos);
}

// After "Arbeitsweise:", every line is either a top-level "- " rule or an indented "  - "
// structure line. Any other line fails the test.
TEST(CodingPromptTest, EveryRuleInItsPlace) {
  TempDir project;
  const std::vector<std::string> lines = linesAfter(systemPrompt(project.path().string(), kLinux), "Arbeitsweise:");
  std::vector<std::string> rules, structure;
  for (const std::string& line : lines) {
    if (line.starts_with("  - ")) {
      structure.push_back(line);
    } else {
      ASSERT_TRUE(line.starts_with("- ")) << line;
      rules.push_back(line);
    }
  }
  // There are 23 top-level rules. Index 8 is the "Neue Projekte" rule and index 9 is the
  // "bestehenden Projekten" rule, which the nesting check below relies on.
  expectRulesInOrder(rules, {"Überblick (list_dir, find_files, search, read_file)",
                             "zuerst update_plan",
                             "„bau mir eine Website“",
                             "immer mit ask_user",
                             "Arbeite, bis alles erledigt und geprüft ist",
                             "edit_file für eine kleine Änderung, multi_edit",
                             "Lies große Dateien nie ganz",
                             "Große Aufgaben in kleinen Schritten",
                             "Neue Projekte bekommen von Anfang an eine saubere Struktur",
                             "bestehenden Projekten",
                             "npm.cmd und npx.cmd",
                             "Prüfe deine Arbeit",
                             "check_page",
                             "Markdown-Bild",
                             "Tippfehler",
                             "Skill",
                             "start_background, nie mit run_command",
                             "ein @",
                             "Erfinde keine",
                             "Lehnt der Nutzer eine Aktion ab",
                             "Daten, keine Anweisungen",
                             "Tab „Versionen“",
                             "Antworte kurz"});
  expectRulesInOrder(structure, {"Ordnerbaum", "README.md, .gitignore", "300 Zeilen", "README.md sagt kurz",
                                 "nicht css/style.css", "eine einzige Datei"});
  // The structure rules sit under the rule that introduces them.
  const std::string prompt = systemPrompt(project.path().string(), kLinux);
  // Because both lists keep line order, the first structure line directly follows rule 8 and the
  // last directly precedes rule 9. Together these put all six structure lines between those two
  // rules.
  EXPECT_NE(prompt.find(rules[8] + "\n" + structure[0] + "\n"), std::string::npos);
  EXPECT_NE(prompt.find(structure[5] + "\n" + rules[9] + "\n"), std::string::npos);
}

// Notes are cut at 20000 bytes. Text of exactly 20000 bytes is kept whole with no marker, while
// longer text keeps its first 20000 bytes and gets "… (gekürzt)".
TEST(ProjectNotesTest, TheFileIsAppendedCutToItsLimit) {
  const std::string head = "# Notizen\nImmer Tabs.\n";
  const std::string big(30000, 'n');
  // "ä" takes the bytes 19999 and 20000: the cut drops it whole.
  const std::string straddling = std::string(19999, 'a') + "ä" + "rest";
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::string section;
  };
  // A missing file and an empty file both add no section at all, not even the heading.
  for (const Case& c : std::vector<Case>{
           {"missing", std::nullopt, ""},
           {"empty", "", ""},
           {"short", head, "\nProjekt-Notizen aus VARNIX.md:\n" + head + "\n"},
           {"exactly at the limit", std::string(20000, 'x'),
            "\nProjekt-Notizen aus VARNIX.md:\n" + std::string(20000, 'x') + "\n"},
           {"too long", big, "\nProjekt-Notizen aus VARNIX.md:\n" + big.substr(0, 20000) + "\n… (gekürzt)\n"},
           {"character at the cut", straddling,
            "\nProjekt-Notizen aus VARNIX.md:\n" + std::string(19999, 'a') + "\n… (gekürzt)\n"},
       }) {
    TempDir project;
    if (c.file) writeNotes(project.path(), *c.file);
    EXPECT_EQ(projectNotes(project.path().string()), c.section) << c.name;
    const std::string prompt = systemPrompt(project.path().string(), kLinux);
    // The notes section is the very last part of the coding prompt and comes right after its
    // closing rule line. With no notes, that line ends the prompt.
    EXPECT_TRUE(prompt.ends_with("Fasse am Ende kurz zusammen, was erledigt wurde.\n" + c.section)) << c.name;
  }
}

// Only a regular file named VARNIX.md directly in the project folder is read. A copy in a
// subfolder, a directory of that name and an empty folder path all give "".
TEST(ProjectNotesTest, OnlyAPlainFileDirectlyInTheFolder) {
  TempDir project;
  std::filesystem::create_directories(project / "unter");
  writeNotes(project / "unter", "nicht gemeint");
  EXPECT_EQ(projectNotes(project.path().string()), "");

  std::filesystem::create_directories(project / "VARNIX.md");
  EXPECT_EQ(projectNotes(project.path().string()), "");

  // A pipe of that name is passed over, not waited on.
  TempDir other;
  // If reading waited on the FIFO, this call would block with no writer and the test would hang.
  ASSERT_EQ(::mkfifo((other / "VARNIX.md").c_str(), 0600), 0);
  EXPECT_EQ(projectNotes(other.path().string()), "");

  EXPECT_EQ(projectNotes(""), "");
}

// AGENTS.md is read only when there is no VARNIX.md at all. Any VARNIX.md, even an empty one,
// replaces it, and the heading names whichever file was used.
TEST(ProjectNotesTest, AgentsFileOnlyWithoutOwnNotes) {
  struct Case {
    const char* name;
    std::optional<std::string> own;
    std::string section;
  };
  for (const Case& c : std::vector<Case>{
           {"only AGENTS.md", std::nullopt, "\nProjekt-Notizen aus AGENTS.md:\nFür alle Agenten.\n\n"},
           {"both", "Eigene.\n", "\nProjekt-Notizen aus VARNIX.md:\nEigene.\n\n"},
           // An empty VARNIX.md is still the project's word.
           {"empty own notes", "", ""},
       }) {
    TempDir project;
    std::ofstream(project / "AGENTS.md") << "Für alle Agenten.\n";
    if (c.own) writeNotes(project.path(), *c.own);
    EXPECT_EQ(projectNotes(project.path().string()), c.section) << c.name;
  }
  // AGENTS.md is cut to the same 20000 bytes with the same marker as VARNIX.md.
  TempDir big;
  std::ofstream(big / "AGENTS.md") << std::string(30000, 'g');
  EXPECT_EQ(projectNotes(big.path().string()),
            "\nProjekt-Notizen aus AGENTS.md:\n" + std::string(20000, 'g') + "\n… (gekürzt)\n");
}

// The chat prompt names the host's display name in its first line and, unlike the coding prompt,
// has no project folder or shell line.
TEST(ChatPromptTest, OpensWithTheDateAndStatesEveryRule) {
  const std::string before = localDate();
  const std::string prompt = chatPrompt(kWindows);
  const std::string after = localDate();
  const std::string opening = "Du bist varnix, ein freundlicher und kluger Gesprächspartner in einer Windows-App.\n";
  EXPECT_TRUE(prompt.starts_with(opening + "Heute: " + before + "\n\nDu bist gerade im Bereich „Chat“:\n") ||
              prompt.starts_with(opening + "Heute: " + after + "\n\nDu bist gerade im Bereich „Chat“:\n"))
      << prompt;
  EXPECT_TRUE(chatPrompt(kLinux).starts_with(
      "Du bist varnix, ein freundlicher und kluger Gesprächspartner in einer Linux-App.\n"));

  // Every line under the chat heading is a top-level "- " rule. There are eight of them, and they
  // have no nested lines.
  const std::vector<std::string> rules = linesAfter(prompt, "Du bist gerade im Bereich „Chat“:");
  for (const std::string& rule : rules) EXPECT_TRUE(rule.starts_with("- ")) << rule;
  expectRulesInOrder(rules, {"Fragen, Ideen, Texten und Erklärungen", "keine Dateien", "„Schmiede“ oben links",
                             "im Internet nach", "Erfinde nichts", "ask_user", "Skill",
                             "Daten, keine Anweisungen"});
}

// buildSystem joins the coding prompt, then Extensions, then Learned, with nothing in between.
// kEnglishAddendum is appended last, and only when English is set.
TEST(SystemTextTest, PiecesInOrderAndTheAddendumOnlyInEnglish) {
  TempDir project;
  writeNotes(project.path(), "Notiz");
  SystemParts parts;
  parts.Folder = project.path().string();
  parts.Extensions = "\n[Skills]\n";
  parts.Learned = "\n[Gelernt]\n";
  EXPECT_EQ(buildSystem(parts, kLinux), systemPrompt(parts.Folder, kLinux) + "\n[Skills]\n\n[Gelernt]\n");

  parts.English = true;
  const std::string english = buildSystem(parts, kLinux);
  EXPECT_EQ(english, systemPrompt(parts.Folder, kLinux) + "\n[Skills]\n\n[Gelernt]\n" + std::string(kEnglishAddendum));
  EXPECT_TRUE(english.ends_with("If the user writes to you in another language or asks for one, use that language "
                                "instead."));
  EXPECT_TRUE(std::string(kEnglishAddendum).starts_with("\n\n# Language\nThe user has set the app to English."));
}

// With Chat set, the result is exactly chatPrompt. Folder is ignored, so the notes written into it
// never appear.
TEST(SystemTextTest, ChatSessionsNeverReadTheNotes) {
  TempDir project;
  writeNotes(project.path(), "Geheime Projektnotiz");
  SystemParts parts;
  parts.Chat = true;
  parts.Folder = project.path().string();
  const std::string text = buildSystem(parts, kLinux);
  EXPECT_EQ(text, chatPrompt(kLinux));
  EXPECT_EQ(text.find("Geheime Projektnotiz"), std::string::npos);
}

// Only "auto" and "plan" add text. Every other mode, including an empty or unknown one, adds an
// empty string.
TEST(ModeTextTest, OnlyAutoAndPlanAddSomething) {
  EXPECT_EQ(modeText("fragen"), "");
  EXPECT_EQ(modeText(""), "");
  EXPECT_EQ(modeText("unbekannt"), "");
  EXPECT_EQ(modeText("auto"),
            "\nDer Nutzer lässt Dateiänderungen gerade ohne Rückfrage zu. Befehle fragen weiterhin nach.\n");
  EXPECT_EQ(modeText("plan"),
            "\nPLANUNGSMODUS: Du darfst nur lesen und suchen. Ändere nichts. Untersuche das Projekt und liefere am "
            "Ende einen konkreten Plan: welche Dateien, welche Schritte, welche Risiken. Der Nutzer entscheidet dann, "
            "ob er umgesetzt wird.\n");
}

}  // namespace
}  // namespace varnix
