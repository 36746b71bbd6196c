#pragma once
// What the pilot reads in the user's and the model's words: "go on",
// "shall I go on?", "I will now …", and where a reply's last sentence starts.
#include <string>
#include <string_view>

namespace varnix {

// The user's message, trimmed, says to go on ("weiter", "mach weiter", "ok, fahr fort").
bool continuePattern(std::string_view text);
// The sentence only asks whether to go on ("Soll ich weitermachen?", "Shall I proceed?").
bool goAheadQuestion(std::string_view sentence);
// The sentence announces an action instead of doing it ("Ich werde jetzt …", "Let me …").
bool announcement(std::string_view sentence);

// The last line of the trimmed text without the marks around it (space,
// tab, * _ ` # > -, quotes and brackets).
std::string lastLine(std::string_view text);
// The part after the last sentence end (".", "!", "?" or "…" and white
// space); the whole text when there is none.
std::string_view lastSentence(std::string_view text);

}  // namespace varnix
