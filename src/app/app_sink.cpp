/*
 * Forwards one session's agent reports to the window as named events, each tagged with the session
 * id copied at construction. Changed and Flush reach the record through the weak pointer and do
 * nothing once it is gone. The other methods only emit. Text, Thought, Notice and Discard share
 * the text helper's sid-and-text payload.
 */
#include "app/app_sink.h"

#include "app/app.h"
#include "app/events.h"

namespace varnix {

appSink::appSink(App* app, const std::shared_ptr<live>& record)
    : app_(app), record_(record), sid_(record->sess.ID) {}

void appSink::Changed() {
  // If the record has already been destroyed, the change is dropped rather than stored.
  auto record = record_.lock();
  if (!record) return;
  app_->storeLocked(*record);
}

void appSink::Flush() {
  if (auto record = record_.lock()) record->saver->flush();
}

void appSink::Context(int64_t used, int64_t size) { app_->emit("context", contextEvent(sid_, used, size)); }

// Discard carries no content of its own, so it is sent with an empty text.
void appSink::Discard() { text("discard", ""); }

void appSink::Notice(const std::string& text_) { text("notice", text_); }

void appSink::Progress(const std::string& text, int64_t number) {
  app_->emit("progress", {{"sid", sid_}, {"text", text}, {"tokens", number}});
}

void appSink::Text(std::string_view piece) { text("text", piece); }

void appSink::Thought(std::string_view piece) { text("thought", piece); }

void appSink::ToolEnd(const std::string& id, const std::string& result, bool failed,
                      const std::vector<std::string>& pictures) {
  nlohmann::ordered_json payload{{"sid", sid_}, {"id", id}, {"result", result}, {"failed", failed}};
  // An empty picture list is sent as null under "images", not as an empty array.
  payload["images"] = pictures.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(pictures);
  app_->emit("toolEnd", payload);
}

void appSink::ToolOutput(const std::string& id, const std::string& text) {
  app_->emit("toolOutput", {{"sid", sid_}, {"id", id}, {"text", text}});
}

void appSink::ToolStart(const std::string& id, const std::string& name, const std::string& label,
                        const std::string& summary, const std::string& arguments) {
  app_->emit("toolStart", {{"sid", sid_},
                           {"id", id},
                           {"name", name},
                           {"label", label},
                           {"summary", summary},
                           {"args", arguments}});
}

void appSink::text(const char* event, std::string_view text) { app_->emit(event, textEvent(sid_, text)); }

}  // namespace varnix
