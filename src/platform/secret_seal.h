#pragma once
// Secrets sealed for the current user: only this user can open them again.
// The text form is standard Base64, stored behind "dpapi:" in the settings.
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

Result<std::string> seal(std::string_view plain);
// Fails with "unlesbar" for a value that is not Base64 or empty; a damaged or
// foreign value fails too.
Result<std::string> unseal(std::string_view sealed);

}  // namespace varnix
