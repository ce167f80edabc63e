/*
 * Turns the emulator's command line into an Options value and writes shell lines for its address,
 * key and project. ParseOptions goes through the arguments from left to right, checks values as it
 * stores them and stops at the first error, which it returns as a text. File names are only stored
 * here, while fault rules given in place are read at once with ReadFaults. EnvironmentLines works
 * apart from the parsing, on values its caller supplies.
 */
#include "options.hpp"

#include <charconv>
#include <cmath>

#include "system/system.hpp"

namespace tarvane::emulator {

// The defaults named here are plain text, so they have to be changed along with the ones in
// Options.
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
    "  --key KEY           the API key to accept (default: $TARVANE_EMULATOR_KEY,\n"
    "                      else a generated key)\n"
    "  --project ID        a project to serve; repeatable (default: prj-demo)\n"
    "  --op-duration D     how long an operation runs from 0 to 100%, e.g. 5s, 200ms;\n"
    "                      0 ends every operation at once (default 5s)\n"
    "  --state FILE        load the state from FILE if present, and save every\n"
    "                      change there before answering it; FILE is locked\n"
    "  --seed FILE         start from the resources of FILE (a state document)\n"
    "                      when there is no state yet; a reset goes back to it\n"
    "  --fault RULE        a fault rule (JSON), e.g.\n"
    "                      '{\"method\":\"POST\",\"status\":503,\"count\":1}'; repeatable\n"
    "  --faults FILE       fault rules from FILE (a JSON list of rules)\n"
    "  --print-env SHELL   print the variables for tarvane in place of the usual\n"
    "                      lines: SHELL is sh or powershell\n"
    "  --log-requests      log every request on standard error: time, method,\n"
    "                      path, status and duration\n"
    "  --version           print the version\n"
    "  -h, --help          show this help\n";

// Finds the unit first, then reads the number before it: "1.5s" is 1.5 times 1000 and gives 1500
// ms. The result is rounded to the nearest millisecond, so "0.4ms" gives 0.
std::expected<std::chrono::milliseconds, std::string> ParseDuration(std::string_view text) {
  auto bad =
      std::unexpected("invalid duration \"" + std::string(text) + "\": use 0, 200ms, 5s or 1m");
  if (text == "0") return std::chrono::milliseconds(0);
  double scale = 0;
  std::string_view number = text;
  // "ms" has to be tried before "s", because "200ms" ends with both and cutting only the "s" would
  // leave "200m", which is not a number.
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
  // A scale of 0 means that no unit matched. The end check refuses text left after the number, as
  // in "5xs", and !(value >= 0) also catches NaN, which from_chars can read. The upper limit is
  // 365 days in milliseconds, which keeps llround within its range.
  if (scale == 0 || number.empty() || error != std::errc() ||
      end != number.data() + number.size() || !(value >= 0) || value * scale > 864e5 * 365)
    return bad;
  return std::chrono::milliseconds(static_cast<long long>(std::llround(value * scale)));
}

std::string EnvironmentLines(std::string_view shell, const std::string& url, const std::string& key,
                             const std::string& project) {
  std::string out;
  for (auto [name, value] :
       {std::pair<std::string_view, const std::string&>{"TARVANE_API_URL", url},
        {"TARVANE_API_KEY", key},
        {"TARVANE_PROJECT", project}}) {
    // Single quotes: sh ends them with '\'' around a quote, PowerShell doubles a quote.
    std::string quoted = "'";
    for (std::size_t i = 0; i < value.size(); ++i) {
      char c = value[i];
      // PowerShell also takes the typographic single quotes (U+2018 to U+201B) as quotes.
      bool typographic = shell != "sh" && value.compare(i, 2, "\xe2\x80") == 0 &&
                         i + 2 < value.size() && value[i + 2] >= '\x98' && value[i + 2] <= '\x9b';
      if (typographic) {
        // The quote is three bytes long in UTF-8 and is doubled as a whole; i moves on by two here
        // and by one more in the loop.
        quoted.append(value, i, 3).append(value, i, 3);
        i += 2;
      } else if (c == '\'') {
        // The text it's becomes 'it'\''s' for sh and 'it''s' for PowerShell.
        quoted += shell == "sh" ? "'\\''" : "''";
      } else {
        quoted.push_back(c);
      }
    }
    quoted.push_back('\'');
    if (shell == "sh") {
      out.append("export ").append(name).append("=").append(quoted).append("\n");
    } else {
      out.append("$env:").append(name).append(" = ").append(quoted).append("\n");
    }
  }
  return out;
}

std::expected<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inlineValue = false;
    // Splits at the first '=', so the value may hold more of them: --key=a=b gives the key a=b.
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (name == "-h" || name == "--help") {
      options.help = true;
      continue;
    }
    if (name == "--version" || name == "--log-requests") {
      if (inlineValue) return std::unexpected("option " + name + " takes no value");
      (name == "--version" ? options.version : options.logRequests) = true;
      continue;
    }
    // Checked before a value is fetched, so an unknown last argument is reported as unknown and
    // not as lacking a value. It also lets the final else below stand for --state.
    if (name != "--host" && name != "--port" && name != "--key" && name != "--project" &&
        name != "--op-duration" && name != "--state" && name != "--seed" && name != "--fault" &&
        name != "--faults" && name != "--print-env")
      return std::unexpected("unknown option " + args[i]);
    if (!inlineValue) {
      if (i + 1 >= args.size()) return std::unexpected("option " + name + " needs a value");
      // Moving i on keeps the loop from reading the value as an option. The next argument is taken
      // whatever it looks like, so --key --port gives the key --port.
      value = args[++i];
    }
    if (name == "--host") {
      // Rewritten before the check, so that the stored host is an address and not a name.
      if (value == "localhost") value = "127.0.0.1";
      if (!system::IsLoopback(value))
        return std::unexpected("--host must be a loopback address, not \"" + value + "\"");
      options.host = value;
    } else if (name == "--port") {
      int port = -1;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      // The end check refuses "80x", which from_chars alone would read as 80.
      if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
        return std::unexpected("invalid port \"" + value + "\"");
      options.port = port;
    } else if (name == "--key") {
      // An empty key in the settings means that none was given, so it cannot be accepted as a
      // value.
      if (value.empty()) return std::unexpected("--key needs a non-empty key");
      options.emulator.key = value;
    } else if (name == "--project") {
      if (value.empty()) return std::unexpected("--project needs a non-empty ID");
      options.emulator.projects.push_back(value);
    } else if (name == "--op-duration") {
      auto duration = ParseDuration(value);
      if (!duration) return std::unexpected(duration.error());
      options.emulator.operationDuration = *duration;
    } else if (name == "--fault") {
      auto rules = ReadFaults(value);
      if (!rules) return std::unexpected("--fault: " + rules.error());
      for (Fault& f : *rules) options.emulator.faults.push_back(std::move(f));
    } else if (name == "--print-env") {
      if (value != "sh" && value != "powershell")
        return std::unexpected("--print-env must be sh or powershell, not \"" + value + "\"");
      options.printEnv = value;
    } else if (value.empty()) {
      // The three options left all take a file name, so one check for an empty value serves them.
      return std::unexpected(name + " needs a file name");
    } else if (name == "--seed") {
      options.emulator.seedFile = value;
    } else if (name == "--faults") {
      options.emulator.faultsFile = value;
    } else {
      options.emulator.stateFile = value;
    }
  }
  return options;
}

}  // namespace tarvane::emulator
