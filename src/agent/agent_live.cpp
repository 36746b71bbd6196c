// The callbacks of one streamed step: answer and reasoning to the sink, and
// the status line saying what the model is doing.
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "agent/agent.h"
#include "agent/growing_path.h"
#include "agent/progress_line.h"
#include "model/tool_name.h"
#include "catalog/catalog.h"

namespace varnix {

// The sink is copied so the callbacks keep it alive. The status line starts at "Liest" with number
// 0.
Live Agent::live(std::function<void(std::string_view)> textOut) {
  std::shared_ptr<Sink> out = sink;
  auto line = std::make_shared<ProgressLine>(
      [out](const std::string& label, int64_t number) { out->Progress(label, number); });
  line->report("Liest", 0);

  Live l;
  // Any answer text switches the status to "Schreibt". The text is forwarded only when textOut is
  // set.
  l.Text = [line, textOut = std::move(textOut)](std::string_view piece) {
    line->status("Schreibt");
    if (textOut) textOut(piece);
  };
  l.Thought = [line, out](std::string_view piece) {
    line->status("Denkt nach");
    out->Thought(piece);
  };
  // The status shows the tool label plus the path found so far in the partly streamed arguments.
  l.Tool = [line](std::string_view name, std::string_view arguments) {
    const std::string label = toolLabel(toolName(name));
    const std::string path = growingPath(arguments);
    line->status(path.empty() ? label : label + " " + path);
  };
  // A negative percent is shown as 0.
  l.Read = [line](int64_t percent) {
    line->report(fmt::format("Liest den Verlauf, {} %", std::max<int64_t>(percent, 0)), 1);
  };
  // Place 0 means the request is being read again. Place 1 gets its own wording, and higher places
  // are shown as a number.
  l.Queue = [line](int64_t place) {
    if (place == 0) {
      line->report("Liest", 0);
    } else if (place == 1) {
      line->report("Der Server arbeitet gerade für andere. Du bist als Nächstes dran", 1);
    } else {
      line->report(fmt::format("Der Server arbeitet gerade für andere. Du bist auf Platz {}", place), 1);
    }
  };
  return l;
}

}  // namespace varnix
