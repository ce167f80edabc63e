// The token of a listing's next page, found in a page's answer before (or without) reading it.
#pragma once

#include <string>
#include <string_view>

namespace tarvaneapi {

// The text of the answer's top-level "nextPageToken" exactly as Str gives it from the Object
// that ReadResponse makes of `body` (a successful answer's bytes): "" when there is none. A
// page whose only such member is a plain text (printable ASCII, no escapes) in an object with
// no escaped keys is looked through without building any value; any other page is read whole.
std::string NextPageToken(std::string_view body);

}  // namespace tarvaneapi
