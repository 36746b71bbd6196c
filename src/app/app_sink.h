#pragma once
// The agent's reports of one session, turned into window events; a changed
// history is stored at once.
#include <memory>
#include <string>

#include "agent/sink.h"

namespace varnix {

class App;
struct live;

class appSink final : public Sink {
 public:
  appSink(App* app, const std::shared_ptr<live>& record);

  void Changed() override;
  void Context(int64_t used, int64_t size) override;
  void Discard() override;
  void Flush() override;
  void Notice(const std::string& text) override;
  void Progress(const std::string& text, int64_t number) override;
  void Text(std::string_view piece) override;
  void Thought(std::string_view piece) override;
  void ToolEnd(const std::string& id, const std::string& result, bool failed,
               const std::vector<std::string>& pictures) override;
  void ToolOutput(const std::string& id, const std::string& text) override;
  void ToolStart(const std::string& id, const std::string& name, const std::string& label, const std::string& summary,
                 const std::string& arguments) override;

 private:
  void text(const char* event, std::string_view text);

  App* app_;
  // Weak: the record owns the agent, which owns this sink.
  std::weak_ptr<live> record_;
  std::string sid_;
};

}  // namespace varnix
