#pragma once
// Signing this computer in to the hosted account through the browser: a
// listener on the loopback interface receives the code the home service's
// sign-in page sends back, and the code is redeemed for a key.
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/slot.h"
#include "common/profile.h"

namespace varnix {

struct connectResult {
  Profile profile;
  std::optional<Error> err;
};

class SignInListener;

struct SignIn {
  // The sign-in page to open in the browser.
  std::string address;
  // The first redeemed callback; later ones are dropped.
  std::shared_ptr<Slot<connectResult>> results;
  // Serves until `ctx` of startConnect ends; destroying it waits for the server's end.
  std::shared_ptr<SignInListener> listener;
};

// Starts the listener; it lives until `ctx` ends.
Result<SignIn> startConnect(const Context& ctx, const std::string& home);

// Exchanges a sign-in code for the account's key, model and limits.
Result<Profile> redeem(const Context& ctx, const std::string& home, const std::string& code,
                       const std::string& verifier);

// 26 characters of base-32 from the cryptographic random source.
std::string randomText();
// SHA-256 of the verifier, URL-safe Base64 without padding.
std::string challengeOf(const std::string& verifier);

}  // namespace varnix
