#pragma once
// A client pointed at a fake model server, and a recorder of the live callbacks.
#include <string>
#include <vector>

#include "common/profile.h"
#include "fakes/fake_model.h"
#include "model/client.h"

namespace varnix::testing {

inline Profile fakeProfile(const fake::FakeModelServer& server) {
  Profile p;
  p.Name = "Test";
  p.BaseURL = server.baseURL();
  p.Model = "fake-model";
  p.MaxTokens = 4096;
  p.ContextTokens = 32768;
  return p;
}

inline Message message(std::string role, std::string content) {
  Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  return m;
}

inline std::vector<Message> userSays(std::string text) {
  return {message("system", "Du bist ein Test."), message("user", std::move(text))};
}

// Every callback as one line of text, in the order they came.
struct Recorder {
  std::vector<std::string> events;

  Live live() {
    Live l;
    l.Text = [this](std::string_view s) { events.push_back("text:" + std::string(s)); };
    l.Thought = [this](std::string_view s) { events.push_back("thought:" + std::string(s)); };
    l.Tool = [this](std::string_view name, std::string_view args) {
      events.push_back("tool:" + std::string(name) + "|" + std::string(args));
    };
    l.Read = [this](int64_t p) { events.push_back("read:" + std::to_string(p)); };
    l.Queue = [this](int64_t p) { events.push_back("queue:" + std::to_string(p)); };
    return l;
  }
};

}  // namespace varnix::testing
