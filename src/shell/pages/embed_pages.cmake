# Writes OUT: a C++ source holding every file of FILES ("|"-separated paths
# below PAGES) as bytes, with the table `embeddedPages` over them.
string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(entries "")
set(i 0)
foreach(name IN LISTS files)
  file(READ "${PAGES}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char page${i}[] = {${bytes}0};\n")
  string(APPEND entries "      {\"${name}\", std::string_view(reinterpret_cast<const char*>(page${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from frontend/pages when the program is built.
#include \"shell/pages/embedded_pages.h\"

namespace varnix {

namespace {
${arrays}
}  // namespace

const std::map<std::string_view, std::string_view>& embeddedPages() {
  static const std::map<std::string_view, std::string_view> pages = {
${entries}  };
  return pages;
}

}  // namespace varnix
")
# Unchanged output keeps its time stamp, so nothing recompiles needlessly.
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
