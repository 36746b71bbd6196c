#include "store/write_notes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/beneath.h"
#include "base/clean_path.h"
#include "base/json.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/temp_name.h"
#include "platform/data_dir.h"

namespace varnix {

namespace {

constexpr std::string_view kNoteEnd = ".note";
constexpr std::string_view kPartEnd = ".tmp";
// A note is a few hundred bytes; anything larger is not one of ours.
constexpr size_t kNoteLimit = 65536;

std::string randomHex(size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : randomBytes(bytes)) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

int writeAllBytes(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::optional<std::string> readNote(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kNoteLimit) return std::nullopt;
  }
}

struct noted {
  std::string root;
  std::string dir;
  uint64_t dirDev = 0;
  uint64_t dirIno = 0;
  std::string name;
  // Set once the file was created.
  std::optional<std::pair<uint64_t, uint64_t>> file;
};

std::optional<noted> parseNote(std::string_view text) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const json first = json::parse(text.substr(0, end), nullptr, false);
  if (!first.is_object()) return std::nullopt;
  noted n;
  try {
    n.root = first.at("root").get<std::string>();
    n.dir = first.at("dir").get<std::string>();
    n.dirDev = first.at("dirDev").get<uint64_t>();
    n.dirIno = first.at("dirIno").get<uint64_t>();
    n.name = first.at("name").get<std::string>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
  // A second line cut short by the crash counts as missing: nothing was written into the file yet.
  const std::string_view rest = text.substr(end + 1);
  const json second = json::parse(rest.substr(0, rest.find('\n')), nullptr, false);
  if (second.is_object() && second.contains("dev") && second.contains("ino") && second["dev"].is_number_unsigned() &&
      second["ino"].is_number_unsigned()) {
    n.file = std::make_pair(second["dev"].get<uint64_t>(), second["ino"].get<uint64_t>());
  }
  return n;
}

// Whether the file at `name` in `dirFd` is the one the note speaks of. Without
// its identity only an empty file of ours counts: the crash came before the
// first byte.
bool isNotedFile(int dirFd, const noted& n) {
  struct stat st {};
  if (::fstatat(dirFd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  if (n.file) return st.st_dev == n.file->first && st.st_ino == n.file->second;
  return st.st_size == 0 && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// Removes the file of one note whose writer is gone. False while the project
// cannot be reached for a passing reason; the note then stays for later.
bool removeNoted(const noted& n) {
  if (!isTempSiblingName(n.name) || n.name.find('/') != std::string::npos) return true;
  Fd root(::open(n.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return errno == ENOENT || errno == ENOTDIR;
  auto dir = openBeneath(root.get(), n.dir, O_PATH | O_DIRECTORY);
  if (!dir) return true;
  struct stat st {};
  if (::fstat(dir->get(), &st) != 0 || st.st_dev != n.dirDev || st.st_ino != n.dirIno) return true;
  if (isNotedFile(dir->get(), n) && ::unlinkat(dir->get(), n.name.c_str(), 0) != 0 && errno != ENOENT) {
    logLine(LogLevel::Warn, "Übrig gebliebene Datei " + n.name + " nicht entfernt: " + std::strerror(errno));
  }
  return true;
}

// One note of the folder `notesFd`: left alone while its writer holds it.
void clearNote(int notesFd, const std::string& entry, const std::string& wantRoot) {
  Fd fd(::openat(notesFd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (entry.ends_with(kPartEnd)) {
    // Never renamed: its writer died before it created anything.
    ::unlinkat(notesFd, entry.c_str(), 0);
    return;
  }
  const std::optional<std::string> text = readNote(fd.get());
  const std::optional<noted> n = text ? parseNote(*text) : std::nullopt;
  if (n && !wantRoot.empty() && cleanPath(n->root) != wantRoot) return;
  if (n && !removeNoted(*n)) return;
  ::unlinkat(notesFd, entry.c_str(), 0);
}

}  // namespace

std::filesystem::path writeNotesDir() { return dataDir() / "writes"; }

Result<WriteNote> WriteNote::before(const std::filesystem::path& root, std::string_view dir, int dirFd,
                                    std::string_view name) {
  const std::filesystem::path notes = writeNotesDir();
  std::error_code ec;
  std::filesystem::create_directories(notes, ec);
  if (ec) return fail(errnoError("Ordner " + notes.string() + " anlegen", ec.value()));
  struct stat st {};
  if (::fstat(dirFd, &st) != 0) return fail(errnoError("Ordner " + std::string(dir) + " lesen", errno));

  const std::string id = randomHex(8);
  const std::filesystem::path part = notes / (id + std::string(kPartEnd));
  const std::filesystem::path path = notes / (id + std::string(kNoteEnd));
  Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(errnoError("Datei " + part.string() + " schreiben", errno));
  ::flock(fd.get(), LOCK_EX);
  const json first{{"root", root.string()},
                   {"dir", std::string(dir)},
                   {"dirDev", static_cast<uint64_t>(st.st_dev)},
                   {"dirIno", static_cast<uint64_t>(st.st_ino)},
                   {"name", std::string(name)}};
  // No sync: the notes must outlast a killed program, which the page cache does.
  int err = writeAllBytes(fd.get(), first.dump() + "\n");
  if (err == 0 && ::rename(part.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(part.c_str());
    return fail(errnoError("Datei " + path.string() + " schreiben", err));
  }
  return WriteNote(std::move(fd), path);
}

void WriteNote::created(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const json second{{"dev", static_cast<uint64_t>(st.st_dev)}, {"ino", static_cast<uint64_t>(st.st_ino)}};
  // Without it a leftover is still removed while it is empty.
  if (const int err = writeAllBytes(fd_.get(), second.dump() + "\n"); err != 0) {
    logLine(LogLevel::Warn, "Notiz " + path_.string() + " ergänzen: " + std::strerror(err));
  }
}

WriteNote::~WriteNote() {
  // Removed while still locked, so that no cleaner reads it half gone.
  if (fd_) ::unlink(path_.c_str());
}

void clearWriteLeftovers(const std::filesystem::path& root) {
  const std::filesystem::path notes = writeNotesDir();
  Fd notesFd(::open(notes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!notesFd) return;
  std::vector<std::string> entries;
  {
    const int listFd = ::fcntl(notesFd.get(), F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return;
    DIR* list = ::fdopendir(listFd);
    if (list == nullptr) {
      ::close(listFd);
      return;
    }
    while (const dirent* e = ::readdir(list)) {
      const std::string_view name = e->d_name;
      if (name.ends_with(kNoteEnd) || name.ends_with(kPartEnd)) entries.emplace_back(name);
    }
    ::closedir(list);
  }
  const std::string wantRoot = root.empty() ? std::string() : cleanPath(root.string());
  for (const std::string& entry : entries) clearNote(notesFd.get(), entry, wantRoot);
}

}  // namespace varnix
