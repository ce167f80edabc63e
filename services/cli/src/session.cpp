#include "session.hpp"

#include <utility>

#include "platform/platform.hpp"

namespace tarvane {

Session::Session(globals& g) : g_(g) {
  auto [client, settings] = g.client();
  client_ = std::move(client);
  settings_ = std::move(settings);
}

std::expected<std::string, std::string> Session::RequireProject() const {
  if (settings_.Project.empty()) return std::unexpected(std::string(kNoProject));
  return settings_.Project;
}

std::expected<std::string, std::string> Session::InProject(std::string_view rest) const {
  return g_.projectPath(settings_, rest);
}

std::expected<tarvaneapi::Response, std::string> Session::Request(
    std::string_view method, std::string_view path, tarvaneapi::ExtraHeaders extra,
    std::optional<std::string_view> body) const {
  auto answer = RequestUnread(method, path, std::move(extra), body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return tarvaneapi::ReadResponse(std::move(*answer));
}

std::expected<tarvaneapi::RawResponse, std::string> Session::RequestUnread(
    std::string_view method, std::string_view path, tarvaneapi::ExtraHeaders extra,
    std::optional<std::string_view> body) const {
  if (method == "POST") {
    auto key = platform::NewUUID();
    if (!key) return std::unexpected(std::move(key.error()));
    extra.emplace_back("Idempotency-Key", std::move(*key));
  }
  auto answer = client_.Fetch(*g_.context, method, path, extra, body);
  if (!answer) return std::unexpected(answer.error().Text());
  return std::move(*answer);
}

}  // namespace tarvane
