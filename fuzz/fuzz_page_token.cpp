// The next page token on arbitrary bytes: it must never crash and must always be the token of
// the page's whole read (an empty or white-space page is the empty object, a page that does
// not read as an object or null has no token).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/page_token.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string want;
  if (!tarvaneapi::text::TrimSpace(text).empty()) {
    if (auto object = tarvaneapi::ReadObject(text))
      want = tarvaneapi::Str(*object, "nextPageToken");
  }
  if (tarvaneapi::NextPageToken(text) != want) std::abort();
  return 0;
}
