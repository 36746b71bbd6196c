#pragma once
// The tool check_page: a page of the project opened in a headless browser,
// with its errors, console, text and a screenshot.
#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "tools/page/report.h"

namespace varnix {

class Toolbox;

inline constexpr std::chrono::seconds kPageCheckLimit{60};

// The browser program: chromium, google-chrome or microsoft-edge on the search path; "" when none.
std::string findBrowser();
// An existing regular file (no folder, link, pipe, socket or device).
bool fileExists(const std::string& path);
// http or https on localhost, 127.0.0.1 or ::1, without user information.
bool isLocalPage(std::string_view address);

// Opens `address` in a fresh browser with its own profile, waits, clicks,
// and collects what the page shows. The page stays on the origin of
// `address` and reaches nothing else on this machine or the home network.
// Script places below `root` are named by their path below it. The browser
// and everything it started are gone when this returns.
Result<PageFindings> inspectPage(const Context& ctx, const std::string& browser, const std::string& address,
                                 const std::string& click, std::chrono::milliseconds wait,
                                 std::string_view root = {});

// The tool: `path` is a project file or a local address; the screenshot
// joins the toolbox's pending pictures.
Result<std::string> checkPage(Toolbox& tb, const Context& ctx, std::string_view path, std::string_view click,
                              int64_t waitSeconds);

}  // namespace varnix
