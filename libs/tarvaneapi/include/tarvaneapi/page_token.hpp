// The token of a listing's next page, found in a page's answer before (or without) reading it.
#pragma once

#include <string>
#include <string_view>

namespace tarvaneapi {

// The text of the answer's top-level "nextPageToken" exactly as Str gives it from the Object
// that ReadResponse makes of `body` (a successful answer's bytes): "" when there is none. The
// bytes are checked as the whole read checks them; in a page that reads as an object with no
// escaped key and exactly one such member, a plain text (printable ASCII, no escapes), the
// token is taken from the bytes without building any value. Any other page is read whole.
std::string NextPageToken(std::string_view body);

}  // namespace tarvaneapi
