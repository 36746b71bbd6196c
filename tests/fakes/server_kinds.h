#pragma once
// The fake model server dressed as the local servers people run: each kind
// answers the fact questions the way its real counterpart does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fakes/fake_model.h"

namespace varnix::fake {

// Answers "/props" with its context size, as llama.cpp's server does.
inline void likeLlama(FakeModelServer& s, int64_t context) { s.route("GET", "/props", Reply::plain(propsBody(context, false))); }

// No "/props"; the model list names its owner and the context size, as vLLM's does.
inline void likeVllm(FakeModelServer& s, const std::string& model, int64_t context) {
  s.route("GET", "/props", Reply::status(404, "Not Found"));
  const ojson entry = {{"id", model}, {"object", "model"}, {"owned_by", "vllm"}, {"max_model_len", context}};
  s.route("GET", "/v1/models", Reply::plain(ojson{{"object", "list"}, {"data", ojson::array({entry})}}));
}

// Only the model list, whose owner tells nothing.
inline void modelsOnly(FakeModelServer& s, const std::vector<std::string>& models) {
  s.route("GET", "/props", Reply::status(404, "Not Found"));
  s.route("GET", "/v1/models", Reply::plain(modelsBody(models)));
}

// Takes the connection and never answers.
inline void hanging(FakeModelServer& s, Ms silence = std::chrono::seconds(30)) {
  s.route("GET", "/v1/models", Reply::silent(silence));
  s.route("GET", "/props", Reply::silent(silence));
}

// A loopback port nothing listens on right now.
inline int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace varnix::fake
