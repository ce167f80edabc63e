// The one road from a command to the API: the merged settings and a ready client, the paths
// inside the project, and one request.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "root.hpp"
#include "settings.hpp"
#include "tarvaneapi/client.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// What the commands say when no project is set.
inline constexpr std::string_view kNoProject =
    "no project: pass --project prj-… or set TARVANE_PROJECT";

// Made by a handler when it starts: the settings are merged then (file, environment, options)
// and the client carries them.
class Session {
 public:
  explicit Session(globals& g);

  const config& Settings() const { return settings_; }
  const tarvaneapi::Client& ApiClient() const { return client_; }

  // The project, or the no-project error.
  std::expected<std::string, std::string> RequireProject() const;
  // The project's path `rest` (identifiers in it escaped by the caller), or the no-project
  // error.
  std::expected<std::string, std::string> InProject(std::string_view rest) const;

  // One request through the client. A POST carries a new Idempotency-Key. A failure is the
  // text the user reads.
  std::expected<tarvaneapi::Response, std::string> Request(
      std::string_view method, std::string_view path, tarvaneapi::ExtraHeaders extra = {},
      std::optional<std::string_view> body = std::nullopt) const;
  // Request without reading the answer's body: the same request and failures, the body left
  // as it arrived (tarvaneapi::ReadResponse reads it as Request does).
  std::expected<tarvaneapi::RawResponse, std::string> RequestUnread(
      std::string_view method, std::string_view path, tarvaneapi::ExtraHeaders extra = {},
      std::optional<std::string_view> body = std::nullopt) const;

 private:
  globals& g_;
  tarvaneapi::Client client_;
  config settings_;
};

}  // namespace tarvane
