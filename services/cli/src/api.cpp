// `tarvane api <method> <path>`: one request to any API path, the answer printed as JSON.
#include <optional>

#include "local_input.hpp"
#include "platform/platform.hpp"
#include "root.hpp"

namespace tarvane {

namespace cl = commandline;

namespace {

std::string upperASCII(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

struct apiOptions {
  std::string file;
  std::string data;
};

}  // namespace

std::unique_ptr<cl::Command> apiCommand(globals& g) {
  auto command = std::make_unique<cl::Command>();
  auto options = std::make_shared<apiOptions>();
  command->usage = "api <method> <path>";
  command->shortDescription = "Call any API path, e.g. tarvane api GET /v1/instance-types";
  command->argRule = cl::ArgRule::exactly;
  command->argCount = 2;
  cl::textOption(*command, options->file, {"file", 'f', "request body file (- for stdin)"});
  cl::textOption(*command, options->data, {"data", 'd', "request body as JSON"});
  command->handler = [&g, options](
                         cl::Command& self,
                         std::span<const std::string> args) -> std::expected<void, std::string> {
    auto [client, settings] = g.client();
    const std::string method = upperASCII(args[0]);
    std::optional<std::string> body;
    if (!options->file.empty() || !options->data.empty()) {
      auto read = readBody(options->file, options->data, cancellableInput(*g.context), g.context);
      if (!read) return std::unexpected(std::move(read.error()));
      body = std::move(*read);
    }
    tarvaneapi::ExtraHeaders extra;
    if (method == "POST") {
      auto key = platform::newUUID();
      if (!key) return std::unexpected(std::move(key.error()));
      extra.emplace_back("Idempotency-Key", std::move(*key));
    }
    auto answer = client.Do(*g.context, method, args[1], extra,
                            body ? std::optional<std::string_view>(*body) : std::nullopt);
    if (!answer) return std::unexpected(answer.error().Text());
    return printJSON(cl::streamsOf(self).out, tarvaneapi::Value(std::move(answer->body)),
                     g.context);
  };
  return command;
}

}  // namespace tarvane
