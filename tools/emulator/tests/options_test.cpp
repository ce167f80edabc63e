/*
 * Checks the emulator's command line from text to settings: single durations first, then whole
 * argument lists, then the refusals. ParseOptions and ParseDuration report bad input through an
 * empty result, so the tests look at has_value before they read anything. The last test checks the
 * opposite direction, the shell lines that hand the address, key and project to a client.
 */
#include "options.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvane::emulator::ParseDuration;
using tarvane::emulator::ParseOptions;

TEST(EmulatorOptions, Durations) {
  struct Case {
    const char* text;
    std::chrono::milliseconds want;
  } good[] = {{"0", 0ms},       {"5s", 5000ms},   {"200ms", 200ms},
              {"1.5s", 1500ms}, {"2m", 120000ms}, {"0s", 0ms}};
  for (const Case& c : good) EXPECT_EQ(ParseDuration(c.text), c.want) << c.text;
  // A bare "0" is accepted, yet "5" is refused for want of a unit. "99999999m" is
  // 5,999,999,940,000 ms, which still fits the milliseconds type, so a check for overflow alone
  // would let it through.
  for (const char* bad : {"", "5", "s", "-1s", "1h", "1.s5", "ms", "1e3ms", "99999999m"})
    EXPECT_FALSE(ParseDuration(bad).has_value()) << bad;
}

TEST(EmulatorOptions, ReadsEveryOption) {
  // Mixes the "--name value" and "--name=value" forms. The repeated "--project" adds to a list in
  // the order given and does not replace the first one.
  auto o = ParseOptions({"--port", "0", "--key=tvk_x", "--project", "prj-a", "--project=prj-b",
                         "--op-duration", "1s", "--state", "s.json", "--host", "::1"});
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->host, "::1");
  EXPECT_EQ(o->emulator.key, "tvk_x");
  EXPECT_EQ(o->emulator.projects, (std::vector<std::string>{"prj-a", "prj-b"}));
  EXPECT_EQ(o->emulator.operationDuration, 1s);
  EXPECT_EQ(o->emulator.stateFile, "s.json");

  auto more = ParseOptions({"--seed", "seed.json", "--faults=f.json", "--fault",
                            R"([{"status":503},{"kind":"volumes","end":"cancelled"}])",
                            "--print-env", "powershell", "--log-requests", "--version"});
  ASSERT_TRUE(more.has_value()) << more.error();
  EXPECT_EQ(more->emulator.seedFile, "seed.json");
  EXPECT_EQ(more->emulator.faultsFile, "f.json");
  ASSERT_EQ(more->emulator.faults.size(), 2u);
  EXPECT_EQ(more->emulator.faults[1].end, "cancelled");
  EXPECT_EQ(more->printEnv, "powershell");
  EXPECT_TRUE(more->logRequests);
  EXPECT_TRUE(more->version);

  auto defaults = ParseOptions({});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->host, "127.0.0.1");
  EXPECT_TRUE(defaults->emulator.key.empty());
}

TEST(EmulatorOptions, RefusesWhatItCannotServe) {
  // The port 65536 is one above the highest possible, and the lone "--port" lacks its value.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"--host", "0.0.0.0"},
                                             {"--host", "192.168.1.2"},
                                             {"--port", "65536"},
                                             {"--port", "x"},
                                             {"--port"},
                                             {"--key", ""},
                                             {"--verbose"},
                                             {"--op-duration", "soon"}})
    EXPECT_FALSE(ParseOptions(args).has_value()) << args[0];
}

TEST(EmulatorOptions, EnvironmentLinesQuoteForTheirShell) {
  // Within single quotes sh has no escape, so the quote is closed, \' is written, and the quote is
  // opened again.
  EXPECT_EQ(tarvane::emulator::EnvironmentLines("sh", "http://127.0.0.1:1", "it's", "p"),
            "export TARVANE_API_URL='http://127.0.0.1:1'\n"
            "export TARVANE_API_KEY='it'\\''s'\n"
            "export TARVANE_PROJECT='p'\n");
  // PowerShell doubles a quote inside single quotes. It takes U+2019 for a single quote too, so
  // that character must be doubled as well.
  EXPECT_EQ(tarvane::emulator::EnvironmentLines("powershell", "u", "it's \u2019", "p"),
            "$env:TARVANE_API_URL = 'u'\n"
            "$env:TARVANE_API_KEY = 'it''s \u2019\u2019'\n"
            "$env:TARVANE_PROJECT = 'p'\n");
}

}  // namespace
