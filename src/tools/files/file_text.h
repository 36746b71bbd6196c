#pragma once
// Small facts about file contents shared by the file tools.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/beneath.h"
#include "base/error.h"
#include "base/text_bytes.h"

namespace varnix {

// "512 B", "1.5 KB", "3.2 MB".
std::string humanSize(int64_t bytes);

// Lines of a text; a final line break does not start another line.
int countLines(std::string_view text);

// A failure to open a file the model named, told with the path as the model gave it.
Error toolFileError(std::string_view given, const Error& opening);

// The stale-file check before a change is written: the file must still hold
// `before` when it `existed`, and still be unreadable when it did not.
Status unchanged(const BeneathPath& file, std::string_view before, bool existed);

}  // namespace varnix
