#pragma once
// File outlines: the declarations of a file with their line numbers, a map
// of the files the model worked on that survives a compacted history.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"
#include "search/project_path.h"

namespace varnix {

inline constexpr size_t kOutlineMaxFileSize = 1'048'576;
inline constexpr size_t kOutlineMaxLineShown = 70;
inline constexpr size_t kOutlineMaxLength = 3000;
inline constexpr size_t kOutlinesMaxFiles = 4;
inline constexpr int64_t kOutlinesMinBudget = 300;

// A declaration: with up to four leading blanks and any modifiers, a
// function, class, interface, struct, enum, type, def, func, fn, impl or
// module; an arrow function or an upper-case list or object constant
// assigned with const, let or var; a Markdown heading of one to three "#";
// a separator comment of three or more "-" or "=".
inline constexpr std::string_view kDeclarationPattern =
    R"re(^(?:\s{0,4})(?:export\s+|default\s+|public\s+|private\s+|protected\s+|internal\s+|static\s+|async\s+|abstract\s+|pub\s+)*(?:function\b|class\b|interface\b|struct\b|enum\b|type\s+\w|def\s|func\b|fn\s|impl\b|module\b|(?:const|let|var)\s+[\w$]+\s*=\s*(?:async\s*)?(?:\([^)]*\)|[\w$]+)\s*=>|(?:const|let|var)\s+[A-Z][A-Z0-9_]+\s*=\s*[\[{]|#{1,3}\s|(?://|#|/\*)\s*[-=]{3,}))re";

// "path (N Zeilen)" and a line "  number: text" per declaration; once the
// text is longer than `limit`, "  …" ends it. Empty when the file is missing,
// outside the project, larger than 1 MiB, unreadable or binary.
std::string outline(const ResolvePath& resolve, std::string_view path, size_t limit);

// The outlines of the files the model most recently read, wrote or edited,
// newest first, joined with "\n", while fewer than four were taken and more
// than 300 bytes of `budget` are left.
std::string outlines(const ResolvePath& resolve, const std::vector<Message>& messages, int64_t budget);

}  // namespace varnix
