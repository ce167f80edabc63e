// `tarvane api <method> <path>`: one request to any API path, the answer printed as JSON.
#include "api.hpp"

#include <optional>

#include "handler.hpp"
#include "json_output.hpp"
#include "local_input.hpp"
#include "request_body.hpp"
#include "session.hpp"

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
  command->handler = WithOptions<apiOptions>(
      std::move(options),
      [&g](cl::Command& self, std::span<const std::string> args,
           const apiOptions& options) -> std::expected<void, std::string> {
        Session session(g);
        const std::string method = upperASCII(args[0]);
        std::optional<std::string> body;
        if (!options.file.empty() || !options.data.empty()) {
          auto read = readBody(options.file, options.data, cancellableInput(*g.context), g.context);
          if (!read) return std::unexpected(std::move(read.error()));
          body = std::move(*read);
        }
        auto answer = session.Request(method, args[1], {},
                                      body ? std::optional<std::string_view>(*body) : std::nullopt);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return printJSON(cl::streamsOf(self).out, tarvaneapi::Value(std::move(answer->Body)),
                         g.context);
      });
  return command;
}

}  // namespace tarvane
