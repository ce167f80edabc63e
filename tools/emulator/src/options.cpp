#include "options.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>

namespace tarvane::emulator {

const std::string_view kUsage =
    "Usage: tarvane-emulator [options]\n"
    "\n"
    "A local emulator of the tarvane API, for trying and testing the tool offline.\n"
    "It prints the address it serves on its first line (and a generated key on the\n"
    "second when --key is not given) and serves until interrupted.\n"
    "\n"
    "Options:\n"
    "  --host ADDR         loopback address to listen on (default 127.0.0.1)\n"
    "  --port N            port to listen on, 0 for any free port (default 8407)\n"
    "  --key KEY           the API key to accept (default: a generated key)\n"
    "  --project ID        a project to serve; repeatable (default: prj-demo)\n"
    "  --op-duration D     how long an operation runs from 0 to 100%, e.g. 5s, 200ms;\n"
    "                      0 ends every operation at once (default 5s)\n"
    "  --state FILE        load the state from FILE if present, and save it there\n"
    "                      after every change\n"
    "  -h, --help          show this help\n";

namespace {

bool IsLoopback(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

std::expected<std::chrono::milliseconds, std::string> ParseDuration(std::string_view text) {
  auto bad =
      std::unexpected("invalid duration \"" + std::string(text) + "\": use 0, 200ms, 5s or 1m");
  if (text == "0") return std::chrono::milliseconds(0);
  double scale = 0;
  std::string_view number = text;
  for (auto [unit, factor] : {std::pair{"ms", 1.0}, {"s", 1000.0}, {"m", 60000.0}}) {
    if (text.ends_with(unit)) {
      number = text.substr(0, text.size() - std::string_view(unit).size());
      scale = factor;
      break;
    }
  }
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::fixed);
  if (scale == 0 || number.empty() || error != std::errc() ||
      end != number.data() + number.size() || !(value >= 0) || value * scale > 864e5 * 365)
    return bad;
  return std::chrono::milliseconds(static_cast<long long>(std::llround(value * scale)));
}

std::expected<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inlineValue = false;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (name == "-h" || name == "--help") {
      options.help = true;
      continue;
    }
    if (name != "--host" && name != "--port" && name != "--key" && name != "--project" &&
        name != "--op-duration" && name != "--state")
      return std::unexpected("unknown option " + args[i]);
    if (!inlineValue) {
      if (i + 1 >= args.size()) return std::unexpected("option " + name + " needs a value");
      value = args[++i];
    }
    if (name == "--host") {
      if (value == "localhost") value = "127.0.0.1";
      if (!IsLoopback(value))
        return std::unexpected("--host must be a loopback address, not \"" + value + "\"");
      options.host = value;
    } else if (name == "--port") {
      int port = -1;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
        return std::unexpected("invalid port \"" + value + "\"");
      options.port = port;
    } else if (name == "--key") {
      if (value.empty()) return std::unexpected("--key needs a non-empty key");
      options.emulator.key = value;
    } else if (name == "--project") {
      if (value.empty()) return std::unexpected("--project needs a non-empty ID");
      options.emulator.projects.push_back(value);
    } else if (name == "--op-duration") {
      auto duration = ParseDuration(value);
      if (!duration) return std::unexpected(duration.error());
      options.emulator.operationDuration = *duration;
    } else {
      options.emulator.stateFile = value;
    }
  }
  return options;
}

}  // namespace tarvane::emulator
