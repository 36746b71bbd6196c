#pragma once
// The update question to the home service, asked for this system and kind of
// install, and the answer taken only when it fits them.
#include <string>

#include "account/install_kind.h"
#include "account/update_files.h"
#include "base/context.h"
#include "base/error.h"

namespace varnix {

// "linux" and the machine name as the system reports it ("x86_64").
std::string systemName();
std::string machineName();

// The question's address: the home address, "/konto/api/info" and the query
// with `arch`, `install` and `system`.
std::string offerAddress(const std::string& home, InstallKind kind);

// The offer when it is newer and plausible, and, where varnix installs it,
// names a file for this system that may be fetched; an empty offer otherwise.
Result<UpdateOffer> findUpdate(const Context& ctx, const std::string& home, InstallKind kind);

}  // namespace varnix
