#pragma once
// Points the outside services (home service, AI Horde) at local fakes for one
// scope and puts the real addresses back afterwards.
#include <string>

#include "common/service_settings.h"
#include "fakes/fake_model.h"

namespace varnix::testing {

class ServicesAt {
 public:
  ServicesAt() : saved_(serviceSettings()) {}
  ~ServicesAt() { serviceSettings() = saved_; }
  ServicesAt(const ServicesAt&) = delete;
  ServicesAt& operator=(const ServicesAt&) = delete;

  // Account profiles then talk to `server` (their address is the home address + "/v1").
  void home(const fake::FakeModelServer& server) {
    serviceSettings().homeURL = "http://127.0.0.1:" + std::to_string(server.port());
  }
  // Profiles whose address names this host count as AI Horde.
  void horde(const std::string& host) { serviceSettings().hordeHost = host; }

 private:
  ServiceSettings saved_;
};

}  // namespace varnix::testing
