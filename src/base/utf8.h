#pragma once
// UTF-8 cuts that never split a character, repair, lower case, and the cut marks.
#include <cstdint>
#include <string>
#include <string_view>

namespace varnix {

inline constexpr std::string_view kCutMark = "\n… (gekürzt)";
inline constexpr std::string_view kMiddleCutMark = "\n… (Mitte gekürzt) …\n";
inline constexpr std::string_view kMiddleOmittedMark = "\n… (Mitte ausgelassen) …\n";
inline constexpr std::string_view kHeadCutMark = "… (Anfang gekürzt)\n";

// The longest prefix of at most `limit` bytes; an incomplete character at the cut is dropped.
std::string_view utf8Head(std::string_view s, size_t limit);
// The longest suffix of at most `limit` bytes that starts on a character boundary.
std::string_view utf8Tail(std::string_view s, size_t limit);

// `s` when it fits, else its head of `limit` bytes followed by "\n… (gekürzt)".
std::string cutEnd(std::string_view s, size_t limit);
// `s` when it fits, else "… (Anfang gekürzt)\n" followed by its tail of `limit` bytes.
std::string keepTail(std::string_view s, size_t limit);
// Head and tail joined by `mark` (one of the middle marks).
std::string joinHeadTail(std::string_view s, size_t head, size_t tail, std::string_view mark);

// The text up to its first line break; longer than `limit` bytes: its head + "…".
std::string firstLine(std::string_view s, size_t limit);

bool isValidUtf8(std::string_view s);
// Appends the code point, encoded; the caller passes one at most U+10FFFF.
void appendUtf8(std::string& out, uint32_t codePoint);
// Each run of invalid bytes becomes `replacement` (U+FFFD by default; "" drops them).
std::string toValidUtf8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");
// Length of an incomplete character at the end of `s` (0 to 3 bytes).
size_t incompleteTail(std::string_view s);

// Unicode simple lower case of every character; invalid bytes become U+FFFD.
std::string toLower(std::string_view s);
// Equal after Unicode simple case folding.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace varnix
