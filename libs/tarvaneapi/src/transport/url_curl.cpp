/*
 * Parses URLs and resolves redirects through libcurl's URL API, called through the function
 * pointers of a CurlLibrary. Input first goes through WireForm, then into a CURLU handle owned by
 * UrlHandle, from which Part copies single components back out. CauseOf turns libcurl's error
 * codes into failure texts, with the scheme, host and port errors worded as ParseURLWithoutCurl
 * words them. The CurlLibrary must outlive each handle, since the deleter calls through it.
 */
#include "transport/url_curl.hpp"

#include "tarvaneapi/text.hpp"

#include <memory>

namespace tarvaneapi::transport {

// The code's number is the index, so the order of the table must follow the CURLUcode enumeration:
// code 4, CURLUE_BAD_PORT_NUMBER, finds the port text. Codes beyond the table, from a newer
// libcurl, get the general text.
const char* UrlErrorText(CURLUcode code) {
  // libcurl's own texts, for a libcurl too old to give them (before 7.80).
  static constexpr const char* kTexts[] = {
      "No error",
      "An invalid CURLU pointer was passed as argument",
      "An invalid 'part' argument was passed as argument",
      "Malformed input to a URL function",
      "Port number was not a decimal number between 0 and 65535",
      "Unsupported URL scheme",
      "URL decode error, most likely because of rubbish in the input",
      "A memory function failed",
      "Credentials was passed in the URL when prohibited",
      "An unknown part ID was passed to a URL API function",
      "No scheme part in the URL",
      "No user part in the URL",
      "No password part in the URL",
      "No options part in the URL",
      "No host part in the URL",
      "No port part in the URL",
      "No query part in the URL",
      "No fragment part in the URL",
      "No zoneid part in the URL",
      "Bad file:// URL",
      "Bad fragment",
      "Bad hostname",
      "Bad IPv6 address",
      "Bad login part",
      "Bad password",
      "Bad path",
      "Bad query",
      "Bad scheme",
      "Unsupported number of slashes following scheme",
      "Bad user",
  };
  auto index = static_cast<std::size_t>(code);
  return index < std::size(kTexts) ? kTexts[index] : "CURLUcode unknown";
}

namespace {

std::string CauseOf(const CurlLibrary& curl, CURLUcode code) {
  switch (code) {
    case CURLUE_BAD_SCHEME:
    case CURLUE_NO_SCHEME:
      return "missing protocol scheme";
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port after host";
    case CURLUE_BAD_HOSTNAME:
    case CURLUE_BAD_IPV6:
      return "invalid host";
    default:
      // The pointer is null when the loaded libcurl has no curl_url_strerror; the table above then
      // supplies the text.
      return text::LowerASCII(curl.url_strerror ? curl.url_strerror(code) : UrlErrorText(code));
  }
}

struct UrlDeleter {
  const CurlLibrary* curl;
  // unique_ptr skips its deleter for a null handle, so a failed curl.url() needs no cleanup.
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The first flag lets schemes unknown to libcurl parse; the second stops libcurl from removing dot
// segments.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

// An absent component, such as a port the URL does not name, reads as an empty string. libcurl
// allocates the text, so it is copied and then given back through libcurl's own free.
std::string Part(const CurlLibrary& curl, const CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl.url_get(u, which, &text, 0) != CURLUE_OK || !text) return "";
  std::string out(text);
  curl.free(text);
  return out;
}

// Whether the URL lacks an authority after its scheme ("http:/x", "http:///x"); libcurl
// would take the first path segment for the host.
bool EmptyAuthority(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view rest = url.substr(colon + 1);
  // Without "//" there is no authority either, so "mailto:x" counts as empty too.
  if (!rest.starts_with("//")) return true;
  rest.remove_prefix(2);
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace

std::expected<Target, std::string> ParseURL(const CurlLibrary& curl, std::string_view url) {
  auto wire = WireForm(url);
  if (!wire) return std::unexpected(wire.error());
  UrlHandle u(curl.url(), UrlDeleter{&curl});
  if (!u) return std::unexpected("out of memory");
  // CURLUE_OK is zero, so the branch is taken on failure only. c_str() cannot cut the URL short,
  // because WireForm has refused NUL along with the other control bytes.
  if (CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, wire->c_str(), kParseFlags)) {
    return std::unexpected(CauseOf(curl, rc));
  }
  Target target;
  target.scheme = text::LowerASCII(Part(curl, u.get(), CURLUPART_SCHEME));
  // The check reads the escaped text and not the handle, where the host may already be a path
  // segment.
  if (!EmptyAuthority(*wire)) target.host = text::LowerASCII(Part(curl, u.get(), CURLUPART_HOST));
  // libcurl reports an IPv6 host with its brackets, while Target holds it without: "[::1]" becomes
  // "::1".
  if (target.host.size() >= 2 && target.host.front() == '[' && target.host.back() == ']') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  target.port = Part(curl, u.get(), CURLUPART_PORT);
  target.wire = std::move(*wire);
  return target;
}

std::expected<std::string, std::string> ResolveLocation(const CurlLibrary& curl,
                                                        std::string_view base,
                                                        std::string_view location) {
  auto baseWire = WireForm(base);
  auto locationWire = WireForm(location);
  if (!baseWire) return std::unexpected(baseWire.error());
  if (!locationWire) return std::unexpected(locationWire.error());
  UrlHandle u(curl.url(), UrlDeleter{&curl});
  if (!u) return std::unexpected("out of memory");
  if (CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, baseWire->c_str(), kParseFlags)) {
    return std::unexpected(CauseOf(curl, rc));
  }
  // Setting a URL on a handle that already holds one makes libcurl resolve the new text against
  // it, so the base has to be set first.
  if (CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, locationWire->c_str(), kParseFlags)) {
    return std::unexpected(CauseOf(curl, rc));
  }
  return Part(curl, u.get(), CURLUPART_URL);
}

}  // namespace tarvaneapi::transport
