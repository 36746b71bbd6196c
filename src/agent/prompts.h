#pragma once
// The system prompts that steer the model: the coding area's with the
// project notes, the chat area's, the texts of the permission modes and the
// English addendum, and the agent's system text put together from them.
#include <string>
#include <string_view>

namespace varnix {

// The machine the commands run on, as the prompts name it.
struct PromptHost {
  // "linux" or "windows".
  std::string System;
  // "Linux" or "Windows".
  std::string SystemName;
  // The shell that runs the commands: "bash" or "PowerShell".
  std::string Shell;
};

// This machine, with the shell the command tools really start.
const PromptHost& currentHost();

inline constexpr std::string_view kNotesFile = "VARNIX.md";
inline constexpr std::string_view kSharedNotesFile = "AGENTS.md";
inline constexpr size_t kNotesLimit = 20000;

// The coding prompt for a project folder, with the notes of its "VARNIX.md".
std::string systemPrompt(const std::string& folder, const PromptHost& host = currentHost());
std::string chatPrompt(const PromptHost& host = currentHost());

// The notes section from "VARNIX.md" directly in the folder; empty when the
// file is missing, unreadable or empty.
std::string projectNotes(const std::string& folder);

// The text added after the system text for a permission mode; empty for
// "fragen" and anything unknown.
std::string_view modeText(std::string_view mode);

inline constexpr std::string_view kEnglishAddendum =
    "\n\n# Language\nThe user has set the app to English. Write everything the user reads in English: answers, "
    "questions and options of ask_user, the steps of update_plan, plans, README files, comments and texts in the "
    "code. If the user writes to you in another language or asks for one, use that language instead.";

// What an agent's system text is made of; the caller knows the session and
// brings the texts of other parts.
struct SystemParts {
  bool Chat = false;
  // The project folder of a coding-area session.
  std::string Folder;
  // The known skills and plugins, as their prompt text.
  std::string Extensions;
  // What was learned about the folder.
  std::string Learned;
  // The interface language is English.
  bool English = false;
};

// Base prompt, skills and plugins, learned experience, and the English
// addendum when asked for, in that order. The mode text is not part of it:
// it is added to every request.
std::string buildSystem(const SystemParts& parts, const PromptHost& host = currentHost());

}  // namespace varnix
