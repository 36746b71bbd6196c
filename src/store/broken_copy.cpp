/*
 * Writes a damaged store file's bytes to path + ".kaputt". Any entry already there is kept, except
 * an empty regular file, which counts as no copy and is written over.
 */
#include "store/broken_copy.h"

#include <sys/stat.h>

#include "base/atomic_write.h"
#include "base/log.h"

namespace varnix {

void keepBrokenCopy(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path copy = path.string() + ".kaputt";
  struct stat st {};
  if (::lstat(copy.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0)) {
    logLine(LogLevel::Warn, "Die Kopie " + copy.string() + " bleibt, die neue beschädigte Fassung wird nicht daneben gelegt");
    return;
  }
  if (auto written = writeAtomic(copy, bytes); !written) logLine(LogLevel::Warn, written.error().text());
}

}  // namespace varnix
