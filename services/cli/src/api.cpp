// `tarvane api <method> <path>`: one request to any API path, the answer printed as JSON.
#include "api.hpp"

#include <optional>

#include "handler.hpp"
#include "local_input.hpp"
#include "request_body.hpp"
#include "session.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvane {

namespace cl = commandline;

namespace {

// Builds a command that sends one request with the method and path given on the command line. The
// flags write into shared storage that the handler keeps. When run, the handler opens a session,
// reads a body if one was named, sends the request and passes the answer to the output, stopping
// at the first step that fails.
struct ApiOptions {
  std::string file;
  std::string data;
};

}  // namespace

std::unique_ptr<cl::Command> ApiCommand(globals& g) {
  auto command = std::make_unique<cl::Command>();
  auto options = std::make_shared<ApiOptions>();
  command->useLine = "api <method> <path>";
  command->shortDescription = "Call any API path, e.g. tarvane api GET /v1/instance-types";
  command->argRule = cl::ArgRule::kExactly;
  command->argCount = 2;
  cl::TextOption(*command, options->file, {"file", 'f', "request body file (- for stdin)"});
  cl::TextOption(*command, options->data, {"data", 'd', "request body as JSON"});
  command->handler = WithOptions<ApiOptions>(
      std::move(options),
      [&g](cl::Command& self, std::span<const std::string> args,
           const ApiOptions& options) -> std::expected<void, std::string> {
        Session session(g);
        const std::string method = tarvaneapi::text::UpperASCII(args[0]);
        std::optional<std::string> body;
        // With both options empty the request carries no body at all, so `--data ''` acts like
        // leaving the flag out.
        if (!options.file.empty() || !options.data.empty()) {
          auto read = readBody(options.file, options.data, CancellableInput(*g.context), g.context);
          if (!read) return std::unexpected(std::move(read.error()));
          body = std::move(*read);
        }
        // The path is passed on as typed, with no project prefix or escaping added here. The view
        // points into `body`, which outlives the call.
        auto answer = session.RequestUnread(
            method, args[1], {}, body ? std::optional<std::string_view>(*body) : std::nullopt);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return tarvaneapi::WriteAnswerDocument(cl::StreamsOf(self).out, std::move(*answer),
                                               g.context);
      });
  return command;
}

}  // namespace tarvane
