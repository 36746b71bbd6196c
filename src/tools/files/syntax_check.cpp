/*
 * After a file is written, picks a syntax check by the lower-cased extension and turns its first
 * finding into a warning for the model. Go, JavaScript and Python go to outside programs found on
 * the search path, each run with an 8-second limit; JSON is parsed in-process by a SAX probe that
 * builds no document. Each check reads its tool's output into a line and a message, and output in
 * any other shape gives no finding, so an unclear result adds no warning.
 */
#include "tools/files/syntax_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "base/file_read.h"
#include "base/json.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "tools/files/checker_run.h"

namespace varnix {

namespace {

// Files over 2 MiB are not checked.
constexpr off_t kMaxCheckedSize = 2097152;
constexpr std::chrono::seconds kCheckerTimeout{8};

struct Finding {
  std::string line;
  std::string message;
};

// An empty string does not count as digits.
bool isDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The output of a checker that found something; nothing for a clean run, a
// missing program or a time-out.
std::optional<std::string> complaint(std::string_view program, std::vector<std::string> args) {
  const auto path = findOnPath(program);
  if (!path) return std::nullopt;
  CheckerRun run = runChecker(*path, args, kCheckerTimeout);
  // A finding needs a run that started, ended in time and failed; output from a run that succeeded
  // is ignored.
  if (!run.started || run.timedOut || !run.failed) return std::nullopt;
  return std::move(run.output);
}

std::optional<Finding> checkGo(const std::filesystem::path& file) {
  // The first output line must read path, line, column and message separated by colons; in any
  // other shape there is no finding.
  auto out = complaint("gofmt", {"-e", "-l", file.string()});
  if (!out) return std::nullopt;
  // Only the first line counts, cut with utf8Head to 400.
  std::string_view first = utf8Head(std::string_view(*out).substr(0, out->find('\n')), 400);
  const std::string prefix = file.string() + ":";
  if (!first.starts_with(prefix)) return std::nullopt;
  first.remove_prefix(prefix.size());
  const size_t c1 = first.find(':');
  // A missing first colon carries npos into c2, so one test covers both colons.
  const size_t c2 = c1 == std::string_view::npos ? c1 : first.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  const std::string_view line = first.substr(0, c1);
  // Both line and column must be digits; the column is checked but not kept.
  if (!isDigits(line) || !isDigits(first.substr(c1 + 1, c2 - c1 - 1))) return std::nullopt;
  return Finding{std::string(line), std::string(first.substr(c2 + 1))};
}

std::optional<Finding> checkJs(const std::filesystem::path& file) {
  // node --check parses the file without running it.
  auto out = complaint("node", {"--check", file.string()});
  if (!out) return std::nullopt;
  const std::string_view text = *out;
  const size_t at = text.find("SyntaxError:");
  if (at == std::string_view::npos) return std::nullopt;
  // Module syntax that the check mode misreads as an error.
  for (const std::string_view module : {"import statement", "Unexpected token 'export'", "import.meta", "await is only valid"}) {
    if (text.find(module) != std::string_view::npos) return std::nullopt;
  }
  std::string line = "?";
  // The line is taken from the first output line ending in a colon and digits, such as
  // "/p/a.js:12" giving "12"; if none is found it stays "?".
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    if (l.ends_with('\r')) l.remove_suffix(1);
    const size_t colon = l.rfind(':');
    if (colon != std::string_view::npos && isDigits(l.substr(colon + 1))) {
      line = std::string(l.substr(colon + 1));
      break;
    }
    start = end + 1;
  }
  // The message runs from "SyntaxError:" to the end of the output.
  return Finding{line, std::string(text.substr(at))};
}

std::optional<Finding> checkPython(const std::filesystem::path& file) {
  // -I runs Python in isolated mode, and the utf-8-sig encoding accepts a leading byte-order mark;
  // ast.parse only parses the code, it does not run it.
  const std::vector<std::string> args = {"-I", "-c",
                                         "import ast,sys;ast.parse(open(sys.argv[1],encoding='utf-8-sig').read())",
                                         file.string()};
  // "python" is preferred when it is on the path; otherwise "python3" is tried.
  auto out = findOnPath("python") ? complaint("python", args) : complaint("python3", args);
  if (!out) return std::nullopt;
  const std::string_view text = *out;
  // The message is whatever follows the last "Error:", skipping its 6 characters.
  const size_t lastError = text.rfind("Error:");
  if (lastError == std::string_view::npos) return std::nullopt;
  // Only these three error kinds count; other failures such as a UnicodeDecodeError give no
  // finding.
  if (text.find("SyntaxError:") == std::string_view::npos && text.find("IndentationError:") == std::string_view::npos &&
      text.find("TabError:") == std::string_view::npos) {
    return std::nullopt;
  }
  std::string line = "?";
  // Every "line " followed by digits overwrites the previous one, so the last match in the
  // traceback wins.
  for (size_t at = text.find("line "); at != std::string_view::npos; at = text.find("line ", at + 1)) {
    const std::string_view rest = text.substr(at + 5);
    const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits > 0) line = std::string(rest.substr(0, digits));
  }
  return Finding{line, std::string(text.substr(lastError + 6))};
}

// Reads without building the document; only the first error matters.
struct JsonProbe : nlohmann::json_sax<json> {
  bool failed = false;
  size_t position = 0;  // bytes read when the error showed, counted from 1
  std::string message;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& ex) override {
    failed = true;
    position = at;
    message = ex.what();
    return false;
  }
};

std::optional<Finding> checkJson(const BeneathPath& file) {
  auto data = readFileBeneath(file);
  if (!data) return std::nullopt;
  // A file in another encoding (Latin-1) is not a typo; its syntax still is checked.
  if (!isValidUtf8(*data)) *data = toValidUtf8(*data);
  JsonProbe probe;
  json::sax_parse(*data, &probe);
  if (!probe.failed) return std::nullopt;
  const size_t offset = std::min<size_t>(probe.position > 0 ? probe.position - 1 : 0, data->size());
  const auto lines = std::count(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(offset), '\n');
  const JsonProblem problem = jsonProblem(probe.message);
  // The column is added only when jsonProblem reports one above 0.
  std::string where = problem.column > 0 ? " (Spalte " + std::to_string(problem.column) + ")" : "";
  return Finding{std::to_string(lines + 1), "ungültiges JSON, " + problem.reason + where};
}

// Only ASCII letters are lowered; every other byte stays as it is.
std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::string syntax(const BeneathPath& file) {
  auto opened = openFileBeneath(file);
  // A file that cannot be opened, is not regular or is over 2 MiB gives an empty result.
  if (!opened || !opened->regular() || opened->size > kMaxCheckedSize) return "";
  // The descriptor served only for the type and size test and is released before checking; the
  // JSON check reads the file again.
  opened->fd.reset();
  const std::filesystem::path absolute = file.absolute();
  const std::string name = lowerAscii(absolute.filename().string());
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::optional<Finding> found;
  if (ext == ".go") {
    found = checkGo(absolute);
  } else if (ext == ".js" || ext == ".cjs" || ext == ".mjs") {
    found = checkJs(absolute);
  } else if (ext == ".py") {
    found = checkPython(absolute);
  } else if (ext == ".json" && !name.starts_with("tsconfig") && !name.starts_with("jsconfig")) {
    found = checkJson(file);
  }
  if (!found) return "";
  // The message is trimmed and cut to its first line of at most 300 by firstLine.
  return "\nACHTUNG, Tippfehler im Code, Zeile " + found->line + ": " +
         firstLine(trimSpace(found->message), 300) + "\nBehebe das als Nächstes.";
}

}  // namespace varnix
