// MCP servers' tools in the toolbox: offered by mode, gated, answered.
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "support/temp_dir.h"
#include "tools/toolbox.h"

namespace varnix {
namespace {

using testing::TempDir;

struct McpAsker {
  std::vector<PermRequest> asked;
  Decision decision = Decision::Once;
  AskFunc fn() {
    return [this](const PermRequest& r) {
      asked.push_back(r);
      return PermAnswer{decision, ""};
    };
  }
};

// A toolbox on a fresh folder with the scripted server "mini" connected.
struct McpToolbox {
  TempDir folder;
  std::shared_ptr<McpHub> hub = std::make_shared<McpHub>("1.0", nullptr);
  McpAsker asker;
  Toolbox tb;
  McpToolbox() {
    McpServerConfig mini;
    mini.Name = "mini";
    mini.Command = "python3";
    mini.Args = {std::string(MCP_FIXTURES) + "/mini_server.py"};
    hub->ensure(folder.path().string(), {mini}, Context());
    tb.Root = folder.path().string();
    tb.Ask = asker.fn();
    tb.setMcp(hub);
  }
  bool offered(const std::string& name) const {
    for (const ToolDef& d : tb.Defs()) {
      if (d.Function.Name == name) return true;
    }
    return false;
  }
};

TEST(McpToolbox, OfferedByMode) {
  McpToolbox box;
  EXPECT_TRUE(box.offered("mcp_mini_echo"));
  EXPECT_TRUE(box.offered("mcp_mini_wait"));
  box.tb.SetMode("plan");
  // Only what its server calls read-only.
  EXPECT_FALSE(box.offered("mcp_mini_echo"));
  EXPECT_TRUE(box.offered("mcp_mini_wait"));
  box.tb.SetMode("fragen");
  box.tb.restrictTo(chatTools(), true);
  EXPECT_FALSE(box.offered("mcp_mini_echo"));
}

TEST(McpToolbox, GateByModeAndRememberedPerTool) {
  McpToolbox box;
  struct Step {
    const char* mode;
    const char* tool;
    Decision answer;
    bool asks;
    ToolOutcome outcome;
  };
  const Step steps[] = {
      {"fragen", "mcp_mini_echo", Decision::Refuse, true, ToolOutcome::Refused},
      {"fragen", "mcp_mini_echo", Decision::Always, true, ToolOutcome::Done},
      // "immer" holds for this server's tool…
      {"fragen", "mcp_mini_echo", Decision::Refuse, false, ToolOutcome::Done},
      // …and not for its others.
      {"fragen", "mcp_mini_long", Decision::Once, true, ToolOutcome::Done},
      {"auto", "mcp_mini_picture", Decision::Once, true, ToolOutcome::Done},
      {"plan", "mcp_mini_picture", Decision::Once, false, ToolOutcome::Refused},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.mode) + " " + s.tool);
    box.tb.SetMode(s.mode);
    box.asker.decision = s.answer;
    const size_t before = box.asker.asked.size();
    const ToolResult r = box.tb.Run(Context(), s.tool, R"({"a": 1})");
    EXPECT_EQ(box.asker.asked.size() > before, s.asks);
    EXPECT_EQ(r.Outcome, s.outcome) << r.Text;
  }
  const PermRequest& first = box.asker.asked.front();
  EXPECT_EQ(first.Kind, "mcp");
  EXPECT_EQ(first.Host, "mini");
  EXPECT_EQ(first.Command, "echo");
  EXPECT_EQ(first.New, "{\n  \"a\": 1\n}");
}

TEST(McpToolbox, ReadOnlyRunsUnaskedInAutoOnly) {
  McpToolbox box;
  // "wait" never answers: a stopped call shows whether it got past the gate.
  for (const char* mode : {"auto", "plan", "fragen"}) {
    SCOPED_TRACE(mode);
    box.tb.SetMode(mode);
    box.asker.decision = Decision::Refuse;
    box.asker.asked.clear();
    const ToolResult r = box.tb.Run(Context().withTimeout(std::chrono::milliseconds(300)), "mcp_mini_wait", "{}");
    // "plan" lets it through the mode but still asks, as "fragen" does.
    const bool auto_ = std::string(mode) == "auto";
    EXPECT_EQ(box.asker.asked.empty(), auto_);
    EXPECT_EQ(r.Outcome, auto_ ? ToolOutcome::Failed : ToolOutcome::Refused) << r.Text;
  }
}

TEST(McpToolbox, AnswersPicturesErrorsAndLength) {
  McpToolbox box;
  box.tb.SetMode("fragen");
  box.tb.MaxOutput = 1000;
  const ToolResult picture = box.tb.Run(Context(), "mcp_mini_picture", "{}");
  ASSERT_EQ(picture.Outcome, ToolOutcome::Done) << picture.Text;
  ASSERT_EQ(picture.Pictures.size(), 1u);
  EXPECT_TRUE(picture.Pictures[0].starts_with("data:image/jpeg;base64,"));
  EXPECT_TRUE(picture.Text.starts_with("ein Punkt\n[1 Bild")) << picture.Text;

  const ToolResult broken = box.tb.Run(Context(), "mcp_mini_broken", "{}");
  EXPECT_EQ(broken.Outcome, ToolOutcome::Failed);
  EXPECT_EQ(broken.Text, "Der MCP-Server meldet: Datei fehlt");

  // Cut like command output: the end stays.
  const ToolResult lengthy = box.tb.Run(Context(), "mcp_mini_long", "{}");
  ASSERT_EQ(lengthy.Outcome, ToolOutcome::Done);
  EXPECT_LT(lengthy.Text.size(), 1200u);
  EXPECT_TRUE(lengthy.Text.ends_with("ZZZZ"));

  const ToolResult bad = box.tb.Run(Context(), "mcp_mini_echo", "[1, 2]");
  EXPECT_EQ(bad.Outcome, ToolOutcome::Failed);
  const ToolResult unknown = box.tb.Run(Context(), "mcp_mini_gibtsnicht", "{}");
  EXPECT_EQ(unknown.Outcome, ToolOutcome::Failed);
}

}  // namespace
}  // namespace varnix
