// Memory bounds of the real binary, run under a limit of address space: printing documents
// whose indentation far outgrows the answer, endless local input, and endless listings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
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

// `unit` over and over, with commas, between `head` and `tail`: about `size` bytes in all.
std::string Repeated(std::string head, std::string_view unit, std::string_view tail,
                     std::size_t size) {
  head.reserve(size);
  for (bool first = true; head.size() + unit.size() + tail.size() + 1 <= size; first = false) {
    if (!first) head += ',';
    head += unit;
  }
  return head.append(tail);
}

// `levels` objects, each the only member "a" of the one around it.
std::string NestedObjects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "0" + std::string(levels, '}');
}

// The answer as the server sends it when it does not announce its length: in chunks.
Answer Chunked(std::string_view body) {
  std::string bytes =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  constexpr std::size_t kChunk = 64 << 10;
  for (std::size_t at = 0; at < body.size(); at += kChunk) {
    std::string_view chunk = body.substr(at, kChunk);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    bytes.append(size).append(chunk).append("\r\n");
  }
  return Answer::Raw(bytes.append("0\r\n\r\n"));
}

tarvaneapi::Writer Into(Digest& digest) {
  return [&digest](std::string_view bytes) -> std::expected<void, std::string> {
    digest.Add(bytes);
    return {};
  };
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

// Printing a large answer takes at most about twice its size, whatever its shape: the
// limit is twice the answer and a fixed allowance for the code, the libraries and the stacks of
// the threads.
TEST_F(MemoryBound, LargeAnswersOfEveryShapePrintInTwiceTheirSize) {
  constexpr std::size_t kSize = std::size_t{64} << 20;
  constexpr std::uint64_t kLimit = 2 * kSize + (std::uint64_t{32} << 20);
  std::string members = "{";
  for (int i = 0; members.size() + 32 < kSize; ++i) {
    char member[32];
    std::snprintf(member, sizeof member, R"(%s"k%011d":%d)", i ? "," : "", i, i % 10);
    members += member;
  }
  members += "}";
  struct Case {
    const char* shape;
    std::string answer;
  };
  Case cases[] = {
      {"tiny scalars", Repeated(R"({"items":[)", "0", "]}", kSize)},
      {"empty containers", Repeated(R"({"items":[)", "[],{}", "]}", kSize)},
      {"long strings", Repeated(R"({"items":[)", '"' + std::string(1000, 'x') + '"', "]}", kSize)},
      {"nesting at the limit",
       [] {
         std::string text = NestedObjects(9998);
         text.replace(
             text.find('0'), 1,
             Repeated("[", '"' + std::string(1 << 20, 'x') + '"', "]", kSize - text.size()));
         return text;
       }()},
      {"nested objects", Repeated(R"({"items":[)", NestedObjects(20), "]}", kSize)},
      {"nested arrays", Repeated(R"({"items":[)", Nested(20), "]}", kSize)},
      {"small objects", Repeated(R"({"items":[)", R"({"a":1})", "]}", kSize)},
      {"one object of many members", std::move(members)},
      // Not an object: printed as the object {"body": <the text>}.
      {"top-level array", Repeated("[", R"({"id":"i-1","n":2})", "]", kSize)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.shape);
    Digest want;
    {
      auto value = tarvaneapi::ReadValue(c.answer);
      ASSERT_TRUE(value) << value.error();
      if (value->IsArray()) {
        tarvaneapi::Object wrapped;
        wrapped.Set("body", tarvaneapi::Value(c.answer));
        value = tarvaneapi::Value(std::move(wrapped));
      }
      ASSERT_TRUE(tarvaneapi::WriteDocument(Into(want), *value));
    }
    server.On("GET", "/x", Answer::JSON(200, std::move(c.answer)));
    Digest got;
    auto r =
        RunProcess(ToolRun::Argv({"api", "GET", "/x"}),
                   {.env = env(), .addressSpace = kLimit, .onOutput = [&](std::string_view bytes) {
                      got.Add(bytes);
                    }});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(got.size, want.size);
    EXPECT_TRUE(got == want);
  }
}

// Running out of memory while the answer is checked before its document is written, whether
// it came with its length or in chunks, is the run's one error.
TEST_F(MemoryBound, RunningOutOfMemoryWhileCheckingAnAnswerIsOneErrorLine) {
  // Every nested object is a span to note: about two thirds of the answer's size.
  const std::string answer = Repeated(R"({"a":[)", NestedObjects(20), "]}", std::size_t{48} << 20);
  struct Case {
    bool chunked;
    std::uint64_t limit;
  };
  const Case cases[] = {{false, 80}, {true, 80}, {true, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.chunked ? "chunked, " : "with its length, ") + std::to_string(c.limit) +
                 " MiB");
    server.On("GET", "/x", c.chunked ? Chunked(answer) : Answer::JSON(200, answer));
    auto r = RunProcess(ToolRun::Argv({"api", "GET", "/x"}),
                        {.env = env(), .addressSpace = c.limit << 20});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: out of memory\n");
  }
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
