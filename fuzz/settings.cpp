// The settings file loaded from a real data folder, and saved and loaded again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/log.h"
#include "fuzz_check.h"
#include "store/config.h"

using namespace varnix;

namespace {

std::filesystem::path& home() {
  static std::filesystem::path dir;
  return dir;
}

void removeHome() {
  std::error_code ignored;
  std::filesystem::remove_all(home(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where the system offers it: a run writes the file a million times.
  std::error_code ec;
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  std::string dir = (base / "varnix-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  home() = dir;
  std::atexit(removeHome);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // Every broken file is reported; a million reports tell nothing.
  setLogLevel(LogLevel::Error);
  std::filesystem::create_directories(configPath().parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file(configPath(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const LoadedConfig loaded = loadConfig();
  fuzz::check(!loaded.config.Profiles.empty(), "loaded settings have a profile");
  if (loaded.problem) return 0;

  fuzz::check(saveConfig(loaded.config).has_value(), "loaded settings can be saved");
  const LoadedConfig again = loadConfig();
  fuzz::check(!again.problem, "saved settings load");
  fuzz::check(again.config == loaded.config, "settings save and load unchanged");
  return 0;
}
