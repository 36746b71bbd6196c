/*
 * Builds and recognizes hidden temporary sibling names: a dot, the file's name, a fixed mark and
 * twelve random lowercase hex digits, so the name alone tells such a file apart.
 */
#include "base/temp_name.h"

#include "base/sha256.h"

namespace varnix {

namespace {

constexpr std::string_view kMark = ".varnix-";
constexpr size_t kHexDigits = 12;

bool isLowerHex(std::string_view s) {
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string tempSiblingName(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = ".";
  out += name;
  out += kMark;
  // Six random bytes give the twelve digits, each byte split into its high and low four bits.
  for (const char c : randomBytes(kHexDigits / 2)) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

bool isTempSiblingName(std::string_view name) {
  const size_t tail = kMark.size() + kHexDigits;
  // Needs a leading dot and at least one more character before the mark and digits.
  if (name.size() < 1 + 1 + tail || name.front() != '.') return false;
  const std::string_view end = name.substr(name.size() - tail);
  return end.starts_with(kMark) && isLowerHex(end.substr(kMark.size()));
}

}  // namespace varnix
