/*
 * Checks how readBody picks the request body from a file, standard input or inline data, and how
 * it reports bodies it cannot use. Standard input is passed in as a Reader, so the tests feed it
 * from a string or make it fail.
 */
#include "request_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "testing/process.hpp"

namespace tarvane {
namespace {

using tarvane::testing::TempDir;

// The lambda is mutable because it keeps its position between calls. Once the text is used up it
// returns 0, which means end of input.
Reader FromText(std::string text) {
  return [text, at = std::size_t{0}](
             char* data, std::size_t size) mutable -> std::expected<std::size_t, std::string> {
    std::size_t n = std::min(size, text.size() - at);
    std::copy_n(text.data() + at, n, data);
    at += n;
    return n;
  };
}

TEST(RequestBody, TakesTheFirstSourceThatIsGiven) {
  TempDir dir;
  const std::string file = dir.Path() + "/body.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is read.
  std::ofstream(file, std::ios::binary) << " {\"from\" : \"file\"}\n";
  struct Case {
    std::string file, data, in;
    std::expected<std::string, std::string> want;
  };
  const std::string noBody = "give the request body with -f <file> or -d '<json>'";
  const std::string invalid = "the request body is not valid JSON";
  // A file wins over inline data, and a missing file is an error, not a reason to fall back. Valid
  // bodies come back byte for byte, blanks included.
  const Case cases[] = {
      {"-", "{\"d\":1}", "\t[1, 2]\n", "\t[1, 2]\n"},
      {file, "{\"d\":1}", "", " {\"from\" : \"file\"}\n"},
      {"", " {\"x\":\"<&>\"} ", "", " {\"x\":\"<&>\"} "},
      {"", "3", "", "3"},
      {"", "", "{}", std::unexpected(noBody)},
      {"", "not json", "", std::unexpected(invalid)},
      {"", "{\"a\":1} {}", "", std::unexpected(invalid)},
      {"-", "", "", std::unexpected(invalid)},
      {"-", "", "  ", std::unexpected(invalid)},
      {dir.Path() + "/missing.json", "{}", "",
       std::unexpected("open " + dir.Path() + "/missing.json: no such file or directory")},
      {dir.Path(), "", "", std::unexpected("read " + dir.Path() + ": is a directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " | " + c.data);
    EXPECT_EQ(readBody(c.file, c.data, FromText(c.in)), c.want);
  }
}

TEST(RequestBody, ReportsAFailingStandardInput) {
  Reader broken = [](char*, std::size_t) -> std::expected<std::size_t, std::string> {
    return std::unexpected("read /dev/stdin: input/output error");
  };
  auto body = readBody("-", "", broken);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "read /dev/stdin: input/output error");
}

}  // namespace
}  // namespace tarvane
