/*
 * Asks the home service whether an update exists and keeps the offer only if it passes every
 * check. offerAddress builds the question from the machine architecture, the install kind word and
 * the system name. findUpdate returns an empty offer, meaning nothing to install, in several
 * cases: the version is not newer, the size or checksum length is out of range, the answer names
 * another system or architecture, or an installable kind gets a file it cannot use or may not
 * fetch.
 */
#include "account/update_offer.h"

#include <sys/utsname.h>

#include <array>

#include "base/utf8.h"
#include "base/version.h"
#include "model/home_call.h"

namespace varnix {

namespace {

constexpr int64_t kLargestUpdate = 209715200;

// Files other systems install; a service that does not know the question's
// parameters offers one of these.
constexpr std::array<std::string_view, 10> kForeignEndings = {".exe", ".msi", ".deb", ".rpm", ".dmg",
                                                              ".pkg", ".zip", ".gz",  ".xz",  ".bz2"};

std::string fileName(const std::string& address) {
  std::string path = address.substr(0, address.find_first_of("?#"));
  const size_t schemeEnd = path.find("://");
  if (schemeEnd != std::string::npos && path.find('/', schemeEnd + 3) == std::string::npos) return "";
  return toLower(path.substr(path.rfind('/') + 1));
}

bool fileFits(const std::string& address, InstallKind kind) {
  const std::string name = fileName(address);
  if (name.empty()) return false;
  // A package install needs a .deb file. Other kinds refuse the endings of other systems'
  // installers and archives.
  if (kind == InstallKind::Package) return name.ends_with(".deb");
  for (std::string_view ending : kForeignEndings) {
    if (name.ends_with(ending)) return false;
  }
  return true;
}

// A plain address only from a service in the own network, which itself answers plainly.
bool mayFetch(const std::string& address, const std::string& home) {
  if (address.starts_with("https://")) return true;
  return address.starts_with("http://") && !home.starts_with("https://");
}

std::string queryValue(std::string_view text) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // Unreserved characters stay as they are; every other byte becomes %XX in upper-case hex, so
    // "a b" becomes "a%20b".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string systemName() { return "linux"; }

std::string machineName() {
  utsname u{};
  if (::uname(&u) != 0) return "unbekannt";
  return u.machine;
}

std::string offerAddress(const std::string& home, InstallKind kind) {
  return home + "/konto/api/info?arch=" + queryValue(machineName()) + "&install=" + installWord(kind) +
         "&system=" + systemName();
}

Result<UpdateOffer> findUpdate(const Context& ctx, const std::string& home, InstallKind kind) {
  auto answer = homeCall(ctx, "GET", offerAddress(home, kind), "");
  if (!answer) return fail(answer.error());
  UpdateOffer offer;
  // An answer that is not an object means no update, not an error.
  if (!answer->is_object()) return offer;
  const json& a = *answer;
  const auto text = [&](const char* key) {
    return a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : std::string();
  };
  offer.version = text("version");
  offer.download = a.contains("download") && a["download"].is_number_integer() ? a["download"].get<int64_t>() : 0;
  offer.sha256 = text("sha256");
  offer.datei = text("datei");
  if (!newer(offer.version, kVersion) || offer.download < 1 || offer.download > kLargestUpdate ||
      offer.sha256.size() != 64) {
    return UpdateOffer{};
  }
  // A service that names the system it answers for must name this one.
  for (const auto& [key, own] : {std::pair{"system", systemName()}, std::pair{"arch", machineName()}}) {
    // An absent key is accepted; a key that is present must equal this system's value exactly.
    if (a.contains(key) && a[key] != own) return UpdateOffer{};
  }
  const bool installable = kind == InstallKind::Package || kind == InstallKind::Folder;
  // Only the kinds that can install here have their file checked. For BuildTree and Locked, the
  // offer passes with any datei value.
  if (installable && (!fileFits(offer.datei, kind) || !mayFetch(offer.datei, home))) return UpdateOffer{};
  return offer;
}

}  // namespace varnix
