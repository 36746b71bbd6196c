/*
 * Starts plugin code with the interpreter of its language. The input JSON goes in the environment
 * variable VARNIX_EINGABE, and a short prelude parses it into the variable eingabe before the
 * plugin's own code runs. pluginInterpreter lets callers check for the interpreter in advance, and
 * pluginProcess builds the ProcessSpec without starting it. Toolbox::runPlugin refuses in plan
 * mode and asks for permission under a key that includes a hash of language and code, then runs
 * the process with a 120-second limit.
 */
#include "tools/extensions/plugin_run.h"

#include "base/sha256.h"
#include "platform/process_path.h"
#include "tools/commands.h"
#include "tools/shell.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// The interpreter's full path; `python` is python3 where only that exists.
std::string interpreter(std::string_view language) {
  // An empty result from findProgram is taken to mean the program was not found, which lets the
  // python and powershell branches fall back to a second name.
  if (language == "js") return findProgram("node");
  if (language == "python") {
    std::string python = findProgram("python");
    return python.empty() ? findProgram("python3") : python;
  }
  if (language == "powershell") {
    std::string pwsh = findProgram("pwsh");
    return pwsh.empty() ? findProgram("powershell") : pwsh;
  }
  return "";
}

// What the user installs to run plugins of the language.
std::string_view installName(std::string_view language) {
  if (language == "js") return "Node.js (node)";
  if (language == "python") return "Python (python3)";
  // Every language other than js and python, unknown ones included, is reported as PowerShell.
  return "PowerShell (pwsh)";
}

}  // namespace

Status pluginInterpreter(std::string_view language) {
  if (interpreter(language).empty()) return fail(std::string(installName(language)) + " ist auf diesem PC nicht installiert");
  return {};
}

Result<ProcessSpec> pluginProcess(std::string_view language, std::string_view code, const std::string& folder,
                                  std::string_view input) {
  const std::string program = interpreter(language);
  if (program.empty()) return fail(std::string(installName(language)) + " ist auf diesem PC nicht installiert");
  ProcessSpec spec;
  if (language == "js") {
    spec.program = program;
    spec.args = {"-e", "const eingabe=JSON.parse(process.env.VARNIX_EINGABE);" + std::string(code)};
  } else if (language == "python") {
    spec.program = program;
    // "-X utf8" turns on Python's UTF-8 mode. The newline puts the plugin code at column 0 of its
    // own line, as Python indentation requires.
    spec.args = {"-X", "utf8", "-c", "import os,json;eingabe=json.loads(os.environ['VARNIX_EINGABE'])\n" + std::string(code)};
  } else {
    spec = shellCommand(defaultShell(), folder, "$eingabe = $env:VARNIX_EINGABE | ConvertFrom-Json; " + std::string(code));
  }
  // The folder is set for every language, also after shellCommand has built the PowerShell spec.
  spec.folder = folder;
  spec.env.emplace_back("VARNIX_EINGABE", std::string(input));
  return spec;
}

Result<std::string> Toolbox::runPlugin(const Context& ctx, std::string_view input, const Plugin& plugin) {
  if (Mode() == kModePlan) return fail(std::string(kPlanRefusal));
  if (input.size() > kPluginInputLimit) return fail("Die Eingabe ist zu lang, höchstens 30000 Zeichen");

  // An "always" answer holds only for exactly this code.
  Sha256 digest;
  // The NUL byte marks where the language ends and the code begins in the digest. Changing either
  // gives a new permission key, so an earlier "always" answer does not carry over.
  digest.update(plugin.language);
  digest.update(std::string_view("\0", 1));
  digest.update(plugin.code);
  PermRequest request;
  request.Kind = "plugin";
  request.Title = "Plugin „" + plugin.name + "“ ausführen";
  request.Command = std::string(input);
  request.Host = plugin.name;
  request.Path = codeFile(plugin.language);
  request.New = plugin.code;
  if (auto allowed = permit("plugin:" + plugin.name + ":" + digest.hex(), request); !allowed) {
    return fail(allowed.error());
  }
  // Cancellation is checked after the permission step, which may have waited for the user.
  if (ctx.done()) return fail("vom Nutzer abgebrochen", ErrorKind::Cancelled);

  auto spec = pluginProcess(plugin.language, plugin.code, Root, input);
  if (!spec) return fail(spec.error());
  auto run = [&]() -> Result<std::string> { return runProcess(*this, ctx, std::move(*spec), kPluginSeconds); };
  return chatArea() ? run() : withPictures(run);
}

}  // namespace varnix
