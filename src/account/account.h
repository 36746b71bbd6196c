#pragma once
// The hosted account and the update offer as the window sees them, and the
// checks of the home service's address.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace varnix {

struct AccountInfo {
  // An account key is present and the service was asked.
  bool In = false;
  std::string Name;
  // Plan or status title.
  std::string Title;
  // The credit as display text.
  std::string Credit;
  bool Low = false;
};

struct UpdateInfo {
  // Empty: nothing to install.
  std::string Version;
  // Megabytes of 1,000,000 bytes, rounded up.
  int64_t MB = 0;
  // Not empty: varnix cannot install it here, and this says how to get it.
  std::string Manual;
};

nlohmann::ordered_json toJson(const AccountInfo& a);
nlohmann::ordered_json toJson(const UpdateInfo& u);

// Scheme http or https, a host, no path, query or fragment; plain http only
// for localhost and loopback or private addresses.
Status checkHome(std::string_view address);

// The home address followed by `path`, or by "/en" + `path` when the English flag is on.
std::string homePage(std::string_view home, std::string_view path);

}  // namespace varnix
