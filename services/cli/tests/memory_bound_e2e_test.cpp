// Memory bounds of the real binary, run under a limit of address space: printing documents
// whose indentation far outgrows the answer, endless local input, and endless listings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"
#include "testing/fake_server.hpp"
#include "tool_run.hpp"

namespace {

using tarvane::testing::Answer;
using tarvane::testing::FakeServer;
using tarvane::testing::ProcessOptions;
using tarvane::testing::RunProcess;
using tarvane::testing::ServerEnvironment;
using tarvane::testing::ToolRun;

// Far less than the printed documents below, far more than a 64 MiB body needs.
constexpr std::uint64_t kAddressSpace = std::uint64_t{128} << 20;

// The length and a hash (FNV-1a) of a stream of bytes.
struct Digest {
  std::uint64_t size = 0;
  std::uint64_t hash = 14695981039346656037ull;
  void Add(std::string_view bytes) {
    size += bytes.size();
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  }
  friend bool operator==(const Digest&, const Digest&) = default;
};

std::string Nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

class MemoryBound : public ::testing::Test {
 protected:
  std::vector<std::string> env() const {
    return tool.Environment(ServerEnvironment(server, true, "tvk_k"));
  }
  ToolRun tool;
  FakeServer server;
};

// About 10,000 nested arrays: 20 KB of answer, 200 MB of document.
TEST_F(MemoryBound, DeeplyNestedAnswersPrintInBoundedMemory) {
  const std::string resource = R"({"id":"i-1","deep":)" + Nested(9990) + "}";
  const std::string operation = R"({"id":"op-1","status":"succeeded","deep":)" + Nested(9990) + "}";
  const std::string base = "/v1/projects/prj-1/";
  server.On("GET", base + "instances/i-1", Answer::JSON(200, resource));
  server.On("GET", base + "instances", Answer::JSON(200, R"({"items":[)" + resource + "]}"));
  server.On("POST", base + "instances", Answer::JSON(200, R"({"id":"op-1","status":"running"})"));
  server.On("GET", base + "operations/op-1", Answer::JSON(200, operation));

  // A listing prints as the array of its items.
  const tarvaneapi::Value resourceValue = *tarvaneapi::ReadValue(resource);
  const tarvaneapi::Value listValue(tarvaneapi::Array{resourceValue});
  const tarvaneapi::Value operationValue = *tarvaneapi::ReadValue(operation);
  Digest one, listing, op;
  auto into = [](Digest& d) {
    return tarvaneapi::Writer([&d](std::string_view bytes) -> std::expected<void, std::string> {
      d.Add(bytes);
      return {};
    });
  };
  ASSERT_TRUE(tarvaneapi::WriteDocument(into(one), resourceValue));
  ASSERT_TRUE(tarvaneapi::WriteDocument(into(listing), listValue));
  ASSERT_TRUE(tarvaneapi::WriteDocument(into(op), operationValue));
  ASSERT_GT(one.size, kAddressSpace);

  struct Case {
    std::vector<std::string> args;
    Digest want;
  };
  const Case cases[] = {
      {{"api", "get", base + "instances/i-1"}, one},
      {{"instances", "get", "i-1"}, one},
      {{"instances", "list", "-o", "json"}, listing},
      {{"instances", "create", "-d", "{}", "--wait", "-o", "json"}, op},
      {{"operations", "wait", "op-1", "-o", "json"}, op},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Digest got;
    auto r = RunProcess(ToolRun::Argv(c.args),
                        {.env = env(),
                         .addressSpace = kAddressSpace,
                         .onOutput = [&](std::string_view bytes) { got.Add(bytes); }});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("Error")));
    EXPECT_EQ(got.size, c.want.size);
    EXPECT_TRUE(got == c.want);
  }
}

TEST_F(MemoryBound, EndlessLocalInputFailsAtItsLimitBeforeAnyRequest) {
  const std::string body = "Error: the request body is larger than 64 MiB\n";
  struct Case {
    std::string shell;  // run by sh with the tool as "$0"
    std::string err;
  };
  const Case cases[] = {
      {R"(exec "$0" api POST /x -f /dev/zero)", body},
      {R"(exec "$0" api POST /x -f - </dev/zero)", body},
      {R"(exec "$0" volumes create -f /dev/zero)", body},
      {R"(exec "$0" configure </dev/zero)", "Error: an answer is longer than 64 KiB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    auto r = RunProcess({"/bin/sh", "-c", c.shell, TARVANE_BINARY},
                        {.env = env(), .addressSpace = kAddressSpace});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(tool.Home() + "/.config/tarvane"));
}

TEST_F(MemoryBound, RunningOutOfMemoryIsOneErrorLine) {
  // Every page brings about 1 MB of items and a new token: the listing grows until the
  // memory runs out.
  std::string items;
  for (int i = 0; i < 1000; ++i)
    items.append(i ? "," : "").append(R"({"id":"i","pad":")").append(1000, 'x').append("\"}");
  std::atomic<int> page = 0;
  server.Handle([&](const tarvane::testing::Request&) {
    return Answer::JSON(
        200, R"({"items":[)" + items + R"(],"nextPageToken":"p)" + std::to_string(++page) + "\"}");
  });
  auto r = RunProcess(ToolRun::Argv({"instances", "list", "-o", "json"}),
                      {.env = env(), .addressSpace = kAddressSpace});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::MatchesRegex("Error: [^\n]*[Oo]ut of memory\n"));
  EXPECT_GT(page.load(), 10);
}

}  // namespace
