// The HTTPS layer's own URL parser (the one used where libcurl is not): the parts a request
// needs, the failure causes, and redirect locations.
#include <gtest/gtest.h>

#include "transport/url.hpp"

namespace tarvaneapi::transport {
namespace {

TEST(OwnURLParser, FindsThePartsOfARequest) {
  struct Case {
    std::string url, scheme, host, port, path;
  };
  const Case cases[] = {
      {"https://API.Example.com/v1/x?a=b#frag", "https", "api.example.com", "", "/v1/x?a=b"},
      {"http://127.0.0.1:8080", "http", "127.0.0.1", "8080", "/"},
      {"http://user:pw@h:1/p", "http", "h", "1", "/p"},
      {"http://[::1]:9/a b", "http", "::1", "9", "/a%20b"},
      {"HTTP://h?q", "http", "h", "", "/?q"},
      {"http:/x", "http", "", "", "/x"},
      {"ftp://files.example/x", "ftp", "files.example", "", "/x"},
      {"https://h/caf\xC3\xA9", "https", "h", "", "/caf%C3%A9"},
  };
  for (const Case& c : cases) {
    auto target = ParseURLWithoutCurl(c.url);
    ASSERT_TRUE(target) << c.url << ": " << target.error();
    EXPECT_EQ(target->scheme, c.scheme) << c.url;
    EXPECT_EQ(target->host, c.host) << c.url;
    EXPECT_EQ(target->port, c.port) << c.url;
    EXPECT_EQ(target->path, c.path) << c.url;
  }
}

TEST(OwnURLParser, FailsWithTheCausesOfTheLibcurlSide) {
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:8080/x", "missing protocol scheme"},
      {"/v1/x", "missing protocol scheme"},
      {"http://127.0.0.1:port/x", "invalid port after host"},
      {"http://h:99999/", "invalid port after host"},
      {"http://[::1/x", "invalid host"},
      {"http://a^b/", "invalid host"},
      {"http://h/x\ty", "invalid control character in URL"},
  };
  for (const auto& [url, cause] : cases) {
    auto target = ParseURLWithoutCurl(url);
    ASSERT_FALSE(target) << url;
    EXPECT_EQ(target.error(), cause) << url;
  }
}

TEST(OwnURLParser, ResolvesRedirectLocations) {
  const std::string base = "http://h:1/v1/a/b?x=1";
  const std::pair<std::string, std::string> cases[] = {
      {"https://other/x", "https://other/x"},
      {"//other:2/y", "http://other:2/y"},
      {"/top?q", "http://h:1/top?q"},
      {"?y=2", "http://h:1/v1/a/b?y=2"},
      {"c", "http://h:1/v1/a/c"},
      {"../c/./d", "http://h:1/v1/c/d"},
      {"../../../..", "http://h:1/"},
      {"", "http://h:1/v1/a/b?x=1"},
  };
  for (const auto& [location, next] : cases) {
    auto resolved = ResolveLocationWithoutCurl(base, location);
    ASSERT_TRUE(resolved) << location;
    EXPECT_EQ(*resolved, next) << location;
  }
}

TEST(URLText, HidesOnlyThePasswordOfTheUserInformation) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:s3cret@host/", "http://user:***@host/"},
      {"https://a:b:c@h:1/p?q=x:y@z", "https://a:***@h:1/p?q=x:y@z"},
      {"http://a:b@c@h/x", "http://a:***@h/x"},
      {"http://:pw@h", "http://:***@h"},
      {"http://user@h/", "http://user@h/"},
      {"http://user:@h/", "http://user:@h/"},
      {"http://h/p?u=a:b@c", "http://h/p?u=a:b@c"},
      {"http:user:pw@h", "http:user:pw@h"},
      {"::not a url::", "::not a url::"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(Redacted(url), shown) << url;
}

}  // namespace
}  // namespace tarvaneapi::transport
