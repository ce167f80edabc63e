// Answers of status 400 and above: the error record, its text, and the answer's headers.
#include "tarvaneapi/api_error.hpp"
#include "client_support.hpp"

namespace tarvaneapi {
namespace {

using fake::Answer;
using fake::FakeServer;
using testsupport::TestClient;

TEST(ErrorTest, TextHasOneLinePerFieldErrorAndTheRequestId) {
  Error error{422, "invalid", "bad input", "r-7", {{"name", "required"}, {"size", "too big"}}};
  EXPECT_EQ(error.Text(),
            "422 invalid: bad input\n  name: required\n  size: too big\n  requestId: r-7");
  EXPECT_EQ((Error{404, "Not Found", "", "", {}}).Text(), "404 Not Found: ");
  EXPECT_EQ((Error{499, "", "x", "", {}}).Text(), "499 : x");
}

struct ErrorCase {
  int status;
  std::string body;
  std::string text;
};

class ErrorDecodingTest : public ::testing::TestWithParam<ErrorCase> {};

// Each answer goes through a real request, so the whole road from the wire is covered.
TEST_P(ErrorDecodingTest, DecodesTheAnswer) {
  const ErrorCase& c = GetParam();
  FakeServer server;
  Answer answer = Answer::JSON(c.status, c.body);
  answer.headers = {{"X-Request-Id", "hdr-1"}};
  server.On("DELETE", "/v1/x", answer);
  Context context;
  auto result = TestClient(server.URL())->Do(context, "DELETE", "/v1/x");
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().APIError(), nullptr);
  EXPECT_EQ(result.error().Text(), c.text);
  EXPECT_EQ(result.error().answerHeaders.Get("x-request-id"), "hdr-1");
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ErrorDecodingTest,
    ::testing::Values(
        ErrorCase{503, "upstream down\n", "503 Service Unavailable: upstream down"},
        ErrorCase{
            422,
            R"({"code":"invalid","detail":"bad input","fieldErrors":[{"field":"name","message":"required"}],"requestId":"r-7"})",
            "422 invalid: bad input\n  name: required\n  requestId: r-7"},
        ErrorCase{404, "", "404 Not Found: "},
        ErrorCase{400, R"({"detail":"d"})", R"(400 Bad Request: {"detail":"d"})"},
        // The body's integer status wins; the reason phrase stays that of the answer.
        ErrorCase{500, R"({"code":"c","status":418})", "418 c: "},
        ErrorCase{500, R"({"code":5})", R"(500 Internal Server Error: {"code":5})"},
        // A member of the wrong kind is skipped; the others keep their values.
        ErrorCase{
            409, R"({"code":"c","status":409.5,"requestId":"r"})",
            "409 Conflict: {\"code\":\"c\",\"status\":409.5,\"requestId\":\"r\"}\n  requestId: r"},
        ErrorCase{400, R"({"code":"c","fieldErrors":{"field":"x"}})",
                  "400 Bad Request: {\"code\":\"c\",\"fieldErrors\":{\"field\":\"x\"}}"},
        // Exact keys first, else any case; null members count as missing.
        ErrorCase{403, R"({"CODE":"upper","Detail":"d","REQUESTID":"r"})",
                  "403 upper: d\n  requestId: r"},
        ErrorCase{403, R"({"code":null,"Code":"other"})", "403 other: "},
        ErrorCase{403, R"({"code":"a","detail":null,"status":null,"fieldErrors":null})", "403 a: "},
        ErrorCase{400, "[1,2]", "400 Bad Request: [1,2]"},
        ErrorCase{500, "<html>\n <body>oops</body>\n</html>\n\n",
                  "500 Internal Server Error: <html>\n <body>oops</body>\n</html>"},
        ErrorCase{418, "\xc2\xa0\xe3\x80\x80 teapot \xe2\x80\xa8", "418 I'm a teapot: teapot"},
        ErrorCase{499, "client gone", "499 : client gone"}, ErrorCase{600, "", "600 : "},
        ErrorCase{431, "", "431 Request Header Fields Too Large: "},
        ErrorCase{511, "", "511 Network Authentication Required: "}));

TEST(ErrorDecodingTest, FieldErrorsKeepTheirOrderAndReadAnyCase) {
  Error error = DecodeError(
      422,
      R"({"code":"c","fieldErrors":[{"field":"b","message":"x"},null,{"FIELD":"a","Message":"y"}]})");
  ASSERT_EQ(error.FieldErrors.size(), 3u);
  EXPECT_EQ(error.FieldErrors[0].Field, "b");
  EXPECT_EQ(error.FieldErrors[1].Field, "");
  EXPECT_EQ(error.FieldErrors[2].Field, "a");
  EXPECT_EQ(error.FieldErrors[2].Message, "y");
  EXPECT_EQ(error.Code, "c");
}

TEST(ErrorDecodingTest, OnlyApiErrorsCarryHeaders) {
  Context context;
  auto result = TestClient("http://127.0.0.1:1")->Do(context, "GET", "/x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().APIError(), nullptr);
  EXPECT_TRUE(result.error().answerHeaders.Entries().empty());
}

}  // namespace
}  // namespace tarvaneapi
