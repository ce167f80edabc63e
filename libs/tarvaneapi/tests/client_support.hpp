// Shared pieces of the client tests: a client aimed at a fake server, environment overrides,
// and checks on failures.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tarvaneapi/client.hpp"
#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "testing/fake_server.hpp"

namespace tarvaneapi {
namespace fake = ::tarvane::testing;
}

namespace tarvaneapi::testsupport {

inline constexpr const char* kKey = "tvk_secret_0123456789";

// A client for `base` with a short whole-request limit, so that a broken test ends quickly.
struct TestClient {
  RequestLimits http{std::chrono::seconds(20)};
  Client client;

  explicit TestClient(std::string base,
                      std::chrono::nanoseconds timeout = std::chrono::seconds(20)) {
    http.Timeout = timeout;
    client.BaseURL = std::move(base);
    client.APIKey = kKey;
    client.HTTP = &http;
  }
  const Client* operator->() const { return &client; }
};

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The text of a failed call; fails the test when the call succeeded or when the key leaked.
inline std::string FailureText(const std::expected<Response, Failure>& result) {
  EXPECT_FALSE(result.has_value());
  if (result) return "<no failure>";
  std::string text = result.error().Text();
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(kKey)));
  return text;
}

}  // namespace tarvaneapi::testsupport
